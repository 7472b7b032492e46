// Loading libraries by path or by bare name, as the Windows loader did.
//
// A name that ends in ".dll" (any case) names the lower-cased stem + ".so":
// "PATHROUTER.DLL" -> "pathrouter.so". A name with a '/' loads that file. A
// bare name is searched in the program's folder, then "../lib" beside it,
// then each folder of $ZYM_LIBRARY_PATH (':'-separated); never the current
// folder and never the system's own search path. Loads use
// RTLD_NOW | RTLD_LOCAL, so a missing symbol fails the load.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zym::dynlib {

// "VRSAPI.DLL" -> "vrsapi.so"; other names unchanged.
std::string mapLibraryName(std::string_view name);
bool isBareName(std::string_view name);  // no '/' and no '\\'
// Folders a bare name is searched in, in order.
std::vector<std::string> searchFolders();
// The full path a bare name resolves to, or nullopt.
std::optional<std::string> findLibrary(std::string_view bareName);
// Full path of the file a name (bare or with a path) would load, after the
// ".dll" mapping; nullopt when it does not exist.
std::optional<std::string> resolve(std::string_view name);

// Folder (with a trailing '/') of the loaded object that contains addr.
std::string folderOfAddress(const void* addr);
// Full path of the loaded object that contains addr.
std::string pathOfAddress(const void* addr);

class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // On failure *error names the library and the cause.
  static std::optional<Library> load(std::string_view nameOrPath, std::string* error = nullptr);
  // The library of that name when the process has it loaded already (one
  // more reference to the same instance), else nullopt; never loads a file.
  // A bare name (after the ".dll" mapping) matches a loaded library's file
  // name or soname, a name with a path that file.
  static std::optional<Library> loadIfPresent(std::string_view nameOrPath);

  bool loaded() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  const std::string& path() const { return path_; }
  // nullptr when missing; *error then names the library and the symbol.
  void* symbol(const char* name, std::string* error = nullptr) const;
  template <class F>
  F function(const char* name, std::string* error = nullptr) const {
    return reinterpret_cast<F>(symbol(name, error));
  }
  // Unloads now (dlclose); the object is then empty.
  void unload();
  // Gives up ownership without unloading (the library stays for the process).
  void* release();

 private:
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace zym::dynlib
