// Version information of a deliverable, read from its ELF note section
// (written by zym_set_version in the build) without loading the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zym::version {

struct Info {
  std::string fileVersion;   // "1.7.1.2"
  std::string description;   // FileDescription
  std::array<uint16_t, 4> numbers{};  // parsed from fileVersion
};

// pathOrName: a path, or a bare name that is resolved exactly as the library
// loader resolves it ("zicp.dll" -> zicp.so in the search folders).
std::optional<Info> fileVersion(std::string_view pathOrName, std::string* error = nullptr);
// The same from an ELF image in memory (the bytes of a file, untrusted).
std::optional<Info> fromImage(std::span<const uint8_t> image, std::string* error = nullptr);
// Parses "a.b.c.d" (missing parts 0).
std::optional<std::array<uint16_t, 4>> parseVersion(std::string_view text);

}  // namespace zym::version
