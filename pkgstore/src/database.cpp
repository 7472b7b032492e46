/*
 * Keeps the package database as an XML document in memory, with packages, their versions and
 * firmware files under a FIRMWARE root next to tables of module and network names. open loads the
 * file, creating it if missing; merge and the apply methods change only the document, and nothing
 * reaches the disk until save is called. fetch walks the document, adds names from the tables and
 * returns the matching versions, newest first. Writing compares ids as exact text, while fetch
 * compares them as 16-bit numbers through convertIdText.
 */
#include "database.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/files.h"

namespace zym::pkgstore {

namespace {

void setAttribute(pugi::xml_node node, const char* name, const std::string& value) {
  pugi::xml_attribute a = node.attribute(name);
  // Reuses an attribute that is there, so setting it twice does not produce a duplicate.
  if (!a) a = node.append_attribute(name);
  a.set_value(value.c_str());
}

bool attributeIs(pugi::xml_node node, const char* name, const std::string& value) {
  // pugixml gives "" for a missing attribute, so an absent attribute and an empty one both match
  // an empty value.
  return value == node.attribute(name).value();
}

std::string documentText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Reads decimal, "$" hexadecimal or "0x" hexadecimal text with optional leading spaces and a sign:
// "$1F" and "0x1F" both give 31. Returns -1 for empty, malformed or too large text, which cannot
// be told apart from a real "-1" or "$FFFFFFFF".
std::int32_t convertIdText(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  bool hex = false;
  if (at < text.size() && text[at] == '$') {
    hex = true;
    ++at;
  } else if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    hex = true;
    at += 2;
  }
  // Catches empty text as well as a sign or prefix with no digits after it.
  if (at == text.size()) return -1;
  std::uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = hex ? hexDigit(text[at]) : (std::isdigit(static_cast<unsigned char>(text[at])) ? text[at] - '0' : -1);
    if (digit < 0) return -1;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so value stays within 32 bits before the next multiplication and
    // the 64-bit sum cannot overflow, however long the text is.
    if (value > 0xFFFFFFFFull) return -1;
  }
  // Decimal text must fit a signed 32-bit number; hexadecimal may use all 32 bits.
  if (!hex && value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return -1;
  const auto bits = static_cast<std::uint32_t>(value);
  // Negating in unsigned arithmetic avoids signed overflow for -2147483648: 0 minus 0x80000000 is
  // again 0x80000000, the bit pattern of that number.
  return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

std::uint64_t releaseDateKey(std::string_view date) {
  auto part = [&](std::size_t at, std::size_t length) -> std::uint64_t {
    if (at >= date.size()) return 0;
    // A part beyond the end of the text counts as 0, so "2024" sorts before "2024-01-01". A part
    // that is not a number turns from -1 into 65535. The cut to 16 bits keeps each part inside its
    // own field of the key.
    return static_cast<std::uint16_t>(convertIdText(date.substr(at, length)));
  };
  // Year, month and day sit in separate 16-bit fields, so comparing keys compares dates:
  // "2024-05-17" gives 2024, 5 and 17 from the highest field down. The characters at positions 4
  // and 7 are skipped, so any separator will do.
  return part(0, 4) << 32 | part(5, 2) << 16 | part(8, 2);
}

std::unique_ptr<PackageDatabase> PackageDatabase::open(const std::string& path) {
  std::unique_ptr<PackageDatabase> db(new PackageDatabase(path));
  if (!fs::fileExists(path)) {
    pugi::xml_document fresh;
    fresh.append_child("FIRMWARE");
    // The result is not checked here because the read that follows fails if the file could not be
    // written, and open then returns nullptr.
    fs::writeFileAtomic(path, documentText(fresh));
  }
  auto text = fs::readFile(path);
  if (!text) return nullptr;
  if (!db->doc_.load_buffer(text->data(), text->size(), pugi::parse_default, pugi::encoding_auto)) return nullptr;
  return db;
}

std::string PackageDatabase::text() const { return documentText(doc_); }

bool PackageDatabase::save() const { return fs::writeFileAtomic(path_, text()); }

// Adds one version under the package with the same three ids, replacing an entry with the same
// version text. Returns false, with nothing changed, if the document has no FIRMWARE root.
bool PackageDatabase::merge(const VersionRecord& record) {
  pugi::xml_node firmware = doc_.child("FIRMWARE");
  if (!firmware) return false;
  pugi::xml_node item, lastItem;
  for (pugi::xml_node candidate : firmware.children("PackageItem")) {
    // Goes on after a match is found, but lastItem matters only when there is none: a new package
    // is then placed right after the existing ones.
    lastItem = candidate;
    if (!item && attributeIs(candidate, "MODULE_ID", record.MODULE_ID) &&
        attributeIs(candidate, "NETWORK_ID", record.NETWORK_ID) &&
        attributeIs(candidate, "HARDWARE_FUNC_ID", record.HARDWARE_FUNC_ID))
      item = candidate;
  }
  if (!item) {
    item = lastItem ? firmware.insert_child_after("PackageItem", lastItem) : firmware.append_child("PackageItem");
    setAttribute(item, "MODULE_ID", record.MODULE_ID);
    setAttribute(item, "NETWORK_ID", record.NETWORK_ID);
    setAttribute(item, "HARDWARE_FUNC_ID", record.HARDWARE_FUNC_ID);
  }
  for (pugi::xml_node v = item.child("VersionItem"); v;) {
    // The next sibling has to be fetched first, because removing v makes its links unusable.
    pugi::xml_node next = v.next_sibling("VersionItem");
    // All entries with this version text go, so a version merged again appears once, at the end,
    // with its old firmware list gone.
    if (attributeIs(v, "PACKAGE_VERSION", record.VERSION)) item.remove_child(v);
    v = next;
  }
  pugi::xml_node lastVersion;
  for (pugi::xml_node v : item.children("VersionItem")) lastVersion = v;
  pugi::xml_node version =
      lastVersion ? item.insert_child_after("VersionItem", lastVersion) : item.append_child("VersionItem");
  setAttribute(version, "PACKAGE_VERSION", record.VERSION);
  setAttribute(version, "PACKAGE", record.PACKAGE);
  setAttribute(version, "PACKAGE_NAME", record.NAME);
  setAttribute(version, "PACKAGE_RELEASE_DATE", record.RELEASE_DATE);
  setAttribute(version, "PACKAGE_RELEASE_NOTE", record.RELEASE_NOTE);
  for (const FirmwareFileRecord& f : record.files) {
    pugi::xml_node file = version.append_child("FirmwareItem");
    setAttribute(file, "FILE_NAME", f.FILE);
    setAttribute(file, "MODULE_DLL", f.MODULE_DLL);
    setAttribute(file, "MODULE_OPTIONS", f.MODULE_OPTIONS);
    setAttribute(file, "FILE_DLL", f.FILE_DLL);
    setAttribute(file, "FILE_OPTIONS", f.FILE_OPTIONS);
  }
  return true;
}

// Sets the name for one id in the table given by the four element and attribute names. The table
// is created in front of the other content if missing, and a new id goes after the last entry.
void PackageDatabase::applyName(const NameEntry& entry, const char* descriptionName, const char* itemName,
                                const char* idName, const char* nameName) {
  pugi::xml_node firmware = doc_.child("FIRMWARE");
  if (!firmware) return;
  pugi::xml_node description = firmware.child(descriptionName);
  if (!description) description = firmware.prepend_child(descriptionName);
  pugi::xml_node last;
  for (pugi::xml_node item : description.children(itemName)) {
    if (attributeIs(item, idName, entry.id)) {
      if (!attributeIs(item, nameName, entry.name)) {
        setAttribute(item, idName, entry.id);
        setAttribute(item, nameName, entry.name);
      }
      // Stops at the first entry with this id; nameFor also takes the first, so the name set here
      // is the one fetch shows.
      return;
    }
    last = item;
  }
  pugi::xml_node item = last ? description.insert_child_after(itemName, last) : description.append_child(itemName);
  setAttribute(item, idName, entry.id);
  setAttribute(item, nameName, entry.name);
}

void PackageDatabase::applyModuleName(const NameEntry& entry) {
  applyName(entry, "MODULE_ID_DESCRIPTION", "ModuleIdItem", "MODULE_ID", "MODULE_NAME");
}

void PackageDatabase::applyNetworkName(const NameEntry& entry) {
  applyName(entry, "NETWORK_ID_DESCRIPTION", "NetworkIdItem", "NETWORK_ID", "NETWORK_NAME");
}

std::string PackageDatabase::nameFor(const char* descriptionName, const char* itemName, const char* idName,
                                     const char* nameName, std::string_view id) const {
  // A missing root or table gives empty pugixml nodes, so the loop simply does not run and the
  // name comes back empty.
  for (pugi::xml_node item : doc_.child("FIRMWARE").child(descriptionName).children(itemName)) {
    if (id == item.attribute(idName).value()) return item.attribute(nameName).value();
  }
  return {};
}

std::vector<FoundVersion> PackageDatabase::fetch(std::int16_t moduleId, std::int16_t networkId,
                                                 std::int16_t hardwareFuncId) const {
  std::vector<FoundVersion> result;
  std::vector<std::uint64_t> keys;  // release date of each version, in document order
  const pugi::xml_node firmware = doc_.child("FIRMWARE");
  auto fits = [](std::int16_t wanted, const char* text) {
    // -1 means any id. Otherwise both sides are compared as 16 bits, so "0x8001" matches the
    // wanted value -32767. Unreadable text becomes 0xFFFF, which no wanted value other than -1
    // has, so such packages appear only when any id is accepted.
    return wanted == -1 || static_cast<std::uint16_t>(convertIdText(text)) == static_cast<std::uint16_t>(wanted);
  };
  for (pugi::xml_node item : firmware.children("PackageItem")) {
    if (!fits(moduleId, item.attribute("MODULE_ID").value()) || !fits(networkId, item.attribute("NETWORK_ID").value()) ||
        !fits(hardwareFuncId, item.attribute("HARDWARE_FUNC_ID").value()))
      continue;
    const std::string module = item.attribute("MODULE_ID").value();
    const std::string network = item.attribute("NETWORK_ID").value();
    // The name is looked up by the id's text as stored, so a table entry written "16" does not
    // name a package stored as "0x10", although fetch treats both as the same number.
    const std::string moduleName = nameFor("MODULE_ID_DESCRIPTION", "ModuleIdItem", "MODULE_ID", "MODULE_NAME", module);
    const std::string networkName =
        nameFor("NETWORK_ID_DESCRIPTION", "NetworkIdItem", "NETWORK_ID", "NETWORK_NAME", network);
    for (pugi::xml_node v : item.children("VersionItem")) {
      FoundVersion found;
      found.PACKAGE = v.attribute("PACKAGE").value();
      found.PACKAGE_NAME = v.attribute("PACKAGE_NAME").value();
      found.PACKAGE_VERSION = v.attribute("PACKAGE_VERSION").value();
      found.PACKAGE_RELEASE_DATE = v.attribute("PACKAGE_RELEASE_DATE").value();
      found.PACKAGE_RELEASE_NOTE = v.attribute("PACKAGE_RELEASE_NOTE").value();
      found.MODULE_ID = module;
      found.NETWORK_ID = network;
      found.HARDWARE_FUNC_ID = item.attribute("HARDWARE_FUNC_ID").value();
      found.MODULE_NAME = moduleName;
      found.NETWORK_NAME = networkName;
      for (pugi::xml_node f : v.children("FirmwareItem")) {
        found.files.push_back(FirmwareFileRecord{f.attribute("FILE_NAME").value(), f.attribute("MODULE_DLL").value(),
                                                 f.attribute("MODULE_OPTIONS").value(),
                                                 f.attribute("FILE_DLL").value(), f.attribute("FILE_OPTIONS").value()});
      }
      // Pushed together with the version, so keys[i] belongs to result[i]; the sort below relies
      // on that.
      keys.push_back(releaseDateKey(found.PACKAGE_RELEASE_DATE));
      result.push_back(std::move(found));
    }
  }
  // Newest first; each version goes before the first one already placed that
  // is not newer, so of equal dates the one read later comes first.
  std::vector<std::size_t> order(result.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions instead of the records, with the position deciding between equal dates, so the
  // order does not depend on std::sort being stable. Keys 5, 7, 5 give the order 1, 2, 0.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return keys[a] != keys[b] ? keys[a] > keys[b] : a > b;
  });
  std::vector<FoundVersion> sorted;
  sorted.reserve(result.size());
  // Each position occurs once in order, so no record is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(result[i]));
  return sorted;
}

}  // namespace zym::pkgstore
