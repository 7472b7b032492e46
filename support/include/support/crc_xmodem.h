// CRC-16 of the XMODEM standard, beside the Modbus CRC of crc.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zym {

// Table-driven CRC-16/XMODEM: polynomial 0x1021, start 0, no reflection, no
// final XOR ("123456789" gives 0x31C3). The value is the numeric CRC; XMODEM
// and YMODEM blocks send its high byte first.
//
// Like CRC, the object keeps nothing between calls.
class XmodemCRC {
public:
  // The standard's 256-entry table, indexed by (high byte of the register
  // XOR data byte).
  static const std::array<std::uint16_t, 256>& Table();

  std::uint16_t Calculate(const std::uint8_t* data, std::size_t length) const;
  std::uint16_t Calculate(std::span<const std::uint8_t> data) const { return Calculate(data.data(), data.size()); }
};

}  // namespace zym
