/*
 * Walks a text line by line without copying it, and reads files into memory in one step. The
 * iterator finds the end of the current line and the start of the next together, so a step just
 * moves to the stored position. SplitLines copies the lines out of such a walk.
 */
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

// The line that begins at start (start < text.size()); returns where the
// next one begins, after its CRLF, LF or CR.
std::size_t lineAt(std::string_view text, std::size_t start, std::string_view* line) {
  const std::size_t br = nextBreak(text, start);
  if (br == std::string_view::npos) {
    *line = text.substr(start);
    return text.size();
  }
  *line = text.substr(start, br - start);
  std::size_t next = br + 1;
  // In "a\r\nb" the break is at 1 and the next line starts at 3; without this step the LF would
  // add an empty line.
  if (text[br] == '\r' && next < text.size() && text[next] == '\n') ++next;
  return next;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : TextLines(std::string(text))) lines.emplace_back(line);
  return lines;
}

TextLines::Iterator::Iterator(std::string_view text, std::size_t start) : text_(text), start_(start) {
  if (start_ < text_.size()) next_ = lineAt(text_, start_, &line_);
}

TextLines::Iterator& TextLines::Iterator::operator++() {
  // After the last line this is the text's size, which is what end() compares equal to.
  start_ = next_;
  line_ = {};
  if (start_ < text_.size()) next_ = lineAt(text_, start_, &line_);
  return *this;
}

TextLines::TextLines(std::string text) : text_(std::move(text)) {
  // Counted once here, so size() needs no walk. Iterators view text_ and must not outlive it.
  for (auto it = begin(); it != end(); ++it) ++count_;
}

void TextLines::clear() {
  text_.clear();
  text_.shrink_to_fit();
  count_ = 0;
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
  // A longer file is cut to maxBytes without any sign to the caller.
  std::size_t want = static_cast<std::size_t>(size) < maxBytes ? static_cast<std::size_t>(size) : maxBytes;
  text.resize(want);
  in.read(text.data(), static_cast<std::streamsize>(want));
  if (static_cast<std::size_t>(in.gcount()) != want) return std::nullopt;
  return text;
}

}  // namespace zym
