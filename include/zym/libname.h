// Matching library paths from the interface list against a library the
// original toolset named with ".dll". Every rule that picks an interface-list
// entry by its library (the router, "vrsapi.dll", "vrx.dll") goes through here,
// so host and plug-ins agree on what a path "contains".
#pragma once

#include <string>
#include <string_view>

#include "platform/dynlib.h"

namespace zym {

// True when libraryPath contains windowsName after the ".dll" -> ".so"
// mapping ("pathrouter.dll" -> "pathrouter.so"), compared with exact case.
inline bool libraryPathNames(std::string_view libraryPath, std::string_view windowsName) {
  const std::string mapped = dynlib::mapLibraryName(windowsName);
  return !mapped.empty() && libraryPath.find(mapped) != std::string_view::npos;
}

}  // namespace zym
