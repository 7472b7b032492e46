/*
 * Unpacks a firmware package into an extraction folder, reads its PackageInfo.xml into plain lists
 * and picks from them the items a device needs. PackageState::load drives this: it binds the
 * pkgstore library, creates the folder, has the cabinet extracted and hands the description to
 * readDescription. PackageState::release undoes it, and load calls it first. chooseItems works on
 * the finished lists and returns pointers into them, so a choice must not be used after the next
 * load or release.
 */
#include "vrxcomport/imp_pkgstore.h"

#include <cstdio>

#include "platform/files.h"
#include "support/package_description.h"
#include "zcf/error.h"
#include "zcf/text.h"
#include "zcf/xml.h"

namespace zym::serialboot {
namespace {

using zcf::xml::Element;

// A required attribute as text: each 16-bit unit gives its low byte, taken
// literally. Missing or over the text limit: false.
bool plainText(const Element& e, const char16_t* name, std::string& out) {
  const zcf::xml::Attribute* a = e.attribute(name);
  if (!a || a->value.size() > kMaxPackageText) return false;
  out = zcf::lowBytes(a->value);
  return true;
}

// A required attribute that names a member of the package: the full path
// below the extraction folder. A name that could reach outside the folder, a
// character that is no byte, or a path over the text limit refuses the
// package rather than naming some other file.
bool memberText(const Element& e, const char16_t* name, const ExtractionFolder& folder, std::string& out) {
  const zcf::xml::Attribute* a = e.attribute(name);
  if (!a) return false;
  // Checked before lowBytes, which would turn U+0141 into 0x41, the letter A.
  for (char16_t c : a->value)
    if (c > 0xFF) return false;
  std::optional<std::string> path = folder.memberPath(zcf::lowBytes(a->value));
  if (!path || path->size() > kMaxPackageText) return false;
  out = std::move(*path);
  return true;
}

// A missing list is accepted and adds nothing, but an entry without its id or name fails the read.
bool readNames(const Element& package, const char16_t* listName, const char16_t* itemName,
               const char16_t* idAttr, const char16_t* nameAttr, std::vector<NameItem>& into) {
  const Element* list = package.find(listName);
  if (!list) return true;
  size_t index = 0;
  while (const Element* e = list->nextChild(index, itemName)) {
    NameItem item;
    if (!plainText(*e, idAttr, item.id) || !plainText(*e, nameAttr, item.name)) return false;
    into.push_back(std::move(item));
  }
  return true;
}

}  // namespace

// Loads the library and looks up its functions. Six are required, and one missing name makes the
// result empty.
std::optional<PkgStoreLibrary> PkgStoreLibrary::bind(std::string_view nameOrPath, std::string* error) {
  auto lib = dynlib::Library::load(nameOrPath, error);
  if (!lib) return std::nullopt;
  PkgStoreLibrary b;
  bool complete = true;
  auto need = [&](const char* name, auto& fn) {
    // Once complete is false, later lookups get a null error pointer, so the message stays that of
    // the first missing function.
    fn = lib->function<std::remove_reference_t<decltype(fn)>>(name, complete ? error : nullptr);
    if (!fn) complete = false;
  };
  need(PKGSTORE_OPEN_XML_DATABASE, b.openXmlDatabase);
  need(PKGSTORE_CLOSE_XML_DATABASE, b.closeXmlDatabase);
  need(PKGSTORE_IMPORT_FIRMWARE_PACKAGE, b.importFirmwarePackage);
  need(PKGSTORE_FETCH_FEASIBLE_FIRMWARE, b.fetchFeasibleFirmware);
  need(PKGSTORE_EXTRACT_CAB_ARCHIVE, b.extractCabArchive);
  need(PKGSTORE_FREE_EXTRACTED_CAB_ARCHIVE_LIST, b.freeExtractedCabArchiveList);
  // Optional, so it bypasses need: a library without it still binds, and the pointer must be
  // tested before use.
  b.freeFeasibleFwList = lib->function<FreeFeasibleFwListFn>(PKGSTORE_FREE_FEASIBLE_FW_LIST);
  if (!complete) return std::nullopt;  // the library is freed with lib
  // The function pointers are good only while the library stays loaded, so the object that holds
  // them also takes over the library.
  b.library_ = std::move(*lib);
  return b;
}

// Walks the items, their versions and the files of each version. False can leave the entries read
// so far in lists, so a caller must go by the result.
bool readDescription(const std::string& xmlPath, const ExtractionFolder& folder, PackageLists& lists) {
  try {
    zcf::xml::Document doc;
    if (!doc.load(xmlPath)) return false;
    const Element* package = doc.root()->find(u"FIRMWARE_PACKAGE");
    if (!package) return false;
    int unnamed = 1;
    size_t i = 0;
    while (const Element* e = package->nextChild(i, u"PackageItem")) {
      PackageItem item;
      if (!plainText(*e, u"HARDWARE_NAME", item.hardwareName)) return false;
      // Two nameless items become "HW no name 1" and "HW no name 2"; a named item between them
      // uses up no number.
      if (item.hardwareName.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "HW no name %d", unnamed++);
        item.hardwareName = name;
      }
      if (!plainText(*e, u"MODULE_ID", item.moduleId) || !plainText(*e, u"NETWORK_ID", item.networkId) ||
          !plainText(*e, u"HARDWARE_FUNC_ID", item.hardwareFuncId))
        return false;
      // Stored first and then filled through kept. The reference stays valid because nothing else
      // is added to lists.items until the inner loops have ended; the versions below follow the
      // same pattern.
      lists.items.push_back(std::move(item));
      PackageItem& kept = lists.items.back();
      size_t j = 0;
      while (const Element* v = e->nextChild(j, u"PackageInformation")) {
        PackageVersion version;
        if (!plainText(*v, u"NAME", version.name) || !plainText(*v, u"VERSION", version.version) ||
            !plainText(*v, u"RELEASE_DATE", version.releaseDate))
          return false;
        kept.versions.push_back(std::move(version));
        PackageVersion& keptVersion = kept.versions.back();
        size_t k = 0;
        while (const Element* f = v->nextChild(k, u"FirmwareFile")) {
          PackageFile file;
          if (!memberText(*f, u"FILE", folder, file.file) || !memberText(*f, u"MODULE_DLL", folder, file.moduleDll) ||
              !plainText(*f, u"MODULE_OPTIONS", file.moduleOptions) ||
              !memberText(*f, u"FILE_DLL", folder, file.fileDll) ||
              !plainText(*f, u"FILE_OPTIONS", file.fileOptions))
            return false;
          keptVersion.files.push_back(std::move(file));
        }
      }
    }
    return readNames(*package, u"NETWORK_ID_DESCRIPTION", u"NetworkIdItem", u"NETWORK_ID", u"NETWORK_NAME",
                     lists.networkNames) &&
           readNames(*package, u"MODULE_ID_DESCRIPTION", u"ModuleIdItem", u"MODULE_ID", u"MODULE_NAME",
                     lists.moduleNames);
  } catch (const std::bad_alloc&) {
    return zcf::fail(zcf::kErrorMemory);
  }
}

// A failure on the way leaves what was already acquired in the members, where the next release
// finds it.
bool PackageState::load(const std::string& packageFile) {
  release();
  try {
    std::string error;
    pkgstore_ = PkgStoreLibrary::bind(pkgstoreLibrary_, &error);
    if (!pkgstore_) {
      debug::output("serial-boot: " + error);
      return false;
    }
    folder_ = ExtractionFolder::create(&error);
    if (!folder_) {
      debug::output("serial-boot: " + error);
      return false;
    }
    extracted_ = pkgstore_->extractCabArchive(packageFile.c_str(), folder_->path().c_str());
    if (!extracted_) return false;
    bool described = false;
    // The list is a ring: the walk starts after the head and ends on coming back to it, so an
    // empty list leaves described false.
    for (ExtractedFileEntry* e = extracted_->next; e != extracted_ && !described; e = e->next)
      described = e->path && std::string_view(e->path).find("PackageInfo.xml") != std::string_view::npos;
    // Found anywhere in the list, but read from the top of the folder only.
    if (!described) return false;
    // The name is appended without a separator, so the folder's path must already end in one.
    loaded_ = readDescription(folder_->path() + "PackageInfo.xml", *folder_, lists_);
    return loaded_;
  } catch (const std::bad_alloc&) {
    return zcf::fail(zcf::kErrorMemory);
  }
}

void PackageState::release() {
  lists_ = PackageLists{};
  loaded_ = false;
  // The list is freed through the library that built it, so this must come before pkgstore_ is
  // reset.
  if (extracted_ && pkgstore_) pkgstore_->freeExtractedCabArchiveList(&extracted_, 1);
  extracted_ = nullptr;
  pkgstore_.reset();
  // Removes the folder with whatever the cabinet's sub-folders left in it.
  folder_.reset();
}

std::optional<uint32_t> idNumber(const std::string& text) {
  return zym::CNumberInField(text, 0xFFFFFFFF);
}

// The target must match the device in its three ids; the loader is an item with module id 257. The
// target test comes first, so an item that fits the device in full is not taken as loader, even
// with id 257. Either pointer can stay null.
ItemChoice chooseItems(const PackageLists& lists, uint32_t moduleType, uint32_t networkType, uint32_t hwFuncId) {
  ItemChoice choice;
  for (const PackageItem& item : lists.items) {
    // An id that does not fit never equals a device's id.
    const std::optional<uint32_t> module = idNumber(item.moduleId);
    // An empty optional compares unequal to a number, so an id without a value fails these tests
    // by itself.
    if (module == moduleType && idNumber(item.networkId) == networkType &&
        idNumber(item.hardwareFuncId) == hwFuncId) {
      choice.target = &item;  // a later fitting item wins
    } else if (module == 257 && !choice.loader) {
      // The first loader is kept. Its text joins the ids as the package writes them: "4" and
      // "0x10" give "4 0x10".
      choice.loader = &item;
      choice.loaderText = item.networkId + " " + item.hardwareFuncId;
    }
  }
  return choice;
}

}  // namespace zym::serialboot
