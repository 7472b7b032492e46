// The 290-byte frame of the direct route, both directions:
//   bytes 0-31    mail header: words 0-7 (MsgId to OffsetLow) big-endian,
//                 words 8-15 zero
//   bytes 32-287  the mail's 256 data bytes
//   bytes 288-289 CRC-16/MODBUS of bytes 0-287, high-order byte of the
//                 number first (4B 37 for "123456789")
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zym/vrs.h"

namespace trelvo {

inline constexpr size_t kFrameBytes = 290;
inline constexpr size_t kFrameBody = 288;
using Frame = std::array<uint8_t, kFrameBytes>;

// The mail's header and its 256 data bytes, with the CRC.
Frame MakeFrame(const Mail& mail);
bool FrameCrcGood(std::span<const uint8_t, kFrameBytes> frame);
// Words 0-7 of a frame in host order; words 8-15 zero.
MailHeader FrameHeader(std::span<const uint8_t, kFrameBytes> frame);

// Collects frames from the bytes read off the line. A read that completes a
// frame ends there: the rest of that read is dropped, since one request
// gets one reply and anything after it is noise.
class FrameAssembler {
 public:
  // Appends up to the frame's end. True when a frame with a good CRC is
  // complete (frame() holds it); a complete frame with a bad CRC is counted
  // and dropped.
  bool Append(std::span<const uint8_t> bytes);
  std::span<uint8_t, kFrameBytes> frame() { return frame_; }
  size_t count() const { return count_; }
  void Clear() { count_ = 0; }
  uint16_t crcErrors() const { return crcErrors_; }
  void ResetCrcErrors() { crcErrors_ = 0; }

 private:
  Frame frame_{};
  size_t count_ = 0;
  uint16_t crcErrors_ = 0;
};

}  // namespace trelvo
