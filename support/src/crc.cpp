#include "support/crc.h"

#include <bit>
#include <cstring>

namespace zym {
namespace {

// Numeric reflected CRC-16 of one byte: the entry whose low byte is the
// published high-byte table and whose high byte is the published low-byte table.
constexpr std::array<std::uint16_t, 256> makeByteTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : static_cast<std::uint16_t>(c >> 1);
    t[i] = c;
  }
  return t;
}

// Eight tables for eight bytes per step: table k is the CRC of a byte followed
// by k zero bytes. Firmware images of several MiB are checked in one call, so
// the common path takes eight bytes at a time; the result is the same as the
// byte-at-a-time register walk.
using SliceTables = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr SliceTables makeSliceTables() {
  SliceTables s{};
  s[0] = makeByteTable();
  for (int k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t prev = s[k - 1][i];
      s[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ s[0][prev & 0xFF]);
    }
  return s;
}

constexpr SliceTables kSlices = makeSliceTables();

constexpr std::array<std::uint8_t, 256> splitTable(bool high) {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i)
    t[i] = static_cast<std::uint8_t>(high ? (kSlices[0][i] & 0xFF) : (kSlices[0][i] >> 8));
  return t;
}

constexpr std::array<std::uint8_t, 256> kHighTable = splitTable(true);
constexpr std::array<std::uint8_t, 256> kLowTable = splitTable(false);

}  // namespace

const std::array<std::uint8_t, 256>& CRC::HighTable() { return kHighTable; }
const std::array<std::uint8_t, 256>& CRC::LowTable() { return kLowTable; }

std::uint16_t CRC::Calculate(const std::uint8_t* first, const std::uint8_t* last) const {
  if (first == nullptr || last == nullptr || last < first) return Calculate(first, std::size_t{0});
  return Calculate(first, static_cast<std::size_t>(last - first) + 1);
}

std::uint16_t CRC::Calculate(const std::uint8_t* data, std::size_t length) const {
  return Continue(0xFFFF, data, length);
}

std::uint16_t CRC::Continue(std::uint16_t value, const std::uint8_t* data, std::size_t length) const {
  // Back from the returned byte order to the numeric register value; the
  // low byte is the "high" register.
  std::uint32_t crc = static_cast<std::uint32_t>(((value & 0xFF) << 8) | (value >> 8));
  const std::uint8_t* p = data;
  if constexpr (std::endian::native == std::endian::little) {
    while (length >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      w ^= crc;
      crc = kSlices[7][w & 0xFF] ^ kSlices[6][(w >> 8) & 0xFF] ^ kSlices[5][(w >> 16) & 0xFF] ^
            kSlices[4][(w >> 24) & 0xFF] ^ kSlices[3][(w >> 32) & 0xFF] ^ kSlices[2][(w >> 40) & 0xFF] ^
            kSlices[1][(w >> 48) & 0xFF] ^ kSlices[0][w >> 56];
      p += 8;
      length -= 8;
    }
  }
  while (length > 0) {
    crc = (crc >> 8) ^ kSlices[0][(crc ^ *p) & 0xFF];
    ++p;
    --length;
  }
  // high register * 256 + low register
  return static_cast<std::uint16_t>(((crc & 0xFF) << 8) | (crc >> 8));
}

}  // namespace zym
