#include "image_window.h"

#include "support/window_sums.h"

namespace vrc {

ImageWindow ChooseWindow(const zym::S0Header& header, const zym::S19& image, WindowRefusal& refusal) {
  refusal = WindowRefusal::None;
  ImageWindow w;
  w.last = image.LastUsedAddress();
  const int32_t exec = image.ExecAddress();
  if (header.Present && header.StartAddress != 0 && header.EndAddress != 0) {
    w.base = header.StartAddress;
    w.check = image.LowestAddress();
    w.end = header.EndAddress;
    // The header's window is a number in the file: one that reaches beyond
    // the largest image this plug-in loads is refused before its CRC is run.
    if (!zym::WindowAfterBaseFitsImage(image, w.base, w.end)) {
      refusal = WindowRefusal::NotSupportedThis;
      return w;
    }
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
  else if (!zym::WindowAfterBaseFitsImage(image, w.base, w.end))
    refusal = WindowRefusal::NotSupportedThis;
  return w;
}

uint16_t WindowCrc(const zym::S19& image, const ImageWindow& w) {
  // Addresses beyond the image read as erased flash. A window the image
  // limit refuses never got past ChooseWindow; should one arrive here it has
  // no CRC and gives the value of no bytes.
  return zym::CrcAfterBase(image, w.base, w.end);
}

uint32_t WindowChecksum(const zym::S0Header& header, const zym::S19& image, const ImageWindow& w) {
  const uint32_t lowest = image.LowestAddress();
  uint32_t sum = 255u * lowest;
  const uint32_t top = header.Present ? w.last : w.limit;
  if (top >= lowest) sum += zym::SumImageWindow(image, lowest, top, zym::WindowWork::SumOnly)->sum;
  return sum;
}

uint32_t KbytesOf(const ImageWindow& w) { return w.last > w.base ? (w.last - w.base) >> 10 : 0; }

}  // namespace vrc
