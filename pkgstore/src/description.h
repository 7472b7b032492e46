// Reading a package description (PackageInfo.xml) from memory into the
// version records and name entries an import merges into the database.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zym::pkgstore {

struct FirmwareFileRecord {
  std::string FILE;
  std::string MODULE_DLL;
  std::string MODULE_OPTIONS;
  std::string FILE_DLL;
  std::string FILE_OPTIONS;
};

// One PackageInformation of a description, with the ids of its PackageItem.
struct VersionRecord {
  std::string PACKAGE;  // file name of the package, without folder
  std::string NAME;
  std::string VERSION;
  std::string RELEASE_DATE;
  std::string RELEASE_NOTE;
  std::string MODULE_ID;
  std::string NETWORK_ID;
  std::string HARDWARE_FUNC_ID;
  std::vector<FirmwareFileRecord> files;  // in download order
};

// A display name for a module id or a network id.
struct NameEntry {
  std::string id;
  std::string name;
};

struct Description {
  std::vector<VersionRecord> versions;  // in document order
  std::vector<NameEntry> moduleNames;
  std::vector<NameEntry> networkNames;
};

// Reads a description. nullopt when the text is not XML; a document whose
// root is not FIRMWARE_PACKAGE gives an empty description. A missing
// attribute reads as "". afterItem runs once after each PackageItem (the
// import handles pending window messages there).
std::optional<Description> readDescription(std::string_view xml, std::string_view packageName,
                                           const std::function<void()>& afterItem = {});

// The name of a file without its folder: the text after the last '/', '\'
// or ':'.
std::string_view fileNameOf(std::string_view path);

}  // namespace zym::pkgstore
