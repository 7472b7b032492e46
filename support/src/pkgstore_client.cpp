/*
 * Loads the package store library at run time and wraps its C functions in a PkgStore object.
 * OpenPkgStoreLibrary resolves the functions and hands out a store only when the required ones
 * exist. A caller then runs Extract, reads the result with Paths and returns the list through
 * FreeExtraction while the store is still alive. The library names and handler stems come from one
 * process-wide record, so changes to it affect later calls only.
 */
#include "support/pkgstore_client.h"

namespace zym {

PackageLibraryNames& packageLibraryNames() {
  static PackageLibraryNames names;
  return names;
}

std::unique_ptr<HandlerBinder> makePackageHandlerBinder() {
  const auto& stems = packageLibraryNames().handlerStems;
  if (stems.empty()) return std::make_unique<HandlerBinder>();
  return std::make_unique<HandlerBinder>(stems);
}

std::unique_ptr<PkgStore> PkgStore::OpenPkgStoreLibrary(const std::string& folder, std::string* error) {
  // A given folder is joined as it stands, so it must bring its own trailing separator.
  const std::string name =
      folder.empty() ? packageLibraryNames().pkgstore : folder + dynlib::mapLibraryName(PKGSTORE_LIBRARY_NAME);
  std::string why;
  auto lib = dynlib::Library::load(name, &why);
  if (!lib) {
    if (error) *error = why;
    return nullptr;
  }
  std::unique_ptr<PkgStore> store(new PkgStore);
  std::string missing;
  // The target pointer's own type sets the type of the lookup; only the first missing required
  // name is kept for the message.
  auto fetch = [&](const char* fn, auto*& into, bool required) {
    into = lib->function<std::remove_reference_t<decltype(into)>>(fn);
    if (!into && required && missing.empty()) missing = fn;
  };
  fetch(PKGSTORE_OPEN_XML_DATABASE, store->OpenXmlDatabase, true);
  fetch(PKGSTORE_CLOSE_XML_DATABASE, store->CloseXmlDatabase, true);
  fetch(PKGSTORE_IMPORT_FIRMWARE_PACKAGE, store->ImportFirmwarePackage, true);
  fetch(PKGSTORE_FETCH_FEASIBLE_FIRMWARE, store->FetchFeasibleFirmware, true);
  fetch(PKGSTORE_FREE_FEASIBLE_FW_LIST, store->FreeFeasibleFwList, false);
  fetch(PKGSTORE_EXTRACT_CAB_ARCHIVE, store->ExtractCabArchive, true);
  fetch(PKGSTORE_FREE_EXTRACTED_CAB_ARCHIVE_LIST, store->FreeExtractedCabArchiveList, false);
  if (!missing.empty()) {
    if (error) *error = "Library \"" + lib->path() + "\" has no function \"" + missing + "\"";
    return nullptr;  // the library is freed with lib
  }
  // The store takes over the library here, because the fetched pointers are valid only while it
  // stays loaded.
  store->lib_ = std::move(*lib);
  return store;
}

ExtractedFileEntry* PkgStore::Extract(const std::string& cabinet, const std::string& destination) const {
  return ExtractCabArchive(cabinet.c_str(), destination.c_str());
}

void PkgStore::FreeExtraction(ExtractedFileEntry*& list) const {
  // The free function is optional, so it may be null even in an opened store.
  if (list && FreeExtractedCabArchiveList) FreeExtractedCabArchiveList(&list, 1);
  list = nullptr;
}

std::vector<std::string> PkgStore::Paths(const ExtractedFileEntry* list) {
  std::vector<std::string> paths;
  if (!list) return paths;
  // The list head carries no path of its own to report; the walk ends at a null link or back at
  // the head.
  for (const ExtractedFileEntry* e = list->next; e && e != list; e = e->next)
    if (e->path) paths.emplace_back(e->path);
  return paths;
}

}  // namespace zym
