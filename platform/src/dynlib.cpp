// Loading libraries by path or bare name, with the Windows loader's naming.
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/files.h"

namespace zym::dynlib {

namespace {

// Turns Windows-style library names into files on disk and open handles. A name is first mapped to
// its .so form, then a bare name is looked for in the search folders while one with a folder is
// taken as given; load opens only what this finds. Library owns a single dlopen reference: a move
// empties the source, and the destructor closes what is still held. The address helpers go the
// other way, from a place in memory to the file it was loaded from.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// stat follows symbolic links, so a link to a library file counts, while a folder of that name
// does not.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// dlerror forgets its message once it is read, so call this just once per failure, before any
// other dl call.
std::string lastDlError() {
  const char* e = ::dlerror();
  return e != nullptr ? std::string(e) : std::string("unknown error");
}

}  // namespace

// "Plugins/Foo.DLL" becomes "Plugins/foo.so", while "Foo.so" lacks the .dll ending and comes back
// unchanged, capitals included.
std::string mapLibraryName(std::string_view name) {
  constexpr std::string_view dll = ".dll";
  if (name.size() < dll.size()) return std::string(name);
  const std::string_view tail = name.substr(name.size() - dll.size());
  for (size_t i = 0; i < dll.size(); ++i)
    if (lower(tail[i]) != dll[i]) return std::string(name);
  // Only the file name is lower-cased; the folders of a path keep their case.
  const std::string_view stem = name.substr(0, name.size() - dll.size());
  const size_t slash = stem.find_last_of("/\\");
  const size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  std::string out(stem.substr(0, fileStart));
  for (char c : stem.substr(fileStart)) out += lower(c);
  out += ".so";
  return out;
}

// An empty name counts as bare, so callers that cannot use one test for it themselves.
bool isBareName(std::string_view name) { return name.find_first_of("/\\") == std::string_view::npos; }

// The order is the priority, since findLibrary takes the first match: program folder, its sibling
// lib, then the environment's folders. Each entry ends in a slash so that a file name can be
// appended directly.
std::vector<std::string> searchFolders() {
  std::vector<std::string> folders;
  const std::string program = fs::programFolder();
  if (!program.empty()) {
    folders.push_back(program);
    folders.push_back(program + "../lib/");
  }
  for (std::string& folder : fs::absoluteFolders(std::getenv("ZYM_LIBRARY_PATH")))
    folders.push_back(std::move(folder));
  return folders;
}

std::optional<std::string> findLibrary(std::string_view bareName) {
  if (bareName.empty() || !isBareName(bareName)) return std::nullopt;
  const std::string file = mapLibraryName(bareName);
  for (const auto& folder : searchFolders()) {
    std::string candidate = folder + file;
    if (isRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> resolve(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (isBareName(name)) return findLibrary(name);
  // A path with a folder is not searched for; if relative, it counts from the current folder.
  std::string path = mapLibraryName(name);
  if (!isRegularFile(path)) return std::nullopt;
  return path;
}

std::string pathOfAddress(const void* addr) {
  Dl_info info{};
  link_map* map = nullptr;
  if (addr == nullptr || ::dladdr1(addr, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  // The main program's entry has no name; its path comes from /proc.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') return fs::programPath();
  std::string path(map->l_name);
  // A library opened through a relative path may be listed that way. If realpath fails, the listed
  // name is returned as it is.
  if (path.front() != '/') {
    char* full = ::realpath(path.c_str(), nullptr);
    if (full != nullptr) {
      path = full;
      std::free(full);
    }
  }
  return path;
}

std::string folderOfAddress(const void* addr) {
  const std::string path = pathOfAddress(addr);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Library::~Library() { unload(); }

// A moved-from string has no specified content, so the path is cleared explicitly to match the
// null handle.
Library::Library(Library&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = nullptr;
  other.path_.clear();
}

Library& Library::operator=(Library&& other) noexcept {
  // Without this test, a self-move would close the very handle it is meant to keep.
  if (this != &other) {
    unload();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = nullptr;
    other.path_.clear();
  }
  return *this;
}

std::optional<Library> Library::load(std::string_view nameOrPath, std::string* error) {
  const std::string shown(nameOrPath);
  const auto path = resolve(nameOrPath);
  if (!path) {
    if (error != nullptr) {
      const std::string file = mapLibraryName(nameOrPath);
      std::string where;
      if (isBareName(nameOrPath)) {
        for (const auto& f : searchFolders()) where += (where.empty() ? "" : ", ") + f;
        *error = "Cannot load library \"" + shown + "\": " + file + " not found in " +
                 (where.empty() ? std::string("any search folder") : where);
      } else {
        *error = "Cannot load library \"" + shown + "\": " + file + " does not exist";
      }
    }
    return std::nullopt;
  }
  ::dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
  // keeps the library's symbols out of the lookup for libraries loaded later.
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = "Cannot load library \"" + shown + "\" (" + *path + "): " + lastDlError();
    return std::nullopt;
  }
  Library lib;
  lib.handle_ = handle;
  lib.path_ = *path;
  return lib;
}

std::optional<Library> Library::loadIfPresent(std::string_view nameOrPath) {
  if (nameOrPath.empty()) return std::nullopt;
  std::string name = mapLibraryName(nameOrPath);
  if (!isBareName(name)) {
    // The loader compares paths as given; the canonical form matches a
    // library loaded through a different spelling of the same path.
    char* full = ::realpath(name.c_str(), nullptr);
    if (full == nullptr) return std::nullopt;
    name = full;
    std::free(full);
  }
  ::dlerror();
  // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which the returned Library gives
  // back when it unloads.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return std::nullopt;
  Library lib;
  lib.handle_ = handle;
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
    lib.path_ = map->l_name;
  if (lib.path_.empty()) lib.path_ = name;
  return lib;
}

void* Library::symbol(const char* name, std::string* error) const {
  const std::string symbolName = name != nullptr ? name : "";
  // dlsym must not see a null handle: glibc takes it as RTLD_DEFAULT and would search the whole
  // program.
  if (handle_ == nullptr || symbolName.empty()) {
    if (error != nullptr)
      *error = handle_ == nullptr ? "Cannot find function \"" + symbolName + "\": no library loaded"
                                  : "Cannot find an unnamed function in library \"" + path_ + "\"";
    return nullptr;
  }
  ::dlerror();
  // The pointer is borrowed and stays valid only while the library remains loaded.
  void* p = ::dlsym(handle_, name);
  if (p == nullptr && error != nullptr)
    *error = "Library \"" + path_ + "\" has no function \"" + symbolName + "\": " + lastDlError();
  return p;
}

// Drops only this object's reference; the code stays mapped while others hold one. A second call
// does nothing.
void Library::unload() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

// Hands the reference to the caller, so the destructor no longer closes it.
void* Library::release() {
  void* h = handle_;
  handle_ = nullptr;
  path_.clear();
  return h;
}

}  // namespace zym::dynlib
