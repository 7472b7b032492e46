#include "image_window.h"

#include <vector>

#include "support/crc.h"

namespace vrc {
namespace {

uint8_t byteAt(const zym::S19& image, uint64_t address) {
  const uint32_t base = image.LowestAddress();
  const auto img = image.Image();
  if (address < base || address - base >= img.size()) return 0xFF;
  return img[static_cast<size_t>(address - base)];
}

}  // namespace

ImageWindow ChooseWindow(const zym::S0Header& header, const zym::S19& image, WindowRefusal& refusal) {
  refusal = WindowRefusal::None;
  ImageWindow w;
  w.last = image.LastUsedAddress();
  const int32_t exec = image.ExecAddress();
  if (header.Present && header.StartAddress != 0 && header.EndAddress != 0) {
    w.base = header.StartAddress;
    w.check = image.LowestAddress();
    w.end = header.EndAddress;
  } else if (image.IsPackage()) {
    w.base = w.check = image.LowestAddress();
    w.limit = w.last;
    w.end = image.EndAddress();
  } else if (exec >= 0x40000) {
    refusal = WindowRefusal::NotSupportedThis;
    return w;
  } else if (exec > 0x10000) {
    w.base = w.check = 0x10400;
    w.limit = 0x7FFFF;
    w.end = image.EndAddress();
  } else if (exec >= 0x4000 && exec <= 0x7FFF) {
    w.base = w.check = 0x4400;
    w.limit = 0x1FFFF;
    w.end = image.EndAddress();
  } else {
    w.base = 0x8400;
    w.check = 0x6000;
    w.limit = 0x9FFFF;
    w.end = image.EndAddress();
  }
  if (w.last < w.check) {
    refusal = WindowRefusal::NotFirmware;
    return w;
  }
  if (!header.Present && !(w.limit >= w.last && w.base <= w.end && w.limit >= w.end))
    refusal = WindowRefusal::NotSupported;
  return w;
}

uint16_t WindowCrc(const zym::S19& image, const ImageWindow& w) {
  std::vector<uint8_t> bytes;
  if (w.end > w.base) {
    bytes.reserve(w.end - w.base);
    for (uint64_t a = static_cast<uint64_t>(w.base) + 1; a <= w.end; ++a) bytes.push_back(byteAt(image, a));
  }
  return zym::CRC().Calculate(bytes.data(), bytes.size());
}

uint32_t WindowChecksum(const zym::S0Header& header, const zym::S19& image, const ImageWindow& w) {
  const uint32_t lowest = image.LowestAddress();
  uint32_t sum = 255u * lowest;
  const uint32_t top = header.Present ? w.last : w.limit;
  for (uint64_t a = lowest; a <= top; ++a) sum += byteAt(image, a);
  return sum;
}

uint32_t KbytesOf(const ImageWindow& w) { return w.last > w.base ? (w.last - w.base) >> 10 : 0; }

}  // namespace vrc
