#include "image_window.h"

#include "support/window_sums.h"

namespace trelvo {

WindowChoice ChooseImageWindow(const zym::S0Header& header, const zym::S19& image) {
  WindowChoice c;
  ImageWindow& w = c.window;
  const uint32_t lowest = image.LowestAddress();
  // Read as unsigned: an address of 0x80000000 or above is no small one.
  const uint32_t exec = static_cast<uint32_t>(image.ExecAddress());
  w.last = image.LastUsedAddress();
  w.end = image.EndAddress();
  if (header.Present && header.StartAddress != 0 && header.EndAddress != 0) {
    w.base = header.StartAddress;
    w.check = lowest;
    w.end = header.EndAddress;
    // The header's window is a number in the file: one that reaches beyond
    // the largest image this route loads is refused before its CRC is run.
    if (!zym::WindowAfterBaseFitsImage(image, w.base, w.end)) {
      c.refusal = kNotSupported;
      return c;
    }
  } else if (image.IsPackage()) {
    w.base = lowest;
    w.check = lowest;
    w.limit = image.LastUsedAddress();
  } else if (exec >= 0x40000) {  // also a file without termination record
    c.refusal = kNotSupported;
    return c;
  } else if (exec >= 0x10000) {
    w.base = 0x10400, w.check = 0x10400, w.limit = 0x7FFFF;
  } else if (exec >= 0x4000 && exec <= 0x7FFF) {
    w.base = 0x4400, w.check = 0x4400, w.limit = 0x1FFFF;
  } else {
    w.base = 0x8400, w.check = 0x6000, w.limit = 0x9FFFF;
  }
  // An image that ends at its first block would give no block to send, and
  // the block loop would never reach its last block.
  if (w.last <= w.check) {
    c.refusal = kNotZymFirmware;
    return c;
  }
  if (!header.Present && (w.limit < w.last || w.base > w.end || w.limit < w.end)) {
    c.refusal = kNotSupported;
    return c;
  }
  // A window that covers no address has no CRC the module could check; one
  // the image cannot hold would cost work beyond the image.
  if (static_cast<uint64_t>(w.end) < static_cast<uint64_t>(w.base) + 1 ||
      !zym::WindowAfterBaseFitsImage(image, w.base, w.end)) {
    c.refusal = kNotSupported;
    return c;
  }
  c.ok = true;
  return c;
}

uint8_t ImageByte(const zym::S19& image, uint64_t address) {
  const uint64_t lowest = image.LowestAddress();
  if (address < lowest || address - lowest >= image.ImageSize()) return 0xFF;
  return image.Image()[static_cast<size_t>(address - lowest)];
}

uint16_t WindowCrc(const zym::S19& image, const ImageWindow& w) {
  // The header's window may reach beyond the loaded image: those addresses
  // read as erased flash, as the module will hold them. A window the image
  // limit refuses never got past ChooseImageWindow; should one arrive here
  // it has no CRC and gives the value of no bytes.
  return zym::CrcAfterBase(image, w.base, w.end);
}

uint16_t ImageChecksum(const zym::S19& image, uint32_t through) {
  const uint32_t lowest = image.LowestAddress();
  uint32_t sum = static_cast<uint32_t>((uint64_t{lowest} * 255) & 0xFFFF);
  if (through >= lowest) sum += zym::SumImageWindow(image, lowest, through, zym::WindowWork::SumOnly)->sum;
  return static_cast<uint16_t>(sum);
}

uint16_t BlockCount(const ImageWindow& w) {
  const uint32_t span = w.last - w.check;
  return static_cast<uint16_t>(span / 256 + (span % 256 ? 1 : 0));
}

}  // namespace trelvo
