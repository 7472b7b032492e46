// Reading firmware files as text: the file is read in one step, its lines are
// split from memory in another, so the readers can be fed strings directly.
#pragma once

#include <cstddef>
#include <iterator>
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

// A text with the lines SplitLines would give, walked as views into the one
// text: a firmware file of many short lines costs no heap string per line.
class TextLines {
public:
  class Iterator {
  public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using iterator_category = std::input_iterator_tag;

    Iterator() = default;
    std::string_view operator*() const { return line_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return start_ == other.start_; }

  private:
    friend class TextLines;
    Iterator(std::string_view text, std::size_t start);
    std::string_view text_;
    std::size_t start_ = 0;  // of the current line; text_.size() at the end
    std::size_t next_ = 0;   // of the line after it
    std::string_view line_;
  };

  TextLines() = default;
  explicit TextLines(std::string text);

  Iterator begin() const { return Iterator(text_, 0); }
  Iterator end() const { return Iterator(text_, text_.size()); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear();

private:
  std::string text_;
  std::size_t count_ = 0;
};

// The first line of text, as SplitLines would give it; empty text gives "".
std::string_view FirstLine(std::string_view text);

// Reads at most maxBytes of a file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileText(const std::string& path, std::size_t maxBytes);

}  // namespace zym
