/*
 * Converts between 8-bit and 16-bit text without decoding, formats into bounded results and
 * applies the path rule. Formatting builds its result aside and empties the target on overflow, so
 * a cut text never reaches a caller. normalisePath() joins these pieces: it widens, swaps the
 * slashes and formats relative paths.
 */
#include "zcf/text.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "zcf/error.h"

namespace zym::zcf {

bool assignString(std::u16string& target, const char16_t* source, std::ptrdiff_t length) {
  if (!source) {
    target.clear();
    return true;
  }
  if (source == target.data()) return true;
  size_t n = length < 0 ? std::char_traits<char16_t>::length(source) : static_cast<size_t>(length);
  // The copy is finished before the swap, so a failed allocation leaves the target as it was, and
  // a source pointing into the target stays readable while it is copied.
  try {
    std::u16string copy(source, n);
    target.swap(copy);
  } catch (const std::bad_alloc&) {
    return fail(kErrorMemory);
  } catch (const std::length_error&) {
    return fail(kErrorMemory);
  }
  return true;
}

std::u16string widen(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  // Going through unsigned char keeps bytes from 0x80 up at 0x80..0xFF; a signed char would be
  // sign-extended, so 0xE9 would become 0xFFE9.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

std::string lowBytes(std::u16string_view units) {
  std::string out(units.size(), '\0');
  for (size_t i = 0; i < units.size(); ++i) out[i] = static_cast<char>(units[i] & 0xFF);
  return out;
}

bool formatText(std::string& out, const char* format, ...) {
  char buffer[kTextUnits];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
    out.clear();
    return fail(kErrorTextTooLong);
  }
  out.assign(buffer, static_cast<size_t>(n));
  return true;
}

bool formatText16(std::u16string& out, size_t units, const char16_t* format, ...) {
  std::u16string result;
  bool fits = true;
  auto put = [&](std::u16string_view s) {
    // One unit stays for the terminator of the fixed buffer this mirrors.
    if (result.size() + s.size() + 1 > units) fits = false;
    else result.append(s);
  };
  va_list args;
  va_start(args, format);
  // Once a piece does not fit, the loop stops and the pieces already gathered are dropped. In each
  // conversion p is left on its last character, so that the loop's own step moves past it.
  for (const char16_t* p = format; *p && fits; ++p) {
    if (*p != u'%') {
      put(std::u16string_view(p, 1));
      continue;
    }
    ++p;
    if (*p == u'%') {
      put(u"%");
    } else if (p[0] == u'h' && p[1] == u's') {
      ++p;
      const char* s = va_arg(args, const char*);
      put(widen(s ? s : ""));
    } else if (p[0] == u'l' && p[1] == u's') {
      ++p;
      const char16_t* s = va_arg(args, const char16_t*);
      put(s ? std::u16string_view(s) : std::u16string_view());
    } else if (*p == u'd' || *p == u'u' || *p == u'x') {
      // Room for the longest 32-bit result, "-2147483648", which takes 11 characters and a
      // terminator.
      char digits[16];
      int v = va_arg(args, int);
      std::snprintf(digits, sizeof digits, *p == u'd' ? "%d" : *p == u'u' ? "%u" : "%x", v);
      put(widen(digits));
    } else {
      --p;  // an unknown conversion is copied as text
      put(u"%");
    }
    if (!*p) break;
  }
  va_end(args);
  if (!fits) {
    out.clear();
    return fail(kErrorTextTooLong);
  }
  out.swap(result);
  return true;
}

bool normalisePath(std::u16string& out, std::string_view path) {
  // Checked first because an absolute path returns below without passing through the bounded
  // format.
  if (path.size() > kMaxPathChars) return fail(kErrorPathTooLong);
  std::u16string wide = widen(path);
  for (char16_t& c : wide)
    if (c == u'\\') c = u'/';
  if (!wide.empty() && wide[0] == u'/') {
    out.swap(wide);
    return true;
  }
  // The base folder is empty in the plug-ins, so this only copies; it stays a
  // format so the bound applies as to every path text.
  static const char kBaseFolder[] = "";
  return formatText16(out, kPathUnits, u"%hs%ls", kBaseFolder, wide.c_str());
}

}  // namespace zym::zcf
