/*
 * Converts mails to line frames and back, and collects frames from serial reads. MakeFrame and
 * FrameCrcGood share frameCrc, so sender and checker agree on coverage and byte order.
 * FrameAssembler keeps a partial frame between Append calls and checks the CRC only once all 290
 * bytes are in.
 */
#include "direct_frame.h"

#include <algorithm>
#include <cstring>

#include "support/crc.h"

namespace trelvo {
namespace {

// The CRC class gives the number with its bytes exchanged; stored low byte
// first, the number's high byte comes first on the line.
uint16_t frameCrc(const uint8_t* body) { return zym::CRC().Calculate(body, kFrameBody); }

}  // namespace

Frame MakeFrame(const Mail& mail) {
  // Zero-filled because the loop writes only bytes 0-15; bytes 16-31 must go out as zeros and are
  // covered by the CRC.
  Frame f{};
  const MailHeader& h = mail.Header;
  const uint16_t words[8] = {h.MsgId, h.MsgInfo, h.Command, h.DataSize, h.FrameCount, h.FrameNumber, h.OffsetHigh, h.OffsetLow};
  for (int i = 0; i < 8; ++i) {
    f[2 * i] = static_cast<uint8_t>(words[i] >> 8);
    f[2 * i + 1] = static_cast<uint8_t>(words[i]);
  }
  std::memcpy(f.data() + 32, mail.Data, sizeof mail.Data);
  const uint16_t crc = frameCrc(f.data());
  f[kFrameBody] = static_cast<uint8_t>(crc);
  f[kFrameBody + 1] = static_cast<uint8_t>(crc >> 8);
  return f;
}

bool FrameCrcGood(std::span<const uint8_t, kFrameBytes> frame) {
  const uint16_t stored = static_cast<uint16_t>(frame[kFrameBody] | frame[kFrameBody + 1] << 8);
  return stored == frameCrc(frame.data());
}

MailHeader FrameHeader(std::span<const uint8_t, kFrameBytes> frame) {
  uint16_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(frame[2 * i] << 8 | frame[2 * i + 1]);
  return MailHeader{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], {}};
}

bool FrameAssembler::Append(std::span<const uint8_t> bytes) {
  // With 280 bytes held and 20 arriving, only 10 are copied, so the buffer cannot overrun.
  const size_t take = std::min(bytes.size(), kFrameBytes - count_);
  std::copy_n(bytes.begin(), take, frame_.begin() + static_cast<long>(count_));
  count_ += take;
  if (count_ < kFrameBytes) return false;
  // Only the count is reset: the bytes stay readable through frame() until the next Append
  // overwrites them.
  count_ = 0;
  if (FrameCrcGood(frame_)) return true;
  ++crcErrors_;
  return false;
}

}  // namespace trelvo
