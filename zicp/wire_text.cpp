/*
 * Works on borrowed views of datagram bytes, without copying or allocating. A raw buffer is first
 * cut at its NUL, then searched for keys by repeated prefix comparison, and the number readers
 * take over from there. Case folding covers A to Z only and ignores the locale. Numbers too large
 * for 32 bits saturate instead of overflowing.
 */
#include "wire_text.h"

#include <cstring>
#include <limits>

namespace zym::zicp {
namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The blanks isspace() accepts in the "C" locale.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The -1 doubles as the "not a digit" test that ends the loop in readHex.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

// An empty needle matches at from if that lies within the text; a from past the end gives npos.
size_t findNoCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (startsWithNoCase(text.substr(i), needle)) return i;
  return std::string_view::npos;
}

int32_t readDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // Widened before negating, because 2147483648 does not fit in 32 bits.
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The value never exceeds the limit here, so times ten plus a digit fits easily in 64 bits.
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;  // clamps and keeps reading the digits
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::optional<HexNumber> readHex(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // "0x" counts as a prefix only when a digit follows; "0" alone is a number.
  if (i + 2 < text.size() && text[i] == '0' && lower(text[i + 1]) == 'x' && hexDigit(text[i + 2]) >= 0)
    i += 2;
  // For a bare "0x" the prefix was not skipped, so the 0 is read and end points at the x.
  if (i >= text.size() || hexDigit(text[i]) < 0) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) {
    value = value * 16 + static_cast<uint64_t>(hexDigit(text[i]));
    if (value > std::numeric_limits<uint32_t>::max()) value = std::numeric_limits<uint32_t>::max();
  }
  uint32_t v = static_cast<uint32_t>(value);
  // The sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF. The end counts from the start of text,
  // not from pos.
  return HexNumber{negative ? static_cast<uint32_t>(0u - v) : v, i};
}

// The view points into data, which must outlive it.
std::string_view datagramText(const void* data, size_t size) {
  if (!data) return {};
  const char* p = static_cast<const char*>(data);
  const void* nul = std::memchr(p, 0, size);
  return {p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size};
}

}  // namespace zym::zicp
