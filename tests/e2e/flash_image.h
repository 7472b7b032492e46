// The S-family firmware image that the flash tests download: six blocks of
// 256 bytes from kFirst on (the last one short) in the window up to
// kWindowEnd, a pattern whose second block is all 0xFF so that it is
// skipped, ending in 0x5A.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "srec_text.h"

namespace e2e {

inline constexpr uint32_t kFirst = 0x10400;
inline constexpr uint32_t kWindowEnd = 0x10FFF;
inline constexpr uint32_t kImageBytes = 5 * 256 + 17;

inline std::vector<uint8_t> imageBytes() {
  std::vector<uint8_t> b(kImageBytes);
  for (uint32_t i = 0; i < kImageBytes; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  for (uint32_t i = 256; i < 512; ++i) b[i] = 0xFF;
  b.back() = 0x5A;
  return b;
}

// The image as S-record text: the header of module 0x0101, the data and the
// start record.
inline std::string imageFile() {
  return headerRecord("VRS", 0x0101, kFirst, kWindowEnd) + dataRecords(kFirst, imageBytes()) + srec(7, 0x10000, {});
}

}  // namespace e2e
