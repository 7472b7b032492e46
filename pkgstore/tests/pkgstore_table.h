// The package store library's eight functions, fetched by name as a caller
// does; for its tests and its benchmark.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/dynlib.h"
#include "zym/pkgstore.h"

namespace pkgtest {

struct PkgStoreTable {
  zym::dynlib::Library lib;
  OpenXmlDatabaseFn open = nullptr;
  CloseXmlDatabaseFn close = nullptr;
  SetTempDirFn setTempDir = nullptr;
  ImportFirmwarePackageFn import = nullptr;
  FetchFeasibleFirmwareFn fetch = nullptr;
  FreeFeasibleFwListFn freeFw = nullptr;
  ExtractCabArchiveFn extract = nullptr;
  FreeExtractedCabArchiveListFn freeExtracted = nullptr;

  // Loads the library; nullopt, with the reason in *error, when it cannot be
  // loaded or lacks one of the functions.
  static std::optional<PkgStoreTable> load(std::string* error) {
    std::string why;
    auto lib = zym::dynlib::Library::load(PKGSTORE_LIBRARY_NAME, &why);
    if (!lib) {
      if (error) *error = why;
      return std::nullopt;
    }
    PkgStoreTable p;
    p.open = lib->function<OpenXmlDatabaseFn>(PKGSTORE_OPEN_XML_DATABASE);
    p.close = lib->function<CloseXmlDatabaseFn>(PKGSTORE_CLOSE_XML_DATABASE);
    p.setTempDir = lib->function<SetTempDirFn>(PKGSTORE_SET_TEMP_DIR);
    p.import = lib->function<ImportFirmwarePackageFn>(PKGSTORE_IMPORT_FIRMWARE_PACKAGE);
    p.fetch = lib->function<FetchFeasibleFirmwareFn>(PKGSTORE_FETCH_FEASIBLE_FIRMWARE);
    p.freeFw = lib->function<FreeFeasibleFwListFn>(PKGSTORE_FREE_FEASIBLE_FW_LIST);
    p.extract = lib->function<ExtractCabArchiveFn>(PKGSTORE_EXTRACT_CAB_ARCHIVE);
    p.freeExtracted = lib->function<FreeExtractedCabArchiveListFn>(PKGSTORE_FREE_EXTRACTED_CAB_ARCHIVE_LIST);
    if (!p.open || !p.close || !p.setTempDir || !p.import || !p.fetch || !p.freeFw || !p.extract ||
        !p.freeExtracted) {
      if (error) *error = "pkgstore lacks an export";
      return std::nullopt;
    }
    p.lib = std::move(*lib);
    return p;
  }
};

}  // namespace pkgtest
