// .reg text reader and writer of the registry stand-in.
//
// The reader is strict: a hive that does not parse is reported and then left
// alone, so a hand-edited file with a slip is never replaced by a partial
// copy. Strings escape backslash and quote as the format does; line breaks
// and NULs, which the format cannot carry on one line, are escaped as \n, \r
// and \0 so that every value written can be read back.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "registry_hive.h"

namespace zym::registry {

namespace {

// toupper needs an unsigned value, since a negative char, such as a byte of a UTF-8 name, would be
// undefined behaviour. Folding goes to upper case, which also settles the sort order: "a" (as A,
// 0x41) comes before "_" (0x5F).
char fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The separator test after the prefix keeps "AB" from counting as a child of "A". The length test
// must come first, as it keeps the index in range.
bool isDescendant(std::string_view child, std::string_view parent) {
  if (parent.empty()) return !child.empty();
  return child.size() > parent.size() && child[parent.size()] == '\\' &&
         namesEqual(child.substr(0, parent.size()), parent);
}

// The carriage return is stripped at the end of a line, so files with CRLF line ends read the same
// as those with LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && namesEqual(s.substr(0, prefix.size()), prefix);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at the start of s; on success s is left after the
// closing quote.
bool readQuoted(std::string_view& s, std::string& out, std::string& why) {
  if (s.empty() || s.front() != '"') {
    why = "expected a quoted string";
    return false;
  }
  // The callers pass string fields of a fresh RegValue, but clearing makes the result independent
  // of what out held before.
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      // Index i is the closing quote, so i + 1 characters go: for "ab"=1 the quote is at 3, four
      // characters are removed and =1 is left.
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so it ends as a missing closing
      // quote instead of reading past the end.
      if (++i == s.size()) break;
      switch (s[i]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        default:
          why = std::string("unknown escape \\") + s[i];
          return false;
      }
      continue;
    }
    out += c;
  }
  why = "missing closing quote";
  return false;
}

// Inverse of readQuoted: an escape added here needs its case there, or the hive would no longer
// parse after the next write.
void writeQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  out += '"';
}

// Picks the value type from the prefix and fills kind plus the one matching payload field. On
// failure v may be half filled (kind is set before the byte list is checked), so the caller must
// drop it.
bool parseData(std::string_view data, RegValue& v, std::string& why) {
  if (!data.empty() && data.front() == '"') {
    if (!readQuoted(data, v.text, why)) return false;
    // readQuoted has moved data past the closing quote, so anything but blanks here is an error, a
    // trailing comment included.
    if (!trim(data).empty()) {
      why = "text after the closing quote";
      return false;
    }
    v.kind = ValueKind::String;
    return true;
  }
  if (startsWithNoCase(data, "dword:")) {
    std::string_view digits = trim(data.substr(6));
    // Eight hex digits are exactly 32 bits, so the shift below cannot push a digit out. Shorter
    // forms are accepted: "1f" gives 1, then 1 * 16 + 15 = 31.
    if (digits.empty() || digits.size() > 8) {
      why = "dword needs 1 to 8 hex digits";
      return false;
    }
    uint32_t n = 0;
    for (char c : digits) {
      int d = hexDigit(c);
      if (d < 0) {
        why = "bad hex digit in dword";
        return false;
      }
      n = (n << 4) | static_cast<uint32_t>(d);
    }
    v.kind = ValueKind::DWord;
    v.dword = n;
    return true;
  }
  if (startsWithNoCase(data, "hex:")) {
    std::string_view list = trim(data.substr(4));
    v.kind = ValueKind::Binary;
    v.bytes.clear();
    // An empty list skips the loop, so "hex:" alone is a valid binary value of zero bytes.
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view tok = trim(list.substr(0, comma));
      if (tok.empty() || tok.size() > 2 || hexDigit(tok[0]) < 0 ||
          (tok.size() == 2 && hexDigit(tok[1]) < 0)) {
        why = "bad byte in hex list";
        return false;
      }
      int b = hexDigit(tok[0]);
      if (tok.size() == 2) b = b * 16 + hexDigit(tok[1]);
      v.bytes.push_back(static_cast<uint8_t>(b));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
      // Without this test "01," would leave an empty list, end the loop and pass as one byte.
      if (trim(list).empty()) {
        why = "hex list ends with a comma";
        return false;
      }
    }
    return true;
  }
  // RegValue has no place for typed data such as hex(2):, so the whole parse fails rather than
  // dropping the value and losing it on the next write.
  if (startsWithNoCase(data, "hex(")) {
    why = "unsupported value type";
    return false;
  }
  if (data == "-") {
    why = "value removal is not allowed in a hive";
    return false;
  }
  why = "unknown value data";
  return false;
}

}  // namespace

std::string_view rootName(Hive h) { return h == Hive::LocalMachine ? kMachineRoot : kUserRoot; }

// Folding works byte by byte and never changes a length, so names of different size cannot match.
bool namesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Ranking the separator lowest keeps a key and its descendants in one unbroken run of the map,
// which deleteKey and subkeyNames depend on. By plain character codes "A-B" would fall between "A"
// and "A\X", because '-' (0x2D) is below the backslash (0x5C).
bool KeyPathLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The separator sorts below every character, so "A" < "A\X" < "A-B".
    unsigned char ca = a[i] == '\\' ? 0 : static_cast<unsigned char>(fold(a[i]));
    unsigned char cb = b[i] == '\\' ? 0 : static_cast<unsigned char>(fold(b[i]));
    if (ca != cb) return ca < cb;
  }
  // With an equal common part the shorter path comes first, which puts a parent ahead of its
  // subkeys; equal paths give false, as a map ordering must.
  return a.size() < b.size();
}

// Drops empty segments and keeps the case: "\A\\B\" becomes "A\B", and a path of separators alone
// becomes "", the root.
std::string normalizeKeyPath(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('\\', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(i, end - i));
    }
    i = end + 1;
  }
  return out;
}

bool keyPathStorable(std::string_view path) {
  // The explicit length 3 is needed: built from the bare literal, the view would stop at the NUL
  // and not search for it.
  return path.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// All or nothing: the hive is built in a local and handed out only when the last line has passed,
// so a caller never sees part of a file.
std::optional<HiveData> HiveData::parse(std::string_view text,
                                        std::optional<std::string_view> expectedRoot,
                                        std::string* error) {
  auto fail = [&](size_t line, std::string_view why) -> std::optional<HiveData> {
    if (error) *error = "line " + std::to_string(line) + ": " + std::string(why);
    return std::nullopt;
  };
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  std::vector<std::string_view> lines;
  for (size_t i = 0; i <= text.size();) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(i, end - i));
    i = end + 1;
  }

  HiveData hive;
  bool anyContent = false;
  for (auto l : lines)
    if (!trim(l).empty()) anyContent = true;
  if (!anyContent) return hive;

  // The header must be the very first line and match in case; even a blank line before it is
  // refused once the text has content.
  if (trim(lines[0]) != kHeaderLine) return fail(1, "first line is not the registry file header");

  std::optional<std::string> root;
  if (expectedRoot) root = std::string(*expectedRoot);
  // Stays null until the first key line. Later createKey calls do not invalidate it, since
  // inserting into a std::map leaves existing elements in place.
  RegKeyData* current = nullptr;

  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t lineNo = i + 1;
    std::string_view line = trim(lines[i]);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      // This also rejects a lone "[", so the line has at least two characters when the brackets
      // are cut off.
      if (line.back() != ']') return fail(lineNo, "key line does not end with ']'");
      std::string_view inner = line.substr(1, line.size() - 2);
      if (!inner.empty() && inner.front() == '-') return fail(lineNo, "key removal is not allowed in a hive");
      size_t sep = inner.find('\\');
      std::string_view r = inner.substr(0, sep);
      std::string_view rest = sep == std::string_view::npos ? std::string_view() : inner.substr(sep + 1);
      if (!namesEqual(r, kMachineRoot) && !namesEqual(r, kUserRoot)) return fail(lineNo, "unknown root key");
      if (root && !namesEqual(r, *root)) return fail(lineNo, "key outside the hive's root");
      // With no expected root, the first key line fixes it for the rest of the file.
      if (!root) root = std::string(r);
      if (sep != std::string_view::npos) {
        if (rest.empty() || rest.front() == '\\' || rest.back() == '\\' ||
            rest.find("\\\\") != std::string_view::npos)
          return fail(lineNo, "empty key name in path");
      }
      if (!keyPathStorable(rest)) return fail(lineNo, "control character in key name");
      std::string path(rest);
      // Does nothing for a key that exists, so a section that appears twice adds its values to the
      // same key.
      hive.createKey(path);
      current = hive.key(path);
      continue;
    }

    if (!current) return fail(lineNo, "value outside any key");
    RegValue v;
    std::string why;
    std::string_view s = line;
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else if (s.front() == '"') {
      if (!readQuoted(s, v.name, why)) return fail(lineNo, why);
      // An empty name marks the default value internally, so "" in quotes would be a second
      // spelling of @.
      if (v.name.empty()) return fail(lineNo, "empty value name (the default value is written @)");
    } else {
      return fail(lineNo, "expected a key, a value or a comment");
    }
    s = trim(s);
    if (s.empty() || s.front() != '=') return fail(lineNo, "missing '=' after the value name");
    s = trim(s.substr(1));

    // Long binary values continue on the next line after a trailing backslash.
    std::string joined;
    // Joining is limited to hex data, because a backslash in a quoted string is an escape.
    // Advancing i here keeps the outer loop from reading continuation lines as values, while
    // errors still name the line the value began on.
    if (startsWithNoCase(s, "hex")) {
      joined = std::string(s);
      while (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
        if (++i >= lines.size()) return fail(lineNo, "continuation at end of file");
        joined += trim(lines[i]);
      }
      // Set after the loop, as appending to joined may move its buffer and leave an earlier view
      // dangling.
      s = joined;
    }
    if (!parseData(s, v, why)) return fail(lineNo, why);
    // Names compare without case, so "Path" and "PATH" in one key clash, as do two @ lines.
    if (findValue(*current, v.name)) return fail(lineNo, "value appears twice in its key");
    current->values.push_back(std::move(v));
  }
  return hive;
}

std::string HiveData::write(std::string_view root) const {
  std::string out(kHeaderLine);
  out += "\n\n";
  for (const auto& [path, k] : keys_) {
    // The root is in the map even when unused; parse puts it back by itself, so leaving it out
    // loses nothing.
    if (path.empty() && k.values.empty()) continue;
    out += '[';
    out += root;
    if (!path.empty()) {
      out += '\\';
      out += path;
    }
    out += "]\n";
    for (const auto& v : k.values) {
      size_t lineStart = out.size();
      if (v.name.empty())
        out += '@';
      else
        writeQuoted(out, v.name);
      out += '=';
      switch (v.kind) {
        case ValueKind::String:
          writeQuoted(out, v.text);
          break;
        case ValueKind::DWord: {
          char buf[16];
          std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
          out += buf;
          break;
        }
        case ValueKind::Binary:
        case ValueKind::None:
          out += "hex:";
          for (size_t b = 0; b < v.bytes.size(); ++b) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x", v.bytes[b]);
            out += buf;
            if (b + 1 < v.bytes.size()) {
              out += ',';
              // Wrap long lists as the format does, near 80 columns.
              if (out.size() - lineStart >= 76) {
                // Breaks fall after a comma with more bytes to come, where parse rejoins them. For
                // "A"=hex: (8 characters, 3 per byte) the first break follows byte 23, at 8 + 69 =
                // 77. The new line start counts the two indent spaces.
                out += "\\\n  ";
                lineStart = out.size() - 2;
              }
            }
          }
          break;
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

bool HiveData::keyExists(std::string_view path) const { return keys_.find(path) != keys_.end(); }

// Walks the path from the top, adding each missing level and continuing with the stored spelling:
// with "Soft" present, "SOFT\New" creates "Soft\New". Expects a path without empty segments; ""
// adds nothing, as the root is there already.
void HiveData::createKey(std::string_view path) {
  std::string display;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('\\', i);
    if (end == std::string_view::npos) end = path.size();
    std::string candidate = display.empty() ? std::string() : display + '\\';
    candidate.append(path.substr(i, end - i));
    auto it = keys_.find(candidate);
    if (it == keys_.end()) it = keys_.emplace(candidate, RegKeyData{}).first;
    display = it->first;
    i = end + 1;
  }
}

bool HiveData::deleteKey(std::string_view path) {
  // The root is refused so that it stays present, as the other methods expect.
  if (path.empty()) return false;
  auto it = keys_.find(path);
  if (it == keys_.end()) return false;
  // A copy, because erasing the element destroys the key string that the loop below still compares
  // against.
  std::string parent = it->first;
  it = keys_.erase(it);
  while (it != keys_.end() && isDescendant(it->first, parent)) it = keys_.erase(it);
  return true;
}

// Lists direct children only: under "A", "A\B" yields "B", while "A\B\C" leaves "B\C" and is
// skipped. No child is missed, since createKey stores each level. A missing key gives the same
// empty list as one without subkeys.
std::vector<std::string> HiveData::subkeyNames(std::string_view path) const {
  std::vector<std::string> names;
  auto it = keys_.find(path);
  if (it == keys_.end()) return names;
  const std::string parent = it->first;
  const size_t skip = parent.empty() ? 0 : parent.size() + 1;
  for (++it; it != keys_.end() && isDescendant(it->first, parent); ++it) {
    std::string_view rest = std::string_view(it->first).substr(skip);
    if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

const RegKeyData* HiveData::key(std::string_view path) const {
  auto it = keys_.find(path);
  return it == keys_.end() ? nullptr : &it->second;
}

RegKeyData* HiveData::key(std::string_view path) {
  auto it = keys_.find(path);
  return it == keys_.end() ? nullptr : &it->second;
}

// The pointer refers into the vector of values, so adding or erasing a value in this key can
// invalidate it.
const RegValue* HiveData::findValue(const RegKeyData& k, std::string_view name) {
  for (const auto& v : k.values)
    if (namesEqual(v.name, name)) return &v;
  return nullptr;
}

void HiveData::setValue(RegKeyData& k, RegValue v) {
  for (auto& old : k.values) {
    if (namesEqual(old.name, v.name)) {
      // The stored name must be saved into v before the assignment overwrites it: setting "PATH"
      // over "Path" keeps "Path".
      v.name = std::move(old.name);
      old = std::move(v);
      return;
    }
  }
  k.values.push_back(std::move(v));
}

bool HiveData::eraseValue(RegKeyData& k, std::string_view name) {
  for (auto it = k.values.begin(); it != k.values.end(); ++it) {
    if (namesEqual(it->name, name)) {
      k.values.erase(it);
      // Returns at once: the erase has invalidated the iterator, and names are unique within a
      // key, so no second match is left.
      return true;
    }
  }
  return false;
}

// Checks the syntax alone and discards the result. Either root is accepted, but not both in one
// text.
bool parseHiveText(std::string_view text, std::string* error) {
  return HiveData::parse(text, std::nullopt, error).has_value();
}

}  // namespace zym::registry
