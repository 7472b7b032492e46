// The one rule every simulated peer and zymsim keep: they talk to
// 127.0.0.0/8 only, whatever they are told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zym::sim {

bool isLoopbackAddress(uint32_t address);  // host order

// True for an address in 127.0.0.0/8; otherwise false and *why says so.
bool checkDestination(uint32_t address, std::string* why = nullptr);

// A destination given as text: dotted IPv4 or "localhost". Names are not
// looked up (a lookup could itself leave the machine); anything outside
// 127.0.0.0/8 is refused.
std::optional<uint32_t> parseDestination(std::string_view text, std::string* why = nullptr);

}  // namespace zym::sim
