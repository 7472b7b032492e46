#include "crc_run.h"

#include <array>

namespace vrsflash {
namespace {

// CRC-16/MODBUS table of the reflected polynomial 0xA001.
constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0xA001) : static_cast<uint16_t>(r >> 1);
    t[i] = r;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kTable = makeTable();

inline uint16_t step(uint16_t reg, uint8_t byte) {
  return static_cast<uint16_t>((reg >> 8) ^ kTable[(reg ^ byte) & 0xFF]);
}

// Feeding one constant byte is an affine map of the 16-bit register over
// GF(2): x -> L(x) ^ c. Powers of it are composed by squaring.
struct Affine {
  std::array<uint16_t, 16> column{};  // L applied to bit i
  uint16_t constant = 0;

  uint16_t apply(uint16_t x) const {
    uint16_t r = constant;
    for (int i = 0; i < 16; ++i)
      if (x & (1u << i)) r ^= column[static_cast<size_t>(i)];
    return r;
  }
  // (this after first)(x) = this(first(x)).
  Affine after(const Affine& first) const {
    Affine out;
    for (size_t i = 0; i < 16; ++i) out.column[i] = static_cast<uint16_t>(apply(first.column[i]) ^ constant);
    out.constant = apply(first.constant);
    return out;
  }
  static Affine identity() {
    Affine a;
    for (size_t i = 0; i < 16; ++i) a.column[i] = static_cast<uint16_t>(1u << i);
    return a;
  }
  static Affine feedByte(uint8_t byte) {
    Affine a;
    a.constant = step(0, byte);
    for (size_t i = 0; i < 16; ++i) a.column[i] = static_cast<uint16_t>(step(static_cast<uint16_t>(1u << i), byte) ^ a.constant);
    return a;
  }
};

}  // namespace

void CrcRun::Feed(const uint8_t* data, size_t count) {
  uint16_t r = reg_;
  for (size_t i = 0; i < count; ++i) r = step(r, data[i]);
  reg_ = r;
}

void CrcRun::FeedErased(uint64_t count) {
  if (count <= 64) {
    for (uint64_t i = 0; i < count; ++i) reg_ = step(reg_, 0xFF);
    return;
  }
  Affine result = Affine::identity();
  Affine power = Affine::feedByte(0xFF);
  while (count) {
    if (count & 1) result = power.after(result);
    power = power.after(power);
    count >>= 1;
  }
  reg_ = result.apply(reg_);
}

}  // namespace vrsflash
