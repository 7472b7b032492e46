// Number reading as the program's texts need it: a decimal number the way
// "%d" reads one, and the dotted and dashed forms of the module list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ipwarden {

// Blanks, an optional sign, then digits up to the first non-digit; nullopt
// without digits. Values beyond the range of long long are clamped.
std::optional<long long> readDecimal(std::string_view text, size_t* consumed = nullptr);

// Six hexadecimal numbers separated by '-' ("%x-%x-%x-%x-%x-%x"), each kept
// as its low 8 bits; nullopt when fewer than six read.
std::optional<std::array<uint8_t, 6>> readMacText(std::string_view text);

std::string formatQuad(uint32_t address);  // bits 31-24 first
std::string formatMac(const uint8_t* mac);  // "00-0A-45-..."

}  // namespace ipwarden
