// Loading transport provider libraries and reading their version notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dynlib.h"

namespace zym::router {

// A path key lives in a hive the user may write, so the provider it names is
// taken only as a bare file name ("serialpath.so", "ETHPATH.DLL"): no folder
// separators, no "..", and only from the platform's own library folders.
bool isSafeProviderName(std::string_view name);
std::optional<dynlib::Library> loadProvider(std::string_view name, std::string* error = nullptr);

// Version text of a provider library: key "FileVersion" or "FileDescription".
// 0 with *text; 4 when the file or its version note is missing; 1 when the
// note lacks that text.
int getFileVersionString(std::string_view file, std::string_view key, std::string* text);

}  // namespace zym::router
