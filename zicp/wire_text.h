// Small text helpers of the ZICP wire: case-blind search and the number
// readers whose behaviour the modules' answers rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zym::zicp {

// ASCII case-blind comparisons.
bool startsWithNoCase(std::string_view text, std::string_view prefix);
// Position of the first case-blind occurrence of needle, or npos.
size_t findNoCase(std::string_view text, std::string_view needle, size_t from = 0);

// Reads a decimal number as atoi does: blanks, an optional sign, digits up to
// the first non-digit; no digits reads 0. Out-of-range values clamp to the
// 32-bit limits, as the C library's strtol does.
int32_t readDecimal(std::string_view text);

// Reads a hexadecimal number as "%x" does: blanks, an optional sign, an
// optional "0x", at least one digit. Returns the value and the position after
// it, or nullopt when no digit follows.
struct HexNumber {
  uint32_t value;
  size_t end;
};
std::optional<HexNumber> readHex(std::string_view text, size_t pos);

// The text of a datagram: up to its first NUL or its end.
std::string_view datagramText(const void* data, size_t size);

}  // namespace zym::zicp
