/*
 * Computes a 16-bit CRC with polynomial 0x1021, highest bit first and starting from 0, taking one
 * byte per step through a table built at compile time.
 */
#include "support/crc_xmodem.h"

namespace zym {
namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k)
      c = (c & 0x8000) ? static_cast<std::uint16_t>((c << 1) ^ 0x1021) : static_cast<std::uint16_t>(c << 1);
    // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts and 0x1021 after the eighth.
    t[i] = c;
  }
  return t;
}

constexpr std::array<std::uint16_t, 256> kTable = makeTable();

}  // namespace

const std::array<std::uint16_t, 256>& XmodemCRC::Table() { return kTable; }

std::uint16_t XmodemCRC::Calculate(const std::uint8_t* data, std::size_t length) const {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

}  // namespace zym
