// The "Firmware Selection" dialog of a loaded firmware package: it owns the
// package's extraction and description, offers the hardware versions and
// their software versions, and keeps the engineer's choice for the download.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "support/extraction_folder.h"
#include "support/package_description.h"
#include "support/pkgstore_client.h"

namespace vrsflash {

class TFirmwarePackage : public zym::ui::DialogLogic {
 public:
  enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

  // store must outlive the dialog: the dialog gives its extraction back to it.
  explicit TFirmwarePackage(const zym::PkgStore& store);
  // Gives the list of extracted files back (deleting them) and removes the
  // extraction folder with whatever is left in it.
  ~TFirmwarePackage() override;
  TFirmwarePackage(const TFirmwarePackage&) = delete;
  TFirmwarePackage& operator=(const TFirmwarePackage&) = delete;

  std::string dialogName() const override { return "TFirmwarePackage"; }

  // --- form texts ---
  static constexpr const char* kCaption = "Firmware Selection";
  static constexpr const char* kHwGroupText = "Please select hardware version";
  static constexpr const char* kSwGroupText = "Please select software version";

  // --- state the view shows ---
  const std::vector<std::string>& ComboBoxHwVer() const { return hwEntries_; }
  const std::vector<std::string>& ComboBoxSwVer() const { return swEntries_; }
  int HwIndex() const { return hwIndex_; }
  int SwIndex() const { return swIndex_; }
  int modalResult() const { return modalResult_; }

  // --- events ---
  // Clears the choice and fills both lists, the first entries selected.
  void Show();
  // The engineer picks hardware entry index (-1: none).
  void ComboBoxHwVerChange(int index);
  // The engineer picks software entry index (-1: none).
  void ComboBoxSwVerSelect(int index);
  // True when the dialog closes (with OK).
  bool OkButtonClick();
  void CancelButtonClick();

  // --- package ---
  // Extraction, description and the dialog: 0 a version was chosen, 1 the
  // engineer cancelled, 2 no description among the extracted files, 3 the
  // extraction failed, 4 the description names a member outside the folder.
  int LoadFirmwarePackage(const std::string& packageFile);
  // Reads the description into the lists; a failure shows its message and
  // leaves them empty.
  void LoadPackageInfoXml(const std::string& path);

  const zym::PackageDescription& description() const { return description_; }
  const zym::PackageItem* ChosenItem() const { return chosenItem_; }
  const zym::PackageVersion* ChosenVersion() const { return chosenVersion_; }
  // Extraction folder with its trailing '/', empty when none.
  std::string Folder() const { return folder_ ? folder_->path() : std::string(); }
  // Full path of a member the description names; empty for an empty name
  // (the file then does not exist).
  std::string MemberPath(const std::string& name) const;
  // An option text with the extraction folder in front, as the handlers get it.
  std::string OptionText(const std::string& options) const { return Folder() + options; }

 private:
  void FillSoftware(const zym::PackageItem* item);
  const zym::PackageItem* ItemNamed(const std::string& name) const;
  bool MembersInside() const;

  const zym::PkgStore& store_;
  std::optional<zym::ExtractionFolder> folder_;
  ExtractedFileEntry* extracted_ = nullptr;
  zym::PackageDescription description_;
  const zym::PackageItem* chosenItem_ = nullptr;
  const zym::PackageVersion* chosenVersion_ = nullptr;
  std::vector<std::string> hwEntries_;
  std::vector<std::string> swEntries_;
  int hwIndex_ = -1;
  int swIndex_ = -1;
  int modalResult_ = mrNone;
};

// The Qt view that runs the dialog modally (for zym::ui::showDialog).
zym::ui::ViewRunner firmwarePackageView();

// The file name part of a member name ('\' and '/' both separate).
std::string MemberFileName(const std::string& name);

}  // namespace vrsflash
