// The package description of a firmware package (PackageInfo.xml) as plain
// lists: hardware items with their firmware versions and files, and the
// display names of network and module ids.
//
// The reader keeps every attribute as the text it finds (a missing attribute
// reads as ""); each caller puts its own extraction folder in front of the
// member names and applies its own length rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zym {

struct PackageFirmwareFile {
  std::string File;
  std::string ModuleDll;
  std::string ModuleOptions;
  std::string FileDll;
  std::string FileOptions;
};

struct PackageVersion {
  std::string Name;
  std::string Version;
  std::string ReleaseDate;
  std::vector<PackageFirmwareFile> Files;  // in download order
};

struct PackageItem {
  // HARDWARE_NAME; an item without one (absent or empty) is named
  // "HW no name N", N counting those items from 1 in document order.
  std::string HardwareName;
  std::string ModuleId;
  std::string NetworkId;
  std::string HardwareFuncId;
  std::vector<PackageVersion> Versions;
};

struct PackageIdName {
  std::string Name;  // NETWORK_NAME or MODULE_NAME
  std::string Id;    // NETWORK_ID or MODULE_ID
};

struct PackageDescription {
  std::vector<PackageItem> Items;
  std::vector<PackageIdName> NetworkNames;
  std::vector<PackageIdName> ModuleNames;
};

enum class DescriptionResult {
  Ok,
  Unreadable,  // the file cannot be read or is no well-formed XML
  NoRoot,      // no FIRMWARE_PACKAGE root element
};

// The name of the description member.
inline constexpr const char* kPackageDescriptionName = "PackageInfo.xml";

// Parses a description held in memory. On a failure out is left empty.
DescriptionResult ParsePackageDescription(std::string_view xml, PackageDescription& out);
// Reads the file (at most a few MiB) and parses it.
DescriptionResult ReadPackageDescription(const std::string& path, PackageDescription& out);

// An id text read the C way: "0x"/"0X" hexadecimal, a leading 0 octal,
// otherwise decimal, with an optional sign and leading blanks; digits after
// the number are ignored. 0 when no number begins the text.
long long CNumberValue(std::string_view text);

// An id text read as CNumberValue reads it, for a field that holds 0..max:
// nullopt when the value is negative or above max. A number too wide for
// its field is no id of any module and never passes for its low bits.
std::optional<std::uint32_t> CNumberInField(std::string_view text, std::uint32_t max);

// An id text read as a whole number the way the plug-ins convert it: an
// optional sign, then decimal digits, or hexadecimal digits after "0x", "0X"
// or "$"; leading blanks allowed. nullopt when the text is anything else or
// lies outside the 32-bit range.
std::optional<long long> WholeNumberValue(std::string_view text);

// text cut to at most max characters.
std::string CutText(std::string_view text, std::size_t max);

}  // namespace zym
