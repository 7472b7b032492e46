// The package branch of the firmware image: a firmware package (a cabinet
// with a package description, firmware files and the names of their
// handlers) gives the image of its Velmor-S firmware file.
#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/ui.h"
#include "support/extraction_folder.h"
#include "support/package_description.h"
#include "support/pkgstore_client.h"
#include "support/s19.h"

namespace zym {
namespace {

// Texts taken from a description keep at most this many characters; a
// member path (folder and name) that would be longer is refused rather than
// cut into the name of some other file.
constexpr std::size_t kTextLimit = 251;

// Module ids of the Velmor-S items an image is built from.
bool isVelmorS(long long moduleId) { return moduleId == 257 || moduleId == 513; }

void note(const std::string& text) { debug::output("S19 package: " + text); }

std::optional<std::string> memberPath(const ExtractionFolder& folder, const std::string& name) {
  auto path = folder.memberPath(name);
  if (!path || path->size() > kTextLimit) return std::nullopt;
  return path;
}

}  // namespace

void S19::BuildFromPackage(const std::string& fileName) {
  listing_.clear();
  lines_.clear();
  isPackage_ = false;
  if (!LoadPackageImage(fileName)) {
    // Never a partial image: what a refused package wrote is dropped.
    std::fill(image_.begin(), image_.end(), std::uint8_t{0xFF});
    isPackage_ = false;
    lowestAddress_ = 0xFFFFFFFF;
    hasLowestAddress_ = false;
  }
}

bool S19::LoadPackageImage(const std::string& fileName) {
  std::string error;
  const std::unique_ptr<PkgStore> store = PkgStore::OpenPkgStoreLibrary("", &error);
  if (!store) {
    note(error);
    return false;
  }
  const std::optional<ExtractionFolder> folder = ExtractionFolder::create(&error);
  if (!folder) {
    note(error);
    return false;
  }
  ExtractedFileEntry* list = store->Extract(fileName, folder->path());
  if (!list) {
    note("cannot extract " + fileName);
    return false;
  }
  // Declared after the store and the folder, so the list goes back to the
  // package database first; then the folder goes with whatever is left in it
  // and the library is freed last.
  struct ListReturn {
    const PkgStore& store;
    ExtractedFileEntry*& list;
    ~ListReturn() { store.FreeExtraction(list); }
  } listReturn{*store, list};

  // An unreadable description is a package without a usable item.
  PackageDescription description;
  ReadPackageDescription(folder->path() + kPackageDescriptionName, description);

  const auto item = std::find_if(description.Items.begin(), description.Items.end(), [](const PackageItem& i) {
    return isVelmorS(CNumberValue(CutText(i.ModuleId, kTextLimit)));
  });
  if (item == description.Items.end()) {
    note("no Velmor-S item in " + fileName);
    return false;
  }
  if (item->Versions.empty()) return false;
  const PackageVersion& version = item->Versions.front();
  listing_.push_back("Version: " + CutText(version.Version, kTextLimit));
  const auto file = std::find_if(version.Files.begin(), version.Files.end(), [](const PackageFirmwareFile& f) {
    return CutText(f.ModuleOptions, kTextLimit) != "RL_BOOT";
  });
  if (file == version.Files.end()) {
    note("no firmware file for the image in " + fileName);
    return false;
  }

  packageHeader_ = S0Header{};
  packageHeader_.HwFuncId = static_cast<std::uint8_t>(CNumberValue(CutText(item->HardwareFuncId, kTextLimit)));
  packageHeader_.ModuleId = static_cast<std::uint16_t>(CNumberValue(CutText(item->ModuleId, kTextLimit)));
  packageHeader_.NetworkId = static_cast<std::uint16_t>(CNumberValue(CutText(item->NetworkId, kTextLimit)));
  if (isVelmorS(packageHeader_.ModuleId)) std::memcpy(packageHeader_.FileType, "VRS", 4);

  const auto firmwarePath = memberPath(*folder, file->File);
  const auto handlerPath = memberPath(*folder, file->FileDll);
  if (!firmwarePath || !handlerPath) {
    note("a member name of " + fileName + " lies outside its extraction");
    return false;
  }
  // The package only names the handler; the one loaded is ours, and only
  // when the package carries the member it names.
  const std::unique_ptr<HandlerBinder> handlers = makePackageHandlerBinder();
  if (!fs::fileExists(*handlerPath) || !handlers->loadFileHandler(*handlerPath, FileHandlerNeeds::Read)) {
    note(fs::fileExists(*handlerPath) ? handlers->cause() : *handlerPath + " is not in the package");
    ui::messageBox("Error", HandlerBinder::kFileHandlerFailure, ui::Buttons::Ok, ui::Icon::Error);
    return false;
  }
  const FileHandlerApi& h = handlers->file();
  if (!h.Open(firmwarePath->c_str(), "")) {
    note(std::string("cannot open ") + *firmwarePath + ": " + (h.GetErrorString() ? h.GetErrorString() : ""));
    return false;
  }
  // The file is closed before its handler is freed.
  struct FileClose {
    const FileHandlerApi& h;
    ~FileClose() { h.CloseFwFile(); }
  } fileClose{h};

  // A record that cannot be read before the end record refuses the file: an
  // image with records missing would be flashed as if it were whole.
  auto readFailed = [&] {
    note(std::string("cannot read ") + *firmwarePath + ": " + (h.GetErrorString() ? h.GetErrorString() : ""));
    return false;
  };
  std::uint32_t lowest = 0xFFFFFFFF;
  for (;;) {
    FwRecord record{};
    if (!h.GetNextFwRecord(&record)) return readFailed();
    if (record.Length == 0) break;
    lowest = std::min(lowest, record.Address);
  }
  h.ResetFwFile();
  for (;;) {
    FwRecord record{};
    if (!h.GetNextFwRecord(&record)) return readFailed();
    if (record.Length == 0) break;
    const std::uint64_t offset = static_cast<std::uint64_t>(record.Address) - lowest;
    if (record.Address < lowest || offset + record.Length > image_.size() ||
        static_cast<std::uint64_t>(record.Address) + record.Length > 0x100000000ull) {
      note("a record of " + *firmwarePath + " lies beyond the image");
      return false;
    }
    std::memcpy(image_.data() + offset, record.Data, record.Length);
  }
  lowestAddress_ = lowest;
  hasLowestAddress_ = true;
  isPackage_ = true;
  return true;
}

}  // namespace zym
