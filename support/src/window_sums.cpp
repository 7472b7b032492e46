#include "support/window_sums.h"

#include <algorithm>
#include <array>

#include "support/crc.h"

namespace zym {
namespace {

// One run of erased flash is fed to the CRC in pieces of this size.
constexpr std::size_t kErasedPiece = 4096;

std::uint16_t crcOfErased(std::uint16_t crc, std::uint64_t count) {
  static const std::array<std::uint8_t, kErasedPiece> erased = [] {
    std::array<std::uint8_t, kErasedPiece> a;
    a.fill(0xFF);
    return a;
  }();
  const CRC calc;
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kErasedPiece));
    crc = calc.Continue(crc, erased.data(), n);
    count -= n;
  }
  return crc;
}

}  // namespace

bool WindowFitsImage(const S19& image, std::uint32_t first, std::uint32_t last) {
  if (last < first) return true;
  const std::uint64_t size = image.ImageSize();
  // The image's end addresses (EndAddress, LastUsedAddress) are one past its
  // data and may name the address just above its top byte.
  const std::uint64_t onePastTop = std::uint64_t{image.LowestAddress()} + size;
  return std::uint64_t{last} - first + 1 <= size && last <= onePastTop;
}

bool WindowAfterBaseFitsImage(const S19& image, std::uint32_t base, std::uint32_t end) {
  return end <= base || WindowFitsImage(image, base + 1, end);
}

std::uint16_t CrcAfterBase(const S19& image, std::uint32_t base, std::uint32_t end) {
  if (end <= base) return 0xFFFF;
  const auto sums = SumImageWindow(image, base + 1, end);
  return sums ? sums->crc : 0xFFFF;
}

std::optional<WindowSums> SumImageWindow(const S19& image, std::uint32_t first, std::uint32_t last, WindowWork work) {
  WindowSums out;
  if (last < first) return out;
  const bool withCrc = work == WindowWork::CrcAndSum;
  if (withCrc && !WindowFitsImage(image, first, last)) return std::nullopt;

  // Three runs at most: erased below the image, the image's bytes, erased
  // above it. Addresses are 64-bit here so no end wraps.
  const std::uint64_t lo = image.LowestAddress();
  const std::uint64_t hi = lo + image.ImageSize();  // one past the image
  const std::uint64_t a = first, b = std::uint64_t{last} + 1;
  const std::uint64_t below = a < lo ? std::min(b, lo) - a : 0;
  const std::uint64_t inFrom = std::max(a, lo), inTo = std::min(b, hi);
  const std::uint64_t above = b > hi ? b - std::max(a, hi) : 0;

  std::uint64_t sum = 0xFFull * below;
  std::uint16_t crc = 0xFFFF;
  if (withCrc) crc = crcOfErased(crc, below);
  if (inFrom < inTo) {
    const std::uint8_t* p = image.Image().data() + (inFrom - lo);
    const std::size_t n = static_cast<std::size_t>(inTo - inFrom);
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    if (withCrc) crc = CRC().Continue(crc, p, n);
  }
  sum += 0xFFull * above;
  if (withCrc) crc = crcOfErased(crc, above);
  out.crc = crc;
  out.sum = static_cast<std::uint32_t>(sum);
  return out;
}

}  // namespace zym
