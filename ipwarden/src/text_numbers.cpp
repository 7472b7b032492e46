/*
 * Converts between text and the numbers of addresses and versions. Both number readers skip
 * blanks, take an optional sign and stop at the first character that is no digit, so readMacText
 * can chain six readHex calls over one shared position. A number without digits gives nullopt, and
 * text after the last number read is not examined.
 */
#include "text_numbers.h"

#include <cstdio>
#include <limits>

namespace ipwarden {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One "%x" conversion: blanks, an optional sign, an optional "0x", digits.
std::optional<unsigned long long> readHex(std::string_view text, size_t& pos) {
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  // The prefix is skipped only when a hex digit follows it; "0x" alone reads as 0 and stops at the
  // 'x'.
  if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
      pos + 2 < text.size() && hexDigit(text[pos + 2]) >= 0)
    pos += 2;
  const size_t start = pos;
  // Unsigned, so an overlong number wraps; the low 8 bits that readMacText keeps stay right.
  unsigned long long value = 0;
  while (pos < text.size() && hexDigit(text[pos]) >= 0) value = value * 16 + static_cast<unsigned>(hexDigit(text[pos++]));
  if (pos == start) return std::nullopt;
  return negative ? 0 - value : value;
}

}  // namespace

std::optional<long long> readDecimal(std::string_view text, size_t* consumed) {
  size_t pos = 0;
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const size_t start = pos;
  long long value = 0;
  // Below this bound, value * 10 + 9 still fits a long long, so the signed arithmetic cannot
  // overflow. From the bound on, further digits are consumed without changing value.
  constexpr long long kMax = std::numeric_limits<long long>::max() / 10 - 1;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (value < kMax) value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  // A failed read leaves *consumed unwritten.
  if (pos == start) return std::nullopt;
  if (consumed) *consumed = pos;
  return negative ? -value : value;
}

std::optional<std::array<uint8_t, 6>> readMacText(std::string_view text) {
  std::array<uint8_t, 6> mac{};
  size_t pos = 0;
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0) {
      // The '-' must directly follow the number before it: "00 -0A" fails at the blank, while "00-
      // 0A" reads, because readHex skips blanks.
      if (pos >= text.size() || text[pos] != '-') return std::nullopt;
      ++pos;
    }
    auto v = readHex(text, pos);
    if (!v) return std::nullopt;
    // "1FF" is kept as FF.
    mac[i] = static_cast<uint8_t>(*v & 0xFFu);
  }
  return mac;
}

std::string formatQuad(uint32_t a) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
  return buf;
}

// m must point to at least six bytes.
std::string formatMac(const uint8_t* m) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

}  // namespace ipwarden
