// The address window of a firmware file for the chosen target, and the CRC
// and checksum the host shows for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/s0header.h"
#include "support/s19.h"

namespace vrc {

struct ImageWindow {
  uint32_t base = 0;   // the CRC starts one byte above it
  uint32_t check = 0;  // smallest acceptable highest address
  uint32_t limit = 0;  // only without an S020 header
  uint32_t end = 0;    // last address the CRC covers
  uint32_t last = 0;   // one past the image's highest used byte
};

enum class WindowRefusal { None, NotSupportedThis, NotFirmware, NotSupported };

// Chooses the window and checks it; refusal says which box to show.
ImageWindow ChooseWindow(const zym::S0Header& header, const zym::S19& image, WindowRefusal& refusal);

// CRC over base + 1 .. end (an empty range when end is below base + 1).
uint16_t WindowCrc(const zym::S19& image, const ImageWindow& w);
// 255 for every address below the image, plus the image bytes from its
// lowest address up to last (with a header) or limit (without), included.
uint32_t WindowChecksum(const zym::S0Header& header, const zym::S19& image, const ImageWindow& w);
// Whole kilobytes between base and last.
uint32_t KbytesOf(const ImageWindow& w);

}  // namespace vrc
