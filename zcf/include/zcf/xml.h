// The framework's small XML reader: a narrow dialect of XML 1.0 read into a
// tree of 16-bit strings. Package descriptions are written to fit it:
// no byte-order mark, no blanks around '=', end tags without blanks, comments
// with a blank after "<!--", only the five named and the numeric character
// references (lower-case 'x').
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zcf/growing_array.h"

namespace zym::zcf::xml {

// Deeper nesting fails the load, so hostile input cannot exhaust the stack.
inline constexpr size_t kMaxDepth = 256;
inline constexpr size_t kMaxDeclaration = 255;

struct Attribute {
  std::u16string name;
  std::u16string value;
};

struct Element;

struct Node {
  enum Kind { kElement, kText };
  Kind kind = kText;
  std::unique_ptr<Element> element;
  std::u16string text;
};

struct Element {
  std::u16string name;  // for a comment: its text
  bool comment = false;
  GrowingArray<Attribute> attributes;
  GrowingArray<Node> children;

  // Dotted-path search: this element when its name is the path; the rest of
  // the path below it when the path begins with its name and '.'; otherwise
  // the path unchanged below it, depth first. Comments never match.
  const Element* find(std::u16string_view dottedPath) const;
  // The next child element from `index` on (skipping texts and comments),
  // with that name unless `name` is null; `index` moves past it.
  const Element* nextChild(size_t& index, const char16_t* name) const;
  const Attribute* attribute(std::u16string_view name) const;
};

class Document {
 public:
  // Reads the file (framework path rule) and parses it. On failure the
  // partly built tree is gone and lastError() holds the cause (0x80000011 for
  // any syntax or encoding error).
  bool load(std::string_view path);
  // The same from bytes in memory.
  bool parse(std::span<const uint8_t> bytes);

  const Element* root() const { return root_.get(); }
  const std::u16string& declaration() const { return declaration_; }

 private:
  std::unique_ptr<Element> root_;
  std::u16string declaration_;
};

}  // namespace zym::zcf::xml
