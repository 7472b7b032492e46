// A stand-in for the package database library in package tests: it unpacks a
// cabinet with the gcab tool and lists what it wrote. Variants leave out
// functions (FAKE_NO_FREE, FAKE_NO_EXTRACT). FakePkgStore_Counts tells a test
// how often the extraction functions were called; the test keeps the library
// loaded itself so the counts survive the binding's unload.
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zym/pkgstore.h"

extern char** environ;

namespace {

// Lists not given back (the variant without the free function) go when the
// library is unloaded.
void freeList(ExtractedFileEntry* head) {
  // The list is a ring whose head is a sentinel without a path, so the walk starts at head->next
  // and ends on coming back to head. The next pointer is read before the entry is deleted, and the
  // head goes last because the loop compares against it until the end.
  for (ExtractedFileEntry* e = head->next; e != head;) {
    ExtractedFileEntry* next = e->next;
    std::free(e->path);
    delete e;
    e = next;
  }
  delete head;
}
// The destructor runs with the library's other static objects. A list already given back has been
// erased from heads by then, so no list is freed twice.
struct Outstanding {
  std::vector<ExtractedFileEntry*> heads;
  ~Outstanding() {
    for (ExtractedFileEntry* h : heads) freeList(h);
  }
} outstanding;

int extracts = 0;
int frees = 0;
int deleted = 0;

[[maybe_unused]] bool runGcab(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  static char name[] = "gcab";
  argv.push_back(name);
  // The spawn call wants plain char pointers, so these point into args. The strings stay alive
  // because the function waits for the child before it returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks gcab up on the PATH and returns an error number, with 0 for success.
  if (posix_spawnp(&pid, "gcab", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Adds the files below folder to out, depth first. The folder name must end in a slash, because
// names are simply appended to it. A folder that can't be opened adds nothing.
[[maybe_unused]] void walk(const std::string& folder, std::vector<std::string>& out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  // Closed before the recursion, so only one directory is open at a time however deep the tree is.
  closedir(dir);
  // readdir gives no fixed order; sorting makes the resulting list repeatable for the tests.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const std::string path = folder + n;
    struct stat st {};
    // lstat doesn't follow links, so a link to a folder is listed as a plain entry and its target
    // is not walked.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      walk(path + "/", out);
    else
      out.push_back(path);
  }
}

[[maybe_unused]] ExtractedFileEntry* node(const char* path) {
  auto* e = new ExtractedFileEntry{nullptr, nullptr, path ? strdup(path) : nullptr};
  // A single node is linked to itself, which makes it a valid empty ring when it serves as the
  // head.
  e->next = e->prev = e;
  return e;
}

}  // namespace

#define API extern "C" ZYM_EXPORT

API PackageDbHandle ZYM_CALL OpenXmlDatabase(const char*) { return nullptr; }
API void ZYM_CALL CloseXmlDatabase(PackageDbHandle) {}
API uint8_t ZYM_CALL ImportFirmwarePackage(PackageDbHandle, const char*) { return 0; }
API FeasibleFwEntry* ZYM_CALL FetchFeasibleFirmware(PackageDbHandle, int16_t, int16_t, int16_t) { return nullptr; }
API void ZYM_CALL FreeFeasibleFwList(FeasibleFwEntry** list) { *list = nullptr; }

#ifndef FAKE_NO_EXTRACT
API ExtractedFileEntry* ZYM_CALL ExtractCabArchive(const char* cabinet, const char* destination) {
  ++extracts;
  std::string folder = destination ? destination : "";
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (!runGcab({"-x", "-C", folder, cabinet})) return nullptr;
  std::vector<std::string> paths;
  walk(folder, paths);
  ExtractedFileEntry* head = node(nullptr);
  for (const auto& p : paths) {
    ExtractedFileEntry* e = node(p.c_str());
    // These four links put the entry just before the head, that is at the tail, so the ring keeps
    // the order walk produced.
    e->prev = head->prev;
    e->next = head;
    head->prev->next = e;
    head->prev = e;
  }
  outstanding.heads.push_back(head);
  return head;
}
#endif

#ifndef FAKE_NO_FREE
API void ZYM_CALL FreeExtractedCabArchiveList(ExtractedFileEntry** list, uint8_t deleteFiles) {
  if (!list || !*list) return;
  ++frees;
  ExtractedFileEntry* head = *list;
  // Only files whose unlink succeeds are counted, and folders stay in place. This must come before
  // freeList, which releases the paths.
  for (ExtractedFileEntry* e = head->next; e != head; e = e->next)
    if (deleteFiles && unlink(e->path) == 0) ++deleted;
  // Taken out of the outstanding lists first, or the destructor would free the same list again at
  // unload.
  std::erase(outstanding.heads, head);
  freeList(head);
  *list = nullptr;
}
#endif

API void FakePkgStore_Counts(int* extractCalls, int* freeCalls, int* filesDeleted) {
  *extractCalls = extracts;
  *freeCalls = frees;
  *filesDeleted = deleted;
}
