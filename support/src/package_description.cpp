/*
 * Turns the XML description of a firmware package into plain lists and converts the id texts found
 * in it to numbers. The file is read up to a size limit, parsed into a document tree and copied
 * out item by item, version by version and file by file, keeping document order. The number
 * readers are separate from the parsing: attributes stay text until a caller converts them.
 */
#include "support/package_description.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/lines.h"

namespace zym {
namespace {

// A description is a few kilobytes; anything far larger is no description
// and is not read whole.
constexpr std::size_t kMaxDescriptionBytes = 4u << 20;

std::string attribute(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

}  // namespace

DescriptionResult ParsePackageDescription(std::string_view xml, PackageDescription& out) {
  out = PackageDescription{};
  pugi::xml_document doc;
  // No DOCTYPE processing: pugixml never reads anything outside the buffer.
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return DescriptionResult::Unreadable;
  const pugi::xml_node root = doc.child("FIRMWARE_PACKAGE");
  if (!root) return DescriptionResult::NoRoot;

  // Filled apart from out and moved there only at the end.
  PackageDescription d;
  int nameless = 0;
  for (const pugi::xml_node item : root.children("PackageItem")) {
    PackageItem it;
    it.HardwareName = attribute(item, "HARDWARE_NAME");
    if (it.HardwareName.empty()) {
      char name[32];
      // The counter moves only for items without a name, so a nameless item after two named ones
      // is still "HW no name 1".
      std::snprintf(name, sizeof name, "HW no name %d", ++nameless);
      it.HardwareName = name;
    }
    it.ModuleId = attribute(item, "MODULE_ID");
    it.NetworkId = attribute(item, "NETWORK_ID");
    it.HardwareFuncId = attribute(item, "HARDWARE_FUNC_ID");
    for (const pugi::xml_node info : item.children("PackageInformation")) {
      PackageVersion v;
      v.Name = attribute(info, "NAME");
      v.Version = attribute(info, "VERSION");
      v.ReleaseDate = attribute(info, "RELEASE_DATE");
      for (const pugi::xml_node file : info.children("FirmwareFile")) {
        PackageFirmwareFile f;
        f.File = attribute(file, "FILE");
        f.ModuleDll = attribute(file, "MODULE_DLL");
        f.ModuleOptions = attribute(file, "MODULE_OPTIONS");
        f.FileDll = attribute(file, "FILE_DLL");
        f.FileOptions = attribute(file, "FILE_OPTIONS");
        v.Files.push_back(std::move(f));
      }
      it.Versions.push_back(std::move(v));
    }
    d.Items.push_back(std::move(it));
  }
  // A missing section gives a null node, whose children are an empty range, so the list just stays
  // empty.
  for (const pugi::xml_node n : root.child("NETWORK_ID_DESCRIPTION").children("NetworkIdItem"))
    d.NetworkNames.push_back({attribute(n, "NETWORK_NAME"), attribute(n, "NETWORK_ID")});
  for (const pugi::xml_node n : root.child("MODULE_ID_DESCRIPTION").children("ModuleIdItem"))
    d.ModuleNames.push_back({attribute(n, "MODULE_NAME"), attribute(n, "MODULE_ID")});
  out = std::move(d);
  return DescriptionResult::Ok;
}

DescriptionResult ReadPackageDescription(const std::string& path, PackageDescription& out) {
  out = PackageDescription{};
  // ReadFileText cuts long files silently; asking for one byte above the limit lets the next line
  // tell a file that is too large from one of exactly the limit.
  auto text = ReadFileText(path, kMaxDescriptionBytes + 1);
  if (!text || text->size() > kMaxDescriptionBytes) return DescriptionResult::Unreadable;
  return ParsePackageDescription(*text, out);
}

long long CNumberValue(std::string_view text) {
  // strtoll needs a terminating zero, which a view does not promise, hence the copy.
  const std::string s(text);
  errno = 0;
  // Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8 and "12ab" gives 12.
  return std::strtoll(s.c_str(), nullptr, 0);
}

std::optional<std::uint32_t> CNumberInField(std::string_view text, std::uint32_t max) {
  // strtoll saturates beyond its range, which lands above any 32-bit max.
  const long long value = CNumberValue(text);
  // With max 0xFFFF, "0x10005" is refused here, where a plain cast to 16 bits would have made it
  // 5.
  if (value < 0 || value > static_cast<long long>(max)) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<long long> WholeNumberValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // Steps over either sign, but only '-' sets negative.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digit after it, such as "-", "$" or "0x", is no number, and neither
  // is empty text.
  if (i >= text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Cannot overflow: value is at most 0xFFFFFFFF before each step, and sixteen times that fits
    // easily in 64 bits.
    value = value * base + digit;
    // Hexadecimal digits may fill all 32 bits; decimal must stay in range.
    if (value > 0xFFFFFFFFll) return std::nullopt;
  }
  // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
  if (base == 10 && value > (negative ? 0x80000000ll : 0x7FFFFFFFll)) return std::nullopt;
  // So "0xFFFFFFFF" gives -1, while "0x7FFFFFFF" stays 2147483647.
  if (base == 16 && !negative && value > 0x7FFFFFFFll) value -= 0x100000000ll;  // all 32 bits, as a signed value
  return negative ? -value : value;
}

// A max beyond the end of text gives the whole text.
std::string CutText(std::string_view text, std::size_t max) { return std::string(text.substr(0, max)); }

}  // namespace zym
