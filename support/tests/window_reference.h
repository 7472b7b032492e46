// Test helpers for the window sums: the plain method the loaders used before
// (one buffer byte per address of the window, addresses outside the image
// counting 0xFF), against which the bounded sums are checked, and the
// process's peak memory, with which a refused window shows it cost nothing.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "support/crc.h"
#include "support/s19.h"

namespace zymtest {

struct BufferSums {
  std::uint16_t crc;
  std::uint32_t sum;
};

inline BufferSums bufferWindowSums(const zym::S19& image, std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint8_t> bytes;
  const std::uint64_t lo = image.LowestAddress();
  for (std::uint64_t a = first; a <= last; ++a)
    bytes.push_back(a >= lo && a - lo < image.ImageSize() ? image.Image()[static_cast<std::size_t>(a - lo)] : 0xFF);
  std::uint32_t sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return {zym::CRC().Calculate(bytes.data(), bytes.size()), sum};
}

// The peak resident size of this process so far, in KiB.
inline long peakResidentKiB() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace zymtest
