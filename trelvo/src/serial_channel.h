// SER: the direct route's serial channel over an open router path: whole
// frames out, chunks in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "direct_frame.h"
#include "router_table.h"

namespace trelvo {

class SER {
 public:
  static constexpr size_t kChunk = 128;

  SER(const RouterTable& api, TpPath* path) : api_(api), path_(path) {}

  Frame MakeFrame(const Mail& mail) { return out_ = trelvo::MakeFrame(mail); }
  // Writes the outgoing frame, again and again with the bytes not yet
  // written. False when the router fails (after its text, caption "Transport
  // Error") or when the line has taken nothing more by giveUpAtMs on the
  // clock: the frame is then abandoned.
  bool WriteFrame(uint64_t giveUpAtMs);
  // Up to 128 bytes that have arrived (waiting up to 1 ms for them), and no
  // more than most. A read error counts as nothing read; its text is shown
  // once per channel, since the loop polls every millisecond and a pulled
  // line would fail every poll.
  size_t ReadChunk(uint8_t* out, uint16_t timeoutMs = kReadTimeoutMs, size_t most = kChunk);
  static constexpr uint16_t kReadTimeoutMs = 1;

 private:
  const RouterTable& api_;
  TpPath* path_;
  Frame out_{};
  bool readErrorShown_ = false;
};

}  // namespace trelvo
