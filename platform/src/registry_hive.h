// Internal to the registry stand-in: the parsed contents of one hive and the
// .reg text reader and writer over it. No file access here, so the format
// can be tested and fuzzed from strings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace zym::registry {

// Root key names as they appear in the section headers.
inline constexpr std::string_view kMachineRoot = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kUserRoot = "HKEY_CURRENT_USER";
inline constexpr std::string_view kHeaderLine = "Windows Registry Editor Version 5.00";

std::string_view rootName(Hive h);

// ASCII case folding, as key and value names compare.
bool namesEqual(std::string_view a, std::string_view b);

// Orders key paths case-insensitively, segment by segment: a key sorts right
// before its own subkeys, and siblings sort by their folded names. Writing the
// hive in this order gives the usual tree listing.
struct KeyPathLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RegValue {
  std::string name;  // "" is the default value (written "@")
  ValueKind kind = ValueKind::None;
  std::string text;            // String
  uint32_t dword = 0;          // DWord
  std::vector<uint8_t> bytes;  // Binary

  bool operator==(const RegValue&) const = default;
};

struct RegKeyData {
  std::vector<RegValue> values;  // in the order first written
  bool operator==(const RegKeyData&) const = default;
};

class HiveData {
 public:
  // Parses .reg text. Sections must all use one root; with expectedRoot set
  // they must use that one. Whitespace-only text is an empty hive.
  static std::optional<HiveData> parse(std::string_view text,
                                       std::optional<std::string_view> expectedRoot,
                                       std::string* error);
  // The whole file: header line, blank line, every key (empty ones too; the
  // root only when it holds values), each followed by a blank line.
  std::string write(std::string_view root) const;

  bool keyExists(std::string_view path) const;
  // Creates the key and its missing parents; existing segments keep their case.
  void createKey(std::string_view path);
  // Removes the key and its subkeys; false when missing.
  bool deleteKey(std::string_view path);
  std::vector<std::string> subkeyNames(std::string_view path) const;

  const RegKeyData* key(std::string_view path) const;
  RegKeyData* key(std::string_view path);

  static const RegValue* findValue(const RegKeyData& k, std::string_view name);
  // Sets a value, keeping the position and name case of an existing one.
  static void setValue(RegKeyData& k, RegValue v);
  static bool eraseValue(RegKeyData& k, std::string_view name);

  const std::map<std::string, RegKeyData, KeyPathLess>& keys() const { return keys_; }
  bool operator==(const HiveData&) const = default;

 private:
  // Key paths without the root, in the case they were created with. The root
  // itself is "" and always present.
  std::map<std::string, RegKeyData, KeyPathLess> keys_{{std::string(), RegKeyData{}}};
};

// True when a key path can be stored: no control line breaks or NULs in it.
bool keyPathStorable(std::string_view normalizedPath);

}  // namespace zym::registry
