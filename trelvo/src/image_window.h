// Which addresses of a loaded firmware image the direct route flashes and
// covers with its CRC, and the two check values the window shows.
#pragma once

#include <cstdint>
#include <string>

#include "support/s0header.h"
#include "support/s19.h"

namespace trelvo {

struct ImageWindow {
  uint32_t base = 0;   // the CRC and the checksum mail cover base + 1 ..
  uint32_t check = 0;  // address of the first program block
  uint32_t limit = 0;  // highest address a file without header may use
  uint32_t end = 0;    // .. end, inclusive; named in the checksum mail
  uint32_t last = 0;   // one past the image's last byte other than 0xFF
};

// The window for an image, or the refusal text (caption "Error").
struct WindowChoice {
  bool ok = false;
  ImageWindow window;
  const char* refusal = nullptr;
};
WindowChoice ChooseImageWindow(const zym::S0Header& header, const zym::S19& image);

// The image byte at a flash address; 0xFF outside the image.
uint8_t ImageByte(const zym::S19& image, uint64_t address);
// CRC class value over the bytes of addresses base + 1 .. end.
uint16_t WindowCrc(const zym::S19& image, const ImageWindow& w);
// 16-bit sum: 255 for each address below the image, then every image byte
// from the image's lowest address through `through`.
uint16_t ImageChecksum(const zym::S19& image, uint32_t through);
// Block count: (last - check) / 256, plus 1 for a remainder.
uint16_t BlockCount(const ImageWindow& w);

inline constexpr const char* kNotSupported = "This file is not supported by this Trelvo";
inline constexpr const char* kNotZymFirmware = "This is not an ZYM firmware file";

}  // namespace trelvo
