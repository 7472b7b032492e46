// How long bytes take on a serial line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zym {

// The time `bytes` take at `baud` with `bitsPerByte` bits each (start bit,
// data bits, parity, stop bits: 10 on an 8N1 line), rounded up to whole
// milliseconds so that a wait built on it is never a byte short.
constexpr uint32_t lineTimeMs(size_t bytes, uint32_t baud, uint32_t bitsPerByte = 10) {
  return static_cast<uint32_t>((bytes * bitsPerByte * 1000 + baud - 1) / baud);
}

}  // namespace zym
