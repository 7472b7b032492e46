/*
 * Guards the way from a provider name to a library on disk: both loading and version lookup refuse
 * a name that isSafeProviderName rejects before they touch any file.
 */
#include "provider_library.h"

#include "platform/version.h"

namespace zym::router {

bool isSafeProviderName(std::string_view name) {
  return !name.empty() && dynlib::isBareName(name) && name.find("..") == std::string_view::npos;
}

std::optional<dynlib::Library> loadProvider(std::string_view name, std::string* error) {
  if (!isSafeProviderName(name)) {
    if (error) *error = "provider name \"" + std::string(name) + "\" is not a bare library name";
    return std::nullopt;
  }
  return dynlib::Library::load(name, error);
}

int getFileVersionString(std::string_view file, std::string_view key, std::string* text) {
  if (!isSafeProviderName(file)) return 4;
  auto info = version::fileVersion(file);
  if (!info) return 4;
  // An unknown key selects empty text and so ends as 1. The chosen string is a temporary, which
  // the const reference keeps alive.
  const std::string& value = key == "FileVersion" ? info->fileVersion
                             : key == "FileDescription" ? info->description
                                                        : std::string();
  if (value.empty()) return 1;
  *text = value;
  return 0;
}

}  // namespace zym::router
