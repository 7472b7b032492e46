/*
 * Turns the gateway's text into values: an answer line into its kind and data, and a hex string
 * into a version record.
 */
#include "reply.h"

#include <array>

namespace zym::krqcom {
namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// The first word must match whole and in capitals: "OK KRQ 1" gives Ok with "KRQ 1", while "OKAY"
// gives nullopt.
std::optional<Reply> parseAnswerLine(std::string_view line) {
  const std::string_view word = line.substr(0, line.find(' '));
  const std::string_view rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string_view();
  if (word == "OK") return Reply{Answer::Ok, std::string(rest)};
  if (word == "READY") return Reply{Answer::Ready, std::string(rest)};
  if (word == "BUSY") return Reply{Answer::Busy, std::string(rest)};
  if (word == "ERR") return Reply{Answer::Err, std::string(rest)};
  return std::nullopt;
}

bool decodeVersionRecord(std::string_view hex, std::span<uint8_t, 50> out) {
  if (hex.size() != 2 * out.size()) return false;
  // Decoded here first, so a bad digit near the end leaves out unchanged. "4F" becomes 4 * 16 + 15
  // = 79.
  std::array<uint8_t, 50> record{};
  for (size_t i = 0; i < record.size(); ++i) {
    const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    record[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  std::copy(record.begin(), record.end(), out.begin());
  return true;
}

}  // namespace zym::krqcom
