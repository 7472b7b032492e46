// Reading firmware files as text: the file is read in one step, its lines are
// split from memory in another, so the readers can be fed strings directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zym {

// Splits text into lines at CRLF, LF or CR (files come from Windows as well
// as from Linux); the line breaks are dropped. A final line break does not
// make an empty last line, empty lines inside the text are kept. Lines are
// kept whole, whatever their length.
std::vector<std::string> SplitLines(std::string_view text);

// The first line of text, as SplitLines would give it; empty text gives "".
std::string_view FirstLine(std::string_view text);

// Reads at most maxBytes of a file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileText(const std::string& path, std::size_t maxBytes);

}  // namespace zym
