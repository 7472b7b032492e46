/*
 * Turns the bytes of a document into an element tree in three passes: UTF-8 to 16-bit units,
 * parsing by recursive descent, then decoding of the character references. References come last so
 * that a decoded '<' or quote cannot be taken for markup. The parser works on a view of the
 * decoded text and copies what it keeps, so the tree outlives its input. Document takes over the
 * tree when all passes have succeeded; find(), nextChild() and attribute() then walk it without
 * changing it.
 */
#include "zcf/xml.h"

#include <new>
#include <stdexcept>

#include "zcf/error.h"
#include "zcf/file.h"

namespace zym::zcf::xml {
namespace {

// UTF-8 to 16-bit units. Four-byte sequences and stray continuation bytes
// are refused; nothing that writes package descriptions produces them.
bool decodeUtf8(std::span<const uint8_t> in, std::u16string& out) {
  out.resize(in.size());  // never more units than bytes
  size_t n = 0;
  auto continuation = [&](size_t i) { return i < in.size() && (in[i] & 0xC0) == 0x80; };
  for (size_t i = 0; i < in.size();) {
    uint8_t b = in[i];
    if (b < 0x80) {
      out[n++] = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      if (!continuation(i + 1)) return false;
      // The mask drops the lead byte's marker bits: C3 A9 gives 0x30C0 & 0x7FF = 0xC0, and with
      // 0x29 from the second byte 0xE9.
      out[n++] = static_cast<char16_t>(((b * 64) & 0x7FF) | (in[i + 1] & 0x3F));
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      // Here the cast drops the marker: for E2 82 AC, 0xE2000 is cut to 0x2000, then 0x80 and 0x2C
      // make it 0x20AC.
      out[n++] = static_cast<char16_t>((b * 4096) | ((in[i + 1] * 64) & 0xFFF) | (in[i + 2] & 0x3F));
      i += 3;
    } else {
      return false;
    }
  }
  out.resize(n);
  return true;
}

bool isBlank(char16_t c) { return c >= 1 && c <= 32; }

// Replaces the character references of `s` in place; false on any '&' that
// is not one of the five names or a numeric reference of 1..0xFFFF.
bool decodeReferences(std::u16string& s) {
  static const struct {
    std::u16string_view text;
    char16_t unit;
  } kNamed[] = {{u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&apos;", u'\''}, {u"&quot;", u'"'}};
  if (s.find(u'&') == std::u16string::npos) return true;
  // Built aside and swapped in at the end, since `rest` is a view of `s`. A failure leaves `s` as
  // it was.
  std::u16string out;
  out.reserve(s.size());
  std::u16string_view rest(s);
  while (!rest.empty()) {
    if (rest[0] != u'&') {
      out.push_back(rest[0]);
      rest.remove_prefix(1);
      continue;
    }
    bool done = false;
    for (const auto& n : kNamed) {
      if (rest.substr(0, n.text.size()) == n.text) {
        out.push_back(n.unit);
        rest.remove_prefix(n.text.size());
        done = true;
        break;
      }
    }
    if (done) continue;
    if (rest.size() < 3 || rest[1] != u'#') return false;
    bool hex = rest[2] == u'x';
    size_t i = hex ? 3 : 2;
    uint32_t value = 0;
    size_t digits = 0;
    for (; i < rest.size() && rest[i] != u';'; ++i, ++digits) {
      char16_t c = rest[i];
      uint32_t d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else return false;
      // Checking after each digit keeps the value at 0xFFFF or less before the next step, so the
      // 32-bit sum cannot wrap however many digits follow.
      value = value * (hex ? 16 : 10) + d;
      if (value > 0xFFFF) return false;  // no unit holds it
    }
    // Refuses a missing ';', a reference without digits and the value 0.
    if (i >= rest.size() || digits == 0 || value == 0) return false;
    out.push_back(static_cast<char16_t>(value));
    // i stands on the ';': for "&#65;" it is 4, so five units are consumed.
    rest.remove_prefix(i + 1);
  }
  s.swap(out);
  return true;
}

// A cursor over text it does not own; the text must outlive the parser. p_ must not pass the end
// of the text, since startsWith() takes a substr() there, which throws out_of_range beyond it, and
// Document::parse() does not catch that.
class Parser {
 public:
  explicit Parser(std::u16string_view text) : t_(text) {}

  bool atEnd() const { return p_ >= t_.size(); }
  // Gives 0 past the end, so callers can compare without a bounds check of their own.
  char16_t peek(size_t ahead = 0) const { return p_ + ahead < t_.size() ? t_[p_ + ahead] : u'\0'; }
  bool startsWith(std::u16string_view s) const { return t_.substr(p_, s.size()) == s; }
  void skipBlanks() {
    while (!atEnd() && isBlank(t_[p_])) ++p_;
  }
  size_t position() const { return p_; }
  void moveTo(size_t p) { p_ = p; }
  std::u16string_view text() const { return t_; }

  // Parses the element at '<' into `e`.
  bool element(Element& e, size_t depth) {
    // The root has depth 0, so depths 0 to 255 are accepted. The check comes before anything is
    // read, which bounds the recursion here and in the later walks of the tree.
    if (depth >= kMaxDepth || peek() != u'<') return fail(kErrorXml);
    ++p_;
    size_t nameStart = p_;
    while (!atEnd() && t_[p_] != u'>' && t_[p_] != u'/' && t_[p_] > 32) ++p_;
    std::u16string_view name = t_.substr(nameStart, p_ - nameStart);
    // The name scan stops at a blank, so "<!-- x" yields the name "!--". In "<!--x" the name runs
    // on, and it is read as an ordinary element.
    if (name == u"!--" && (isBlank(peek()) || peek() == u'/')) {
      size_t end = t_.find(u"-->", p_);
      if (end == std::u16string_view::npos) return fail(kErrorXml);
      e.comment = true;
      e.name.assign(t_.substr(p_, end - p_));
      p_ = end + 3;
      return true;
    }
    e.name.assign(name);
    if (!atEnd() && isBlank(t_[p_])) {
      skipBlanks();
      while (!atEnd() && peek() != u'>' && peek() != u'/') {
        if (!attribute(e)) return false;
        skipBlanks();
      }
    }
    if (peek() == u'/') {
      if (peek(1) != u'>') return fail(kErrorXml);
      p_ += 2;
      return true;
    }
    if (!atEnd()) ++p_;  // taken as the closing '>'
    // Compared with the undecoded text, so a name holding a reference must be written the same way
    // in both tags.
    std::u16string endTag = u"</" + e.name + u">";
    while (!atEnd()) {
      // Tested before the child branch. Any other end tag falls through to element(), where the
      // name comes out empty and the '/' without a following '>' fails the load.
      if (startsWith(endTag)) {
        p_ += endTag.size();
        return true;
      }
      auto node = std::make_unique<Node>();
      if (peek() == u'<') {
        node->kind = Node::kElement;
        node->element = std::make_unique<Element>();
        if (!element(*node->element, depth + 1)) return false;
      } else {
        // The current character is not '<', so the text node has at least one unit and each round
        // of the loop moves forward.
        size_t next = t_.find(u'<', p_);
        if (next == std::u16string_view::npos) next = t_.size();
        node->kind = Node::kText;
        node->text.assign(t_.substr(p_, next - p_));
        p_ = next;
      }
      if (!e.children.append(std::move(node))) return false;
    }
    return true;  // the input ended inside the content: accepted
  }

 private:
  bool attribute(Element& e) {
    size_t nameStart = p_;
    while (!atEnd() && t_[p_] != u'<' && t_[p_] != u'=' && t_[p_] != u'>') ++p_;
    if (peek() != u'=') return fail(kErrorXml);
    std::u16string_view name = t_.substr(nameStart, p_ - nameStart);
    ++p_;
    char16_t quote = peek();
    // The quote has to follow '=' directly. Whichever quote opens the value closes it, so the
    // other kind may appear inside.
    if (quote != u'"' && quote != u'\'') return fail(kErrorXml);
    ++p_;
    size_t valueStart = p_;
    while (!atEnd() && t_[p_] != quote) {
      if (t_[p_] == u'<' || t_[p_] == u'>') return fail(kErrorXml);
      ++p_;
    }
    if (atEnd()) return fail(kErrorXml);
    auto a = std::make_unique<Attribute>();
    a->name.assign(name);
    a->value.assign(t_.substr(valueStart, p_ - valueStart));
    ++p_;
    return e.attributes.append(std::move(a));
  }

  std::u16string_view t_;
  size_t p_ = 0;
};

// Each string of the tree is decoded exactly once, so "&amp;lt;" stays "&lt;"
// however deep it lies.
bool decodeTree(Element& e) {
  // For a comment this is its text, which is decoded as well. A failure here records no code;
  // Document::parse() does that.
  if (!decodeReferences(e.name)) return false;
  for (size_t i = 0; i < e.attributes.count(); ++i) {
    Attribute* a = e.attributes[i];
    if (!decodeReferences(a->name) || !decodeReferences(a->value)) return false;
  }
  for (size_t i = 0; i < e.children.count(); ++i) {
    Node* n = e.children[i];
    if (n->kind == Node::kText ? !decodeReferences(n->text) : !decodeTree(*n->element)) return false;
  }
  return true;
}

}  // namespace

const Element* Element::find(std::u16string_view path) const {
  if (comment) return nullptr;
  if (name == path) return this;
  // At ROOT the path "ROOT.A" becomes "A" for the children, while at an element of another name it
  // goes down whole. As the search is depth first, A need not be a direct child of ROOT.
  std::u16string_view rest = path;
  if (path.size() > name.size() && path.substr(0, name.size()) == name && path[name.size()] == u'.')
    rest = path.substr(name.size() + 1);
  for (size_t i = 0; i < children.count(); ++i) {
    const Node* n = children[i];
    if (n->kind != Node::kElement) continue;
    if (const Element* found = n->element->find(rest)) return found;
  }
  return nullptr;
}

const Element* Element::nextChild(size_t& index, const char16_t* wanted) const {
  // `index` counts all children, texts and comments included. Start it at 0 and pass it back
  // unchanged; after the last match it rests at the count, so further calls give null.
  for (; index < children.count(); ++index) {
    const Node* n = children[index];
    if (n->kind != Node::kElement || n->element->comment) continue;
    if (wanted && n->element->name != wanted) continue;
    ++index;
    return n->element.get();
  }
  return nullptr;
}

const Attribute* Element::attribute(std::u16string_view wanted) const {
  // The parser keeps repeated names, and the first one in document order is found.
  for (size_t i = 0; i < attributes.count(); ++i)
    if (attributes[i]->name == wanted) return attributes[i];
  return nullptr;
}

bool Document::load(std::string_view path) {
  // Cleared before reading, so a file that cannot be read does not leave the previous document in
  // place.
  root_.reset();
  declaration_.clear();
  FileReader reader;
  if (!reader.readWhole(path)) return false;
  return parse(reader.buffer());
}

bool Document::parse(std::span<const uint8_t> bytes) {
  root_.reset();
  declaration_.clear();
  try {
    std::u16string text;
    if (!decodeUtf8(bytes, text)) return fail(kErrorXml);
    Parser parser(text);
    parser.skipBlanks();
    if (parser.peek() != u'<') return fail(kErrorXml);
    std::u16string declaration;
    if (parser.startsWith(u"<?")) {
      size_t end = text.find(u"?>", parser.position());
      if (end == std::u16string::npos) return fail(kErrorXml);
      parser.moveTo(end + 2);
      // The kept text starts at offset 0, so blanks before "<?" count towards the limit. A longer
      // declaration is skipped without failing the load.
      if (end + 2 <= kMaxDeclaration) declaration = text.substr(0, end + 2);
      parser.skipBlanks();
    }
    auto root = std::make_unique<Element>();
    // element() has already recorded its cause, which may be lack of memory; recording the XML
    // code here would hide it.
    if (!parser.element(*root, 0)) return false;
    if (!decodeTree(*root)) return fail(kErrorXml);
    // Nothing can fail from here on, so the members are never half set. Input after the root
    // element is not read.
    root_ = std::move(root);
    declaration_ = std::move(declaration);
    return true;
  } catch (const std::bad_alloc&) {
    return fail(kErrorMemory);
  } catch (const std::length_error&) {
    return fail(kErrorMemory);
  }
}

}  // namespace zym::zcf::xml
