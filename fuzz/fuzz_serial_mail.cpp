// Replies from the far end of a serial line: the whole input cut into the
// length-framed mail replies of vrsapi (each decoded as every kind), and the
// same bytes fed in read-sized pieces to the direct route's 290-byte frame
// assembler. Frames live in blocks of exactly their size, so a read past one
// shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "direct_frame.h"
#include "serial_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zym::vrsapi;
  size_t at = 0;
  while (size - at >= kFrameHeadBytes) {
    const FrameHead head = DecodeHead(std::span<const uint8_t, kFrameHeadBytes>(data + at, kFrameHeadBytes));
    const size_t length = std::min<size_t>({head.length, size - at, kMaxFrameBytes});
    std::vector<uint8_t> frame(data + at, data + at + std::max(length, kFrameHeadBytes));
    Mail mail{};
    const VrsResult r = DecodeMailReply(frame, &mail);
    if (r == VRS_OK && mail.Header.DataSize < 256 && frame.size() < kMailReplyMinBytes + mail.Header.DataSize)
      std::abort();
    if (frame.size() >= kOpenReplyBytes)
      (void)DecodeOpenReply(std::span<const uint8_t, kOpenReplyBytes>(frame.data(), kOpenReplyBytes));
    if (frame.size() >= kStatusReplyBytes)
      (void)DecodeSendMailReply(std::span<const uint8_t, kStatusReplyBytes>(frame.data(), kStatusReplyBytes));
    at += std::max(length, kFrameHeadBytes);
  }

  trelvo::FrameAssembler assembler;
  size_t pos = 0;
  size_t piece = size ? data[0] % 129 + 1 : 1;
  while (pos < size) {
    const size_t n = std::min(piece, size - pos);
    auto chunk = std::make_unique<uint8_t[]>(n);
    std::memcpy(chunk.get(), data + pos, n);
    if (assembler.Append(std::span<const uint8_t>(chunk.get(), n))) {
      if (!trelvo::FrameCrcGood(assembler.frame())) std::abort();
      (void)trelvo::FrameHeader(assembler.frame());
    }
    if (assembler.count() >= trelvo::kFrameBytes) std::abort();
    pos += n;
    piece = piece % 128 + 1;
  }
  return 0;
}
