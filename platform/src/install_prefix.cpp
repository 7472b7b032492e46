#include "install_prefix.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace zym::install {

namespace {

namespace stdfs = std::filesystem;

// Resolves "..", "." and links, so "<prefix>/bin/../lib" (how a program's
// run path finds the library) and the build folder compare as folders.
stdfs::path canonical(const std::string& path) {
  std::error_code ec;
  stdfs::path p = stdfs::weakly_canonical(stdfs::path(path), ec);
  return ec ? stdfs::path(path).lexically_normal() : p;
}

std::string ownLibraryPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&prefix), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace

std::string prefixOf(const std::string& libraryPath, const std::string& buildLibFolder) {
  if (libraryPath.empty() || libraryPath.front() != '/') return {};
  const stdfs::path library = canonical(libraryPath);
  const stdfs::path folder = library.parent_path();
  if (folder.filename() != "lib") return {};
  if (!buildLibFolder.empty() && folder == canonical(buildLibFolder)) return {};
  const stdfs::path prefix = folder.parent_path();
  return prefix.empty() ? std::string() : prefix.string();
}

std::string prefix() {
  // One answer per process: the library does not move while it is loaded.
  static const std::string cached = prefixOf(ownLibraryPath(), ZYM_BUILD_LIB_FOLDER);
  return cached;
}

std::string machineHiveFor(const std::string& prefix) {
  if (prefix.empty() || prefix == "/" || prefix == "/usr") return "/etc/zym/machine.reg";
  return prefix + "/etc/zym/machine.reg";
}

std::string appDataFor(const std::string& prefix) {
  if (prefix.empty() || prefix == "/" || prefix == "/usr") return "/var/lib";
  return prefix + "/var/lib";
}

}  // namespace zym::install
