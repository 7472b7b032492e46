// A ByteChannel over a descriptor (a pseudo-terminal master, a socket), with
// waits that a StopSignal cuts short (error ECANCELED).
#pragma once

#include <span>

#include "platform/channel.h"
#include "sim/stop_signal.h"

namespace zym::sim {

class FdChannel : public ByteChannel {
 public:
  // Does not own fd. stop may be null.
  FdChannel(int fd, const StopSignal* stop) : fd_(fd), stop_(stop) {}

  IoResult read(std::span<uint8_t> buf, Millis timeout) override;
  IoResult write(std::span<const uint8_t> buf, Millis timeout) override;
  size_t available() override;
  void purge() override;
  // Whatever arrives first (at least one byte) within timeout; count 0 on
  // time-out.
  IoResult readSome(std::span<uint8_t> buf, Millis timeout);
  int fd() const { return fd_; }

 private:
  int fd_;
  const StopSignal* stop_;
};

}  // namespace zym::sim
