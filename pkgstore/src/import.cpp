/*
 * Moves the descriptions of a cabinet into the database by way of files on disk: extractCabinet
 * writes the members, readDescription turns a description into records and names, and the database
 * takes them. A description that fails lowers the result, but the loop goes on with the next one.
 * The unpacked files are removed on the normal way out and when an exception passes.
 */
#include "import.h"

#include <unistd.h>

#include "platform/files.h"

namespace zym::pkgstore {

namespace {

// A description larger than this is not a package description.
constexpr std::size_t kMaxDescriptionBytes = 16u << 20;

}  // namespace

std::string_view extensionOf(std::string_view path) {
  const std::string_view name = fileNameOf(path);
  const std::size_t dot = name.rfind('.');
  // The dot stays and case is kept, so "INFO.XML" gives ".XML", which importPackage skips.
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool importPackage(PackageDatabase& db, const CabinetSource& cabinet, const std::string& cabinetName,
                   const std::string& folder, const std::function<void()>& pump) {
  const ExtractResult extracted = extractCabinet(cabinet, folder);
  if (extracted.status != ExtractStatus::Ok) debug::output("pkgstore import: " + extracted.error);
  if (extracted.status == ExtractStatus::Refused) {
    undoExtraction(extracted);
    return false;
  }
  // A damaged cabinet still gives what was unpacked before the damage.
  bool result = extracted.status == ExtractStatus::Ok;
  // Kept apart from result, which stays true when a cabinet unpacks completely but holds no ".xml"
  // member.
  bool anyLoaded = false;
  const std::string packageName(fileNameOf(cabinetName));
  try {
    for (const std::string& file : extracted.files) {
      if (extensionOf(file) != ".xml") continue;
      auto text = fs::readFile(file, kMaxDescriptionBytes);
      std::optional<Description> description;
      // pump runs while the text is being read, before any of its records are merged.
      if (text) description = readDescription(*text, packageName, pump);
      if (!description) {
        debug::output("pkgstore import: the description " + file + (text ? " is not well-formed XML" : " cannot be read"));
        result = false;
        continue;
      }
      anyLoaded = true;
      for (const VersionRecord& record : description->versions) {
        if (!db.merge(record)) {
          debug::output("pkgstore import: the database " + db.path() + " has no FIRMWARE element");
          result = false;
        }
      }
      for (const NameEntry& entry : description->moduleNames) db.applyModuleName(entry);
      for (const NameEntry& entry : description->networkNames) db.applyNetworkName(entry);
      db.save();
    }
  } catch (...) {
    // The exception would skip the removal below, so it is done here before the exception goes on.
    for (const std::string& file : extracted.files) unlink(file.c_str());
    throw;
  }
  // The unpacked files go again; the folders made for them stay.
  for (const std::string& file : extracted.files) unlink(file.c_str());
  if (!anyLoaded) debug::output("pkgstore import: " + cabinetName + " holds no description that could be read");
  return result && anyLoaded;
}

}  // namespace zym::pkgstore
