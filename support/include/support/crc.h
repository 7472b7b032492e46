// CRC-16 shared by the firmware images and the serial frames of the toolset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zym {

// Table-driven CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no
// final XOR). The value returned is the numeric CRC with its two bytes
// exchanged: its high byte is the one the Modbus serial line sends first.
// Each frame or record that carries it states its own byte order.
//
// The class carries no state from one calculation to the next: every call
// starts again from 0xFFFF, so one object may serve any number of callers in
// turn, and splitting a range into two Calculate calls does not continue the
// CRC; Continue does.
class CRC {
public:
  // The high-byte and low-byte tables of the Modbus table-driven CRC, indexed
  // by (high register XOR data byte).
  static const std::array<std::uint8_t, 256>& HighTable();
  static const std::array<std::uint8_t, 256>& LowTable();

  // CRC over the inclusive range first..last. last < first is an empty range
  // (0xFFFF), so callers that pass first - 1 for "nothing" stay correct.
  std::uint16_t Calculate(const std::uint8_t* first, const std::uint8_t* last) const;
  // CRC over length bytes from data; length 0 gives 0xFFFF.
  std::uint16_t Calculate(const std::uint8_t* data, std::size_t length) const;
  // The CRC of the bytes that gave value (a result of Calculate or Continue)
  // followed by length bytes from data. Continue(0xFFFF, ...) equals
  // Calculate, since 0xFFFF is the value of no bytes.
  std::uint16_t Continue(std::uint16_t value, const std::uint8_t* data, std::size_t length) const;
};

}  // namespace zym
