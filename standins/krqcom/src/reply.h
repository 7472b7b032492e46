// The gateway's answer lines, apart from the port, so they can be tested and
// fuzzed from memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zym::krqcom {

enum class Answer { Ok, Ready, Busy, Err, None, PortFailed };

struct Reply {
  Answer answer = Answer::None;
  std::string data;  // what follows the answer word
};

// One line without its CR LF; nullopt when it is no answer (something the
// gateway printed on its own, such as a start-up message).
std::optional<Reply> parseAnswerLine(std::string_view line);

// The 50-byte version record from its 100 hex digits; false (out untouched)
// for any other text.
bool decodeVersionRecord(std::string_view hex, std::span<uint8_t, 50> out);

}  // namespace zym::krqcom
