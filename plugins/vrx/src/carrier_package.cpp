/*
 * Unpacks a firmware archive, reads the XML description in it into nested lists of hardware,
 * versions and files, and lets the engineer pick one version. The load empties the previous
 * package first, then extracts, parses, shows the dialog and checks the chosen version's files,
 * and only then marks the package as accepted. The dialog and the load work on the same package
 * object. Its selections are plain pointers into the nested lists, so those lists must not change
 * once a selection is made.
 */
#include "carrier_package.h"

#include <pugixml.hpp>

#include "platform/files.h"

namespace zym::vrx {
namespace {

using ui::Buttons;
using ui::Icon;

constexpr const char* kDescriptionName = "PackageInfo.xml";
constexpr const char* kSupportedModuleId = "0x0701";
constexpr size_t kMaxDescriptionBytes = 4 * 1024 * 1024;

void errorBox(const std::string& text) { ui::messageBox("Error", text, Buttons::Ok, Icon::Error); }

std::string attribute(const pugi::xml_node& node, const char* name) { return node.attribute(name).as_string(); }

// A piece of a VERSION text as a decimal number; its low 8 bits count.
std::optional<uint8_t> decimalPiece(std::string_view piece) {
  // A sign is peeled off and the rest is parsed by the same function; a sign with nothing after it
  // is no number. Negative values wrap into the byte, so "-1" gives 255.
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    const bool negative = piece.front() == '-';
    auto rest = decimalPiece(piece.substr(1));
    if (!rest || piece.size() == 1) return std::nullopt;
    return negative ? static_cast<uint8_t>(-*rest) : *rest;
  }
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Larger numbers are cut rather than refused: "300" gives 44.
  return static_cast<uint8_t>(value);
}

// Characters from..to (counted from 1, inclusive) of text; shorter when the
// text ends first.
std::string_view characters(std::string_view text, size_t from, size_t to) {
  if (from > text.size()) return {};
  // substr clamps the length at the end of the text, so a two-character request at the last
  // character returns one.
  return text.substr(from - 1, to - from + 1);
}

std::string fileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CarrierInfoResult ParseCarrierPackageInfo(std::string_view xml,
                                          const std::function<std::optional<std::string>(std::string_view)>& memberPath,
                                          std::vector<PackageItemEntry>& items) {
  // Emptied before parsing, so both failure returns below leave no entries from an earlier
  // description.
  items.clear();
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return CarrierInfoResult::Unreadable;
  const pugi::xml_node root = doc.document_element();
  // Element names are compared exactly, including case.
  if (std::string_view(root.name()) != "FIRMWARE_PACKAGE") return CarrierInfoResult::NoRoot;
  int nameless = 0;
  for (const pugi::xml_node item : root.children("PackageItem")) {
    PackageItemEntry entry;
    entry.hardwareName = attribute(item, "HARDWARE_NAME");
    // The counter advances only for items without a name, so the made-up names run 1, 2, 3
    // whatever named items stand between them.
    if (entry.hardwareName.empty()) entry.hardwareName = "HW no name " + std::to_string(++nameless);
    entry.moduleId = attribute(item, "MODULE_ID");
    for (const pugi::xml_node info : item.children("PackageInformation")) {
      PackageInfoEntry version{attribute(info, "NAME"), attribute(info, "VERSION"), {}};
      for (const pugi::xml_node file : info.children("FirmwareFile")) {
        PackageFileEntry f;
        // A refused path becomes an empty string instead of dropping the entry, so
        // LoadCarrierPackage can still see it and reject the version.
        f.file = memberPath(attribute(file, "FILE")).value_or(std::string());
        f.moduleOptions = attribute(file, "MODULE_OPTIONS");
        version.files.push_back(std::move(f));
      }
      entry.versions.push_back(std::move(version));
    }
    items.push_back(std::move(entry));
  }
  return CarrierInfoResult::Ok;
}

FileKind ClassifyFile(std::string_view options) {
  // The order decides when options hold several words: "CONFIG \BOOT\" is classified as Boot, not
  // Config.
  if (options.find("BOOT") != std::string_view::npos) return FileKind::Boot;
  if (options.find("APPL") != std::string_view::npos) return FileKind::Appl;
  if (options.find("CONFIG") != std::string_view::npos) return FileKind::Config;
  if (options.find("FTP") != std::string_view::npos) return FileKind::Ftp;
  return FileKind::Other;
}

std::optional<std::array<uint8_t, 3>> SplitVersion(std::string_view version) {
  const size_t dot = version.find('.');
  size_t majorEnd;
  if (dot == 1) {
    majorEnd = 1;
  } else if (dot == 2) {
    majorEnd = 2;
  } else {
    // Without a first dot after one or two characters the result is three zeros, not nullopt, so
    // OkButtonClick takes such a version with 0, 0, 0 as the expected one.
    return std::array<uint8_t, 3>{0, 0, 0};
  }
  // One- or two-digit major, then two digits each after a separator.
  const auto major = decimalPiece(characters(version, 1, majorEnd));
  // Pieces are cut by position, not by searching for separators. "1.02.03" has majorEnd 1, so
  // minor is characters 3 to 4 and build 6 to 7, giving 1, 2, 3. "1.2.3" yields "2." as minor and
  // so nullopt.
  const auto minor = decimalPiece(characters(version, majorEnd + 2, majorEnd + 3));
  const auto build = decimalPiece(characters(version, majorEnd + 5, majorEnd + 6));
  if (!major || !minor || !build) return std::nullopt;
  return std::array<uint8_t, 3>{*major, *minor, *build};
}

void CarrierPackage::Clear() {
  // The pointers reset below refer to elements of this list and dangle once it is emptied, so they
  // must go together with it.
  items.clear();
  selectedItem = nullptr;
  selectedVersion = nullptr;
  bootFile = nullptr;
  applFile = nullptr;
  kindCount = {};
  accepted = false;
}

// ---- firmware dialog ----

void TFirmwareSelectForm::FillVersionLists() {
  ComboBoxHwVer.items.clear();
  ComboBoxHwVer.itemIndex = -1;
  for (const auto& item : package_.items) ComboBoxHwVer.items.push_back(item.hardwareName);
  // The first item is selected although the hardware list still shows no entry; OkButtonClick
  // refuses until an index is set there.
  package_.selectedItem = package_.items.empty() ? nullptr : &package_.items.front();
  RefillSoftwareList();
}

void TFirmwareSelectForm::RefillSoftwareList() {
  // Read before the list is rebuilt, so the same position can be kept for another hardware item
  // when it has enough versions. With position 2 and only two versions, the list falls back to
  // entry 0.
  const int remembered = ComboBoxSwVer.itemIndex;
  ComboBoxSwVer.items.clear();
  package_.selectedVersion = nullptr;
  if (const PackageItemEntry* item = package_.selectedItem) {
    for (const auto& v : item->versions) ComboBoxSwVer.items.push_back(v.name);
    // The first version is the selected one, whatever the list shows.
    if (!item->versions.empty()) package_.selectedVersion = &item->versions.front();
  }
  const int count = static_cast<int>(ComboBoxSwVer.items.size());
  if (remembered < count)
    ComboBoxSwVer.itemIndex = remembered;
  else
    ComboBoxSwVer.itemIndex = count > 0 ? 0 : -1;
  notify();
}

void TFirmwareSelectForm::ComboBoxHwVerChange(int index) {
  ComboBoxHwVer.itemIndex = index;
  const std::string text = ComboBoxHwVer.text();
  // An index outside the list gives an empty text, so the old selection stays while the shown
  // index has already changed.
  if (text.size() < 2) return;
  for (const auto& item : package_.items) {
    if (item.hardwareName == text) {
      // The software list belongs to the hardware item, so it is refilled at once and the selected
      // version moves to one of the new item.
      package_.selectedItem = &item;
      RefillSoftwareList();
      return;
    }
  }
}

void TFirmwareSelectForm::ComboBoxSwVerChange(int index) {
  ComboBoxSwVer.itemIndex = index;
  const std::string text = ComboBoxSwVer.text();
  if (text.empty() || !package_.selectedItem) return;
  for (const auto& v : package_.selectedItem->versions) {
    if (v.name == text) {
      package_.selectedVersion = &v;
      return;
    }
  }
}

bool TFirmwareSelectForm::OkButtonClick() {
  auto invalid = [] {
    ui::messageBox("Configuration Error", "Please choose a valid version!", Buttons::Ok, Icon::Error);
    return false;
  };
  const PackageItemEntry* item = package_.selectedItem;
  const PackageInfoEntry* version = package_.selectedVersion;
  if (!item || !version || ComboBoxHwVer.itemIndex < 0 || ComboBoxSwVer.itemIndex < 0) return invalid();
  // The shown entry and the selected pointer can differ, for instance after RefillSoftwareList
  // kept position 1 but selected the first version. Comparing the texts stops a version other than
  // the shown one from being confirmed.
  if (ComboBoxHwVer.text() != item->hardwareName || ComboBoxSwVer.text() != version->name) return invalid();
  const auto split = SplitVersion(version->version);
  if (!split) return invalid();
  // Stored for the download, which compares these three bytes with the version the gateway reports
  // after the transfer.
  package_.expectedVersion = *split;
  ModalResult = mrOk;
  return true;
}

// ---- load ----

int32_t LoadCarrierPackage(const std::string& fileName, FwdlFileInfo* info, PackageExtractor& extractor,
                           CarrierLoad& load, std::vector<std::string>& lines) {
  CarrierPackage& pkg = load.package;
  lines.clear();
  // The dialog keeps a reference to the package inside load, so load must outlive it.
  load.dialog = std::make_unique<TFirmwareSelectForm>(pkg);
  load.fileName = fileName;

  // The previous load's files and folder go first; the references into its
  // lists go with them, so nothing points into a folder that is gone.
  extractor.FreeExtraction();
  pkg.Clear();
  load.folder.reset();

  std::string error;
  load.folder = ExtractionFolder::create(&error);
  if (!load.folder) {
    errorBox("No files extracted from the specified archive!");
    return 1;
  }
  const auto extracted = extractor.Extract(fileName, load.folder->path());
  if (!extracted) {
    errorBox("No files extracted from the specified archive!");
    return 1;
  }
  const std::string* description = nullptr;
  for (const std::string& path : *extracted) {
    if (path.find(kDescriptionName) != std::string::npos) {
      // Points into the extracted list, which therefore has to live until the description has been
      // read.
      description = &path;
      break;
    }
  }
  if (!description) {
    errorBox("Failed to locate the required xml file!");
    return 4;
  }

  // ReadCarrierPackageInfo.
  const ExtractionFolder& folder = *load.folder;
  // A read or parse failure shows its box but does not return here. The items stay empty, so the
  // module id check below ends the load with 4 after a second box.
  if (const auto xml = fs::readFile(*description, kMaxDescriptionBytes); !xml) {
    errorBox("Failed to open the specified xml file! \n" + *description);
  } else {
    switch (ParseCarrierPackageInfo(*xml, [&](std::string_view name) { return folder.memberPath(name); }, pkg.items)) {
      case CarrierInfoResult::Ok: break;
      case CarrierInfoResult::Unreadable: errorBox("Failed to open the specified xml file! \n" + *description); break;
      case CarrierInfoResult::NoRoot:
        errorBox("Error when parsing the xml file!\n No \"FIRMWARE_PACKAGE\" header found.");
        break;
    }
  }

  TFirmwareSelectForm& dialog = *load.dialog;
  dialog.FillVersionLists();
  // The id is compared as text, so another spelling of the same number does not match. The empty
  // test comes first because front() needs an element.
  if (pkg.items.empty() || pkg.items.front().moduleId != kSupportedModuleId) {
    errorBox("The module id is not supported!");
    return 4;
  }

  // Starts as cancel, so anything but a confirmed choice ends the load with 2 and the package
  // unaccepted.
  int result = TFirmwareSelectForm::mrCancel;
  try {
    result = ui::showDialog(dialog, firmwareSelectFormView(), TFirmwareSelectForm::mrCancel);
  } catch (...) {
    load.dialog.reset();
    return 1;
  }
  if (result != TFirmwareSelectForm::mrOk || !pkg.selectedVersion) return 2;

  if (info) {
    info->Crc = -1;
    info->Checksum = -1;
  }
  const PackageInfoEntry& version = *pkg.selectedVersion;
  // The listing starts only after the choice is confirmed; a refusal further down leaves the lines
  // gathered so far.
  lines = {"Version: " + version.version, "", "File List", std::string(29, '=')};
  pkg.kindCount = {};
  pkg.accepted = false;
  pkg.bootFile = nullptr;
  pkg.applFile = nullptr;
  auto refuse = [&] {
    errorBox("The file contents is invalid!");
    return 4;
  };
  for (const PackageFileEntry& f : version.files) {
    // A member that would lie outside the extraction folder makes the whole
    // version unusable: no file of it may reach the gateway.
    if (f.file.empty()) return refuse();
    const FileKind kind = ClassifyFile(f.moduleOptions);
    ++pkg.kindCount[static_cast<size_t>(kind)];
    // The address stays valid because version refers to the stored list, not to a copy.
    if (kind == FileKind::Boot) pkg.bootFile = &f;
    if (kind == FileKind::Appl) pkg.applFile = &f;
    const int boots = pkg.kindCount[static_cast<size_t>(FileKind::Boot)];
    const int appls = pkg.kindCount[static_cast<size_t>(FileKind::Appl)];
    // Tested after each file on the running counts. BOOT, CONFIG, APPL passes with 1/0, 1/0 and
    // 1/1, while a version that starts with a CONFIG file stands at 0/0 and is refused at once.
    if (boots != 1 && appls != 1) return refuse();
    lines.push_back(fileNamePart(f.file));
  }
  // The loop lets a version with only one of the two pass, and an empty file list skips it
  // altogether; both cases end here.
  if (!pkg.bootFile || !pkg.applFile) return refuse();
  // Set last, because CarrierDownload::Step fails for a package without this flag.
  pkg.accepted = true;
  return 0;
}

}  // namespace zym::vrx
