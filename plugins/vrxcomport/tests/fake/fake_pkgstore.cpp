// A stand-in pkgstore for the package-code tables: a "cabinet" is a folder
// whose files are copied into the destination, in name order, and listed as
// pkgstore lists them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "zym/pkgstore.h"

namespace fs = std::filesystem;

namespace {
// A new node is a ring of one. The path is a strdup copy, to be released with free, while the node
// itself needs delete.
ExtractedFileEntry* node(const char* path) {
  auto* e = new ExtractedFileEntry{nullptr, nullptr, path ? strdup(path) : nullptr};
  e->next = e->prev = e;
  return e;
}
}  // namespace

extern "C" {
// The next four do no work, but PkgStoreLibrary::bind refuses a library that lacks their names.
ZYM_EXPORT PackageDbHandle ZYM_CALL OpenXmlDatabase(const char*) { return nullptr; }
ZYM_EXPORT void ZYM_CALL CloseXmlDatabase(PackageDbHandle) {}
ZYM_EXPORT uint8_t ZYM_CALL ImportFirmwarePackage(PackageDbHandle, const char*) { return 0; }
ZYM_EXPORT FeasibleFwEntry* ZYM_CALL FetchFeasibleFirmware(PackageDbHandle, int16_t, int16_t, int16_t) {
  return nullptr;
}

// Null means the cabinet is not a folder; an empty folder still gives a head without a path.
ZYM_EXPORT ExtractedFileEntry* ZYM_CALL ExtractCabArchive(const char* cabinet, const char* destination) {
  std::error_code ec;
  if (!fs::is_directory(cabinet, ec)) return nullptr;
  std::set<fs::path> members;
  for (const auto& e : fs::recursive_directory_iterator(cabinet, ec))
    if (e.is_regular_file()) members.insert(fs::relative(e.path(), cabinet));
  ExtractedFileEntry* head = node(nullptr);
  for (const fs::path& m : members) {
    fs::path target = fs::path(destination) / m;
    fs::create_directories(target.parent_path(), ec);
    fs::copy_file(fs::path(cabinet) / m, target, fs::copy_options::overwrite_existing, ec);
    ExtractedFileEntry* e = node(target.c_str());
    // Links the entry in before the head, which is the end of the ring. head->prev must change
    // last, as the steps before it still need the old tail.
    e->prev = head->prev;
    e->next = head;
    head->prev->next = e;
    head->prev = e;
  }
  return head;
}

ZYM_EXPORT void ZYM_CALL FreeExtractedCabArchiveList(ExtractedFileEntry** list, uint8_t deleteFiles) {
  if (!list || !*list) return;
  ExtractedFileEntry* head = *list;
  for (ExtractedFileEntry* e = head->next; e != head;) {
    // Saved before the entry is deleted.
    ExtractedFileEntry* next = e->next;
    // Removes files only; the sub-folders made during extraction stay for the caller.
    if (deleteFiles) ::remove(e->path);
    free(e->path);
    delete e;
    e = next;
  }
  delete head;
  *list = nullptr;
}
}
