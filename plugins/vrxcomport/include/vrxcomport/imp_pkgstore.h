// The package code of the serial-boot plug-ins: binding pkgstore, unpacking a
// firmware package into a fresh extraction folder, reading its description
// into package lists, releasing it all, and vrxcomport's choice of items.
// No message boxes: every failure is a false result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynlib.h"
#include "support/extraction_folder.h"
#include "zym/pkgstore.h"

namespace zym::serialboot {

// Every text kept from a description holds at most this many characters, the
// extraction folder included where it is put in front.
inline constexpr size_t kMaxPackageText = 251;

struct PackageFile {
  std::string file;        // FILE, full path
  std::string moduleDll;   // MODULE_DLL, full path
  std::string moduleOptions;
  std::string fileDll;     // FILE_DLL, full path
  std::string fileOptions;
};

struct PackageVersion {
  std::string name;
  std::string version;
  std::string releaseDate;
  std::vector<PackageFile> files;
};

struct PackageItem {
  std::string hardwareName;
  std::string moduleId;
  std::string networkId;
  std::string hardwareFuncId;
  std::vector<PackageVersion> versions;
};

struct NameItem {
  std::string name;
  std::string id;
};

struct PackageLists {
  std::vector<PackageItem> items;
  std::vector<NameItem> networkNames;
  std::vector<NameItem> moduleNames;
};

// The seven entry points fetched from pkgstore; all but freeFeasibleFwList
// are required.
class PkgStoreLibrary {
 public:
  // `nameOrPath` as dynlib takes it; the plug-ins pass "pkgstore.dll" (found
  // beside the program or in ../lib, never in the current folder).
  static std::optional<PkgStoreLibrary> bind(std::string_view nameOrPath, std::string* error = nullptr);

  OpenXmlDatabaseFn openXmlDatabase = nullptr;
  CloseXmlDatabaseFn closeXmlDatabase = nullptr;
  ImportFirmwarePackageFn importFirmwarePackage = nullptr;
  FetchFeasibleFirmwareFn fetchFeasibleFirmware = nullptr;
  FreeFeasibleFwListFn freeFeasibleFwList = nullptr;
  ExtractCabArchiveFn extractCabArchive = nullptr;
  FreeExtractedCabArchiveListFn freeExtractedCabArchiveList = nullptr;

 private:
  dynlib::Library library_;
};

// Reads the description at `xmlPath` into `lists`, putting `folder` in front
// of FILE, MODULE_DLL and FILE_DLL. False on a missing attribute, a text over
// 251 characters, a member path that is absolute, leaves the folder or holds
// a character above 0xFF, or an XML error; `lists` keeps what was read.
bool readDescription(const std::string& xmlPath, const ExtractionFolder& folder, PackageLists& lists);

// The package a serial-boot plug-in holds from one load to the next.
class PackageState {
 public:
  explicit PackageState(std::string pkgstoreLibrary = PKGSTORE_LIBRARY_NAME)
      : pkgstoreLibrary_(std::move(pkgstoreLibrary)) {}
  ~PackageState() { release(); }
  PackageState(const PackageState&) = delete;
  PackageState& operator=(const PackageState&) = delete;

  // Releases what was held, then binds pkgstore, unpacks `packageFile` into a
  // fresh extraction folder and reads its PackageInfo.xml. A failed load keeps
  // what it built until the next release.
  bool load(const std::string& packageFile);
  // Frees the lists, deletes the extracted files through pkgstore, unbinds it
  // and removes the extraction folder.
  void release();

  bool loaded() const { return loaded_; }
  const PackageLists& lists() const { return lists_; }
  // The extraction folder (ending in '/'), or "" when none is held.
  std::string extractionFolder() const { return folder_ ? folder_->path() : std::string(); }

 private:
  std::string pkgstoreLibrary_;
  std::optional<PkgStoreLibrary> pkgstore_;
  std::optional<ExtractionFolder> folder_;
  ExtractedFileEntry* extracted_ = nullptr;
  PackageLists lists_;
  bool loaded_ = false;
};

// vrxcomport's choice for an identified device.
struct ItemChoice {
  const PackageItem* loader = nullptr;  // first item of module 257 that is not the target
  const PackageItem* target = nullptr;  // last item whose ids equal the device's
  std::string loaderText;               // "<NETWORK_ID> <HARDWARE_FUNC_ID>" of the loader
};
ItemChoice chooseItems(const PackageLists& lists, uint32_t moduleType, uint32_t networkType, uint32_t hwFuncId);

// An id text as a C-style number (decimal, hex after "0x", octal after a
// leading 0) of 32 bits; nullopt for a value that does not fit, which then
// matches no module.
std::optional<uint32_t> idNumber(const std::string& text);

}  // namespace zym::serialboot
