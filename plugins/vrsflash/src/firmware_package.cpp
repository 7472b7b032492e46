/*
 * Unpacks a firmware package into a folder of its own, reads its description and lets the engineer
 * pick a hardware and a software version. LoadFirmwarePackage runs the whole path: extraction,
 * description, check of the member names, Show, then the modal view. The view's events only move
 * hwIndex_ and swIndex_; OkButtonClick turns the two indexes into chosenItem_ and chosenVersion_.
 * Both point into description_, so they hold only while it stays unchanged.
 */
#include "firmware_package.h"

#include <algorithm>

#include "platform/files.h"

namespace vrsflash {
namespace {

void errorDialog(const std::string& text) {
  zym::ui::messageBox("Error", text, zym::ui::Buttons::Ok, zym::ui::Icon::Error);
}

}  // namespace

std::string MemberFileName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

TFirmwarePackage::TFirmwarePackage(const zym::PkgStore& store) : store_(store) {}

TFirmwarePackage::~TFirmwarePackage() {
  store_.FreeExtraction(extracted_);
  if (folder_) folder_->remove();
}

// A name that the folder rejects gives the same empty string as an empty name, so a caller can't
// tell the two apart.
std::string TFirmwarePackage::MemberPath(const std::string& name) const {
  if (!folder_ || name.empty()) return {};
  return folder_->memberPath(name).value_or(std::string());
}

// Needs an extraction folder, as folder_ is used without a test. Empty names pass, because a
// version need not name all three files; the first non-empty name that memberPath rejects ends the
// check.
bool TFirmwarePackage::MembersInside() const {
  for (const auto& item : description_.Items)
    for (const auto& version : item.Versions)
      for (const auto& f : version.Files)
        for (const std::string* name : {&f.File, &f.ModuleDll, &f.FileDll})
          if (!name->empty() && !folder_->memberPath(*name)) return false;
  return true;
}

int TFirmwarePackage::LoadFirmwarePackage(const std::string& packageFile) {
  store_.FreeExtraction(extracted_);
  folder_.reset();
  std::string error;
  folder_ = zym::ExtractionFolder::create(&error);
  if (!folder_) {
    zym::debug::output("vrsflash: " + error);
    return 3;
  }
  extracted_ = store_.Extract(packageFile, folder_->path());
  if (!extracted_) return 3;
  std::string descriptionPath;
  // The name may stand anywhere in the path, and the first path that contains it wins.
  for (const std::string& path : zym::PkgStore::Paths(extracted_)) {
    if (path.find(zym::kPackageDescriptionName) != std::string::npos) {
      descriptionPath = path;
      break;
    }
  }
  if (descriptionPath.empty()) return 2;
  // A failed read shows its message but is not reported back, so the flow still goes on to the
  // dialog.
  LoadPackageInfoXml(descriptionPath);
  // Member names come from the package: none may lead out of its folder.
  if (!MembersInside()) {
    zym::debug::output("vrsflash: " + packageFile + " names a member outside its extraction");
    return 4;
  }
  // Must run before the view is built: the view fills its boxes from these lists, and a choice
  // kept from an earlier load would otherwise count in the final test.
  Show();
  const int result = zym::ui::showDialog(*this, firmwarePackageView(), mrCancel);
  // Only a version actually chosen counts, whatever the view reported.
  return result == mrOk && chosenVersion_ ? 0 : 1;
}

void TFirmwarePackage::LoadPackageInfoXml(const std::string& path) {
  switch (zym::ReadPackageDescription(path, description_)) {
    case zym::DescriptionResult::Ok: break;
    case zym::DescriptionResult::Unreadable:
      errorDialog("Failed to open the specified xml file! \n" + path);
      break;
    case zym::DescriptionResult::NoRoot:
      errorDialog("Error when parsing the xml file!\n No \"FIRMWARE_PACKAGE\" header found.");
      break;
  }
}

void TFirmwarePackage::Show() {
  chosenItem_ = nullptr;
  chosenVersion_ = nullptr;
  modalResult_ = mrNone;
  hwEntries_.clear();
  for (const auto& item : description_.Items) hwEntries_.push_back(item.HardwareName);
  hwIndex_ = hwEntries_.empty() ? -1 : 0;
  FillSoftware(hwEntries_.empty() ? nullptr : &description_.Items.front());
}

void TFirmwarePackage::FillSoftware(const zym::PackageItem* item) {
  swEntries_.clear();
  // Entries keep the order of item->Versions, since OkButtonClick uses the list index directly as
  // the version index. Name "Main" with version "1.2" shows as "Main (1.2) ", trailing blank
  // included.
  if (item)
    for (const auto& v : item->Versions) swEntries_.push_back(v.Name + " (" + v.Version + ") ");
  swIndex_ = swEntries_.empty() ? -1 : 0;
}

const zym::PackageItem* TFirmwarePackage::ItemNamed(const std::string& name) const {
  // With duplicate hardware names the first item is found. The result points into description_ and
  // is not a copy.
  const auto it = std::find_if(description_.Items.begin(), description_.Items.end(),
                               [&](const zym::PackageItem& i) { return i.HardwareName == name; });
  return it == description_.Items.end() ? nullptr : &*it;
}

void TFirmwarePackage::ComboBoxHwVerChange(int index) {
  // Any index outside the list becomes -1, the one value OkButtonClick has to test for "nothing
  // selected".
  hwIndex_ = index >= 0 && index < static_cast<int>(hwEntries_.size()) ? index : -1;
  if (hwIndex_ < 0) return;
  const std::string& text = hwEntries_[static_cast<size_t>(hwIndex_)];
  if (text.size() < 2) return;
  FillSoftware(ItemNamed(text));
}

void TFirmwarePackage::ComboBoxSwVerSelect(int index) {
  swIndex_ = index >= 0 && index < static_cast<int>(swEntries_.size()) ? index : -1;
}

// The result tells whether the dialog closes, not whether a version was chosen; the view reads
// modalResult() for that.
bool TFirmwarePackage::OkButtonClick() {
  if (hwIndex_ < 0) {
    errorDialog("Please choose a valid Hardware Version");
    return false;
  }
  if (swIndex_ < 0) {
    errorDialog("Please choose a valid Software Version");
    return false;
  }
  const zym::PackageItem* item = ItemNamed(hwEntries_[static_cast<size_t>(hwIndex_)]);
  if (!item || static_cast<size_t>(swIndex_) >= item->Versions.size()) {
    // The software list belongs to another item (a one-character hardware
    // name does not refill it). No version is taken: the dialog closes as
    // cancelled instead of handing on a version that is not there.
    errorDialog("Version list corrupt. Cannot choose active version.");
    zym::ui::requestQuit();
    modalResult_ = mrCancel;
    return true;
  }
  chosenItem_ = item;
  chosenVersion_ = &item->Versions[static_cast<size_t>(swIndex_)];
  modalResult_ = mrOk;
  return true;
}

void TFirmwarePackage::CancelButtonClick() { modalResult_ = mrCancel; }

}  // namespace vrsflash
