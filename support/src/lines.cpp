#include "support/lines.h"

#include <algorithm>
#include <fstream>

namespace zym {

namespace {

// Position of the next CR or LF from pos, or npos.
std::size_t nextBreak(std::string_view text, std::size_t pos) {
  for (; pos < text.size(); ++pos)
    if (text[pos] == '\n' || text[pos] == '\r') return pos;
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t br = nextBreak(text, start);
    if (br == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, br - start));
    start = br + 1;
    if (text[br] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string_view FirstLine(std::string_view text) {
  return text.substr(0, std::min(nextBreak(text, 0), text.size()));
}

std::optional<std::string> ReadFileText(const std::string& path, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0 || !in) return std::nullopt;
  std::size_t want = static_cast<std::size_t>(size) < maxBytes ? static_cast<std::size_t>(size) : maxBytes;
  text.resize(want);
  in.read(text.data(), static_cast<std::streamsize>(want));
  if (static_cast<std::size_t>(in.gcount()) != want) return std::nullopt;
  return text;
}

}  // namespace zym
