// The firmware package of an X-family gateway's carrier board: the lists read
// from its description, the engineer's choice of hardware and software
// version in the firmware dialog, and what the download takes from it (the
// BOOT and APPL files, the CONFIG files, the expected version).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"
#include "support/extraction_folder.h"
#include "zym/fwdl.h"

namespace zym::vrx {

struct PackageFileEntry {
  std::string file;           // full path in the extraction folder
  std::string moduleOptions;  // MODULE_OPTIONS as written
};

struct PackageInfoEntry {
  std::string name;     // NAME, shown in the software list
  std::string version;  // VERSION, gives the expected version
  std::vector<PackageFileEntry> files;
};

struct PackageItemEntry {
  std::string hardwareName;  // HARDWARE_NAME, or "HW no name N"
  std::string moduleId;      // MODULE_ID as text
  std::vector<PackageInfoEntry> versions;
};

enum class CarrierInfoResult { Ok, Unreadable, NoRoot };

// Reads a description held in memory into items. Each FILE is placed in
// folder through memberPath; a FILE that would lie outside the folder leaves
// the entry's file empty (the load refuses such a version). items is left
// empty on a failure.
CarrierInfoResult ParseCarrierPackageInfo(std::string_view xml,
                                          const std::function<std::optional<std::string>(std::string_view)>& memberPath,
                                          std::vector<PackageItemEntry>& items);

// The kinds of a file by its module options: first match of "BOOT", "APPL",
// "CONFIG", "FTP" (case-sensitive), else Other.
enum class FileKind { Boot, Appl, Config, Ftp, Other };
FileKind ClassifyFile(std::string_view moduleOptions);

// major, minor, build from a VERSION text; nullopt when a piece is no number.
std::optional<std::array<uint8_t, 3>> SplitVersion(std::string_view version);

// The package of the last carrier-board load and the choice made in it.
struct CarrierPackage {
  std::vector<PackageItemEntry> items;
  const PackageItemEntry* selectedItem = nullptr;
  const PackageInfoEntry* selectedVersion = nullptr;
  const PackageFileEntry* bootFile = nullptr;
  const PackageFileEntry* applFile = nullptr;
  std::array<uint8_t, 3> expectedVersion{};
  // Counters of the file kinds of the chosen version (BOOT, APPL, CONFIG, FTP, other).
  std::array<int, 5> kindCount{};
  // Set only by a load that passed every check: a refused package never
  // reaches the gateway, whatever references it left.
  bool accepted = false;

  // Everything of a load given up: lists, selections, references.
  void Clear();
};

// The firmware dialog: hardware and software version of the package.
class TFirmwareSelectForm : public ui::DialogLogic {
 public:
  enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
  static constexpr int kClientWidth = 177;
  static constexpr int kClientHeight = 161;

  explicit TFirmwareSelectForm(CarrierPackage& package) : package_(package) {}
  std::string dialogName() const override { return "TFirmwareSelectForm"; }

  struct ComboBox {
    std::vector<std::string> items;
    int itemIndex = -1;
    std::string text() const {
      return itemIndex >= 0 && itemIndex < static_cast<int>(items.size()) ? items[itemIndex] : std::string();
    }
  };
  ComboBox ComboBoxHwVer;
  ComboBox ComboBoxSwVer;
  int ModalResult = mrNone;
  // Called after the logic changed the lists (the view refreshes).
  std::function<void()> changed;

  void FillVersionLists();
  // The engineer chose entry index of a list.
  void ComboBoxHwVerChange(int index);
  void ComboBoxSwVerChange(int index);
  // True (modal result OK) when the choice is valid; else a box was shown.
  bool OkButtonClick();
  void CancelButtonClick() { ModalResult = mrCancel; }

 private:
  void RefillSoftwareList();
  void notify() {
    if (changed) changed();
  }
  CarrierPackage& package_;
};

// The Qt view of the firmware dialog.
ui::ViewRunner firmwareSelectFormView();

// What a carrier-board load extracts with: the package database's
// extraction, or a fake in tests. The list names the files written.
class PackageExtractor {
 public:
  virtual ~PackageExtractor() = default;
  // nullopt when nothing was extracted.
  virtual std::optional<std::vector<std::string>> Extract(const std::string& cabinet,
                                                          const std::string& folder) = 0;
  // Gives the list of the last extraction back, deleting its files.
  virtual void FreeExtraction() = 0;
};

// The state of carrier-board loads: the extraction folder of the last load
// and its package.
struct CarrierLoad {
  std::string fileName;
  std::optional<ExtractionFolder> folder;
  CarrierPackage package;
  std::unique_ptr<TFirmwareSelectForm> dialog;
};

// FWDL_LoadFirmwareFile of the carrier board for one file: 0 loaded, 1
// nothing extracted or the dialog failed, 2 cancelled, 4 refused. lines
// receives the listing (cleared first).
int32_t LoadCarrierPackage(const std::string& fileName, FwdlFileInfo* info, PackageExtractor& extractor,
                           CarrierLoad& load, std::vector<std::string>& lines);

}  // namespace zym::vrx
