// The package database: one XML document per open database, kept in memory
// and written whole to its file.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "description.h"

namespace zym::pkgstore {

// One stored version found by a search, with its ids, names and files.
struct FoundVersion {
  std::string PACKAGE;
  std::string PACKAGE_NAME;
  std::string PACKAGE_VERSION;
  std::string PACKAGE_RELEASE_DATE;
  std::string PACKAGE_RELEASE_NOTE;
  std::string MODULE_ID;
  std::string NETWORK_ID;
  std::string HARDWARE_FUNC_ID;
  std::string MODULE_NAME;
  std::string NETWORK_NAME;
  std::vector<FirmwareFileRecord> files;
};

// An id text as a number: decimal, or hexadecimal after "0x", "0X" or "$",
// with an optional sign and leading blanks; -1 when it does not convert.
std::int32_t convertIdText(std::string_view text);

// A release date as one comparable number: year (characters 0-3), month (5-6)
// and day (8-9), each converted like an id and taken as 16 bits; a part the
// text is too short for counts 0.
std::uint64_t releaseDateKey(std::string_view date);

class PackageDatabase {
 public:
  // Loads the database at path, creating it with an empty FIRMWARE element
  // when no file is there; nullptr when it cannot be created or loaded.
  static std::unique_ptr<PackageDatabase> open(const std::string& path);

  const std::string& path() const { return path_; }
  // The document as it is written to the file.
  std::string text() const;
  // Writes the file whole (atomically); false when it cannot be written.
  bool save() const;

  // Merges one version under its id texts; false (nothing changed) when the
  // document has no FIRMWARE element.
  bool merge(const VersionRecord& record);
  void applyModuleName(const NameEntry& entry);
  void applyNetworkName(const NameEntry& entry);

  // Every stored version whose ids fit (-1 = any), newest release first; of
  // equal dates the one stored later comes first.
  std::vector<FoundVersion> fetch(std::int16_t moduleId, std::int16_t networkId, std::int16_t hardwareFuncId) const;

 private:
  explicit PackageDatabase(std::string path) : path_(std::move(path)) {}
  void applyName(const NameEntry& entry, const char* descriptionName, const char* itemName, const char* idName,
                 const char* nameName);
  std::string nameFor(const char* descriptionName, const char* itemName, const char* idName, const char* nameName,
                      std::string_view id) const;

  std::string path_;
  pugi::xml_document doc_;
};

}  // namespace zym::pkgstore
