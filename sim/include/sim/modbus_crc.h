// CRC-16/MODBUS, bit by bit, for the simulated peers and their tests: the
// peers keep their own, so a fault in the table the tools use cannot hide
// behind the same table here. The value is the standard numeric one; each
// wire decides in which byte order it carries it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zym::sim {

class ModbusCrc {
 public:
  void add(uint8_t byte) {
    reg_ ^= byte;
    for (int k = 0; k < 8; ++k) reg_ = (reg_ & 1) ? static_cast<uint16_t>((reg_ >> 1) ^ 0xA001) : static_cast<uint16_t>(reg_ >> 1);
  }
  uint16_t value() const { return reg_; }

 private:
  uint16_t reg_ = 0xFFFF;
};

inline uint16_t modbusCrc(const uint8_t* data, size_t length) {
  ModbusCrc crc;
  for (size_t i = 0; i < length; ++i) crc.add(data[i]);
  return crc.value();
}

}  // namespace zym::sim
