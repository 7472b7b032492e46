// The client binding of the package database library pkgstore, shared by the
// support library and the plug-ins that open firmware packages, and the
// names by which a package's libraries are found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "handlers/handler_binder.h"
#include "platform/dynlib.h"
#include "zym/pkgstore.h"

namespace zym {

// Where package code finds its libraries. Tests replace these with fakes;
// the deliverables keep the defaults.
struct PackageLibraryNames {
  // Bare name of the package database, searched in the program's folder,
  // then ../lib, then $ZYM_LIBRARY_PATH.
  std::string pkgstore = "pkgstore.so";
  // Handler stems a package may name; empty: the handlers this toolset ships.
  std::vector<std::string> handlerStems;
};
PackageLibraryNames& packageLibraryNames();

// A handler binder that accepts the handlers of packageLibraryNames().
std::unique_ptr<HandlerBinder> makePackageHandlerBinder();

class PkgStore {
 public:
  // Binds pkgstore from folder (with its trailing '/'), or by its bare name
  // when folder is empty. OpenXmlDatabase, CloseXmlDatabase,
  // ImportFirmwarePackage, FetchFeasibleFirmware and ExtractCabArchive are
  // required; FreeFeasibleFwList and FreeExtractedCabArchiveList may be
  // missing. nullptr with *error naming the cause when the binding fails.
  static std::unique_ptr<PkgStore> OpenPkgStoreLibrary(const std::string& folder, std::string* error = nullptr);

  ~PkgStore() = default;
  PkgStore(const PkgStore&) = delete;
  PkgStore& operator=(const PkgStore&) = delete;

  // The list of files the cabinet put into destination; nullptr when the
  // extraction failed.
  ExtractedFileEntry* Extract(const std::string& cabinet, const std::string& destination) const;
  // Gives a list back, deleting its files, and clears the pointer. A library
  // without the free function keeps the list (the caller removes the files
  // with its folder).
  void FreeExtraction(ExtractedFileEntry*& list) const;
  // The paths of a list, in extraction order.
  static std::vector<std::string> Paths(const ExtractedFileEntry* list);

  const std::string& path() const { return lib_.path(); }

  OpenXmlDatabaseFn OpenXmlDatabase = nullptr;
  CloseXmlDatabaseFn CloseXmlDatabase = nullptr;
  ImportFirmwarePackageFn ImportFirmwarePackage = nullptr;
  FetchFeasibleFirmwareFn FetchFeasibleFirmware = nullptr;
  FreeFeasibleFwListFn FreeFeasibleFwList = nullptr;
  ExtractCabArchiveFn ExtractCabArchive = nullptr;
  FreeExtractedCabArchiveListFn FreeExtractedCabArchiveList = nullptr;

 private:
  PkgStore() = default;
  dynlib::Library lib_;
};

}  // namespace zym
