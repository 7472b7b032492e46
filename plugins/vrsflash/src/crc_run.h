// The CRC-16 of the firmware image as a running register, so that a range
// can be fed in pieces and long runs of 0xFF (addresses outside the image)
// are added without walking them byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrsflash {

class CrcRun {
 public:
  void Feed(const uint8_t* data, size_t count);
  // Adds count bytes of 0xFF in O(log count).
  void FeedErased(uint64_t count);
  // The value in the support library's form (the numeric CRC byte-swapped).
  uint16_t Value() const { return static_cast<uint16_t>(reg_ >> 8 | reg_ << 8); }

 private:
  uint16_t reg_ = 0xFFFF;
};

}  // namespace vrsflash
