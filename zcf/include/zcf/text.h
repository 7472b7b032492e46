// 16-bit strings, bounded formatting and the path rule of the framework.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zym::zcf {

// Formatted 8-bit texts have room for 4095 characters including the
// terminator; path texts for 512 16-bit units.
inline constexpr size_t kTextUnits = 4095;
inline constexpr size_t kPathUnits = 512;
inline constexpr size_t kMaxPathChars = 511;

// Assigns `length` units of `source` (up to its terminator when length is
// negative). A null source empties the target. 0x80000001 leaves the target
// unchanged.
bool assignString(std::u16string& target, const char16_t* source, std::ptrdiff_t length);

// Each byte becomes one unit (no decoding), as the framework widens paths.
std::u16string widen(std::string_view bytes);
// The low byte of every unit.
std::string lowBytes(std::u16string_view units);

// printf-style into `out`. When the result needs the whole buffer or more,
// `out` is emptied and the call fails with 0x80000003.
bool formatText(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A 16-bit format into a buffer of `units` units: %hs takes an 8-bit text,
// %ls a 16-bit text (char16_t*), %d, %u and %x an int, %% a percent sign.
// Overflow as formatText.
bool formatText16(std::u16string& out, size_t units, const char16_t* format, ...);

// The framework's path rule on Linux: '\' becomes '/'; a path beginning with
// '/' stays as it is, any other gets the base folder (empty here) in front,
// so a relative path stays relative to the current folder. More than 511
// characters: 0x80000004.
bool normalisePath(std::u16string& out, std::string_view path);

}  // namespace zym::zcf
