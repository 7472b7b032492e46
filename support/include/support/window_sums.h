// The CRC and the byte sum over an address window of a loaded firmware
// image, as the module will hold those addresses: the image's own bytes where
// it has them, erased flash (0xFF) everywhere else.
#pragma once

#include <cstdint>
#include <optional>

#include "support/s19.h"

namespace zym {

// Whether a window first..last (both included) stays within the largest
// image the loader accepts: it covers no more addresses than the image holds
// and ends no higher than one past the image's top byte (where the image's
// own end addresses may lie). An empty window (last < first) always does.
// The window comes from the file's header, so this is what keeps the work of
// a CRC bounded by the image, not by a number.
bool WindowFitsImage(const S19& image, std::uint32_t first, std::uint32_t last);

// The same for a header's CRC window, which starts after its base:
// base + 1 .. end. One with no address (end <= base) always fits.
bool WindowAfterBaseFitsImage(const S19& image, std::uint32_t base, std::uint32_t end);

enum class WindowWork { CrcAndSum, SumOnly };

struct WindowSums {
  std::uint16_t crc = 0xFFFF;  // value of the CRC class; 0xFFFF for no byte
  std::uint32_t sum = 0;       // byte sum, modulo 2^32
};

// CRC and sum over first..last (an empty window gives 0xFFFF and 0). No
// buffer of the window's size is built: the image's bytes are read in place
// and the erased runs around it are fed in small pieces. A CRC costs one step
// per address, so a window that WindowFitsImage refuses gives nullopt before
// any work; SumOnly takes the erased runs as a product and serves any window
// in the work of the image bytes inside it.
std::optional<WindowSums> SumImageWindow(const S19& image, std::uint32_t first, std::uint32_t last,
                                         WindowWork work = WindowWork::CrcAndSum);

// The CRC over a header's window base + 1 .. end; the value of no byte
// (0xFFFF) for a window with no address or one the image cannot hold.
std::uint16_t CrcAfterBase(const S19& image, std::uint32_t base, std::uint32_t end);

}  // namespace zym
