/*
 * Fills the shared hook table with adapters over the serial port, the package store library and
 * the target dialog. The monitor adapter owns its port and answers kCarrierFailed while none is
 * open. The extractor adapter owns both its library and the one list it last got from it. A failed
 * open or bind is written to the debug output and told to the caller as false or nullptr.
 */
#include "default_hooks.h"

#include "boot_dialogue.h"
#include "krqcom_binding.h"
#include "platform/files.h"
#include "ser.h"
#include "support/pkgstore_client.h"
#include "target_form.h"

namespace zym::vrx {
namespace {

// The boot monitor through the serial port class SER.
class SerMonitor : public BootMonitor {
 public:
  bool Open(const std::string& portName) override {
    // Closed before the new one is made, so that opening the same port name again does not meet
    // our own handle.
    ser_.reset();
    bool ok = false;
    auto ser = std::make_unique<SER>(portName, ok);
    // A failed SER is kept just long enough to give its error text; ser_ stays null, so IsOpen
    // answers false.
    if (!ok) {
      debug::output("vrx: cannot open " + portName + ": " + ser->OpenError().message);
      return false;
    }
    ser_ = std::move(ser);
    return true;
  }
  bool IsOpen() const override { return ser_ != nullptr; }
  void Release() override { ser_.reset(); }
  void DiscardInput() override {
    if (ser_) ser_->DiscardInput();
  }
  int MenuStep(const std::string& bootFile) override {
    return ser_ ? BootMonitorMenuStep(*ser_, bootFile) : kCarrierFailed;
  }
  int PromptStep(const std::string& bootFile) override {
    return ser_ ? BootMonitorPromptStep(*ser_, bootFile) : kCarrierFailed;
  }

 private:
  std::unique_ptr<SER> ser_;
};

// The extraction of the package database library.
class PkgStoreExtractor : public PackageExtractor {
 public:
  explicit PkgStoreExtractor(std::unique_ptr<PkgStore> store) : store_(std::move(store)) {}
  // Runs before the members are destroyed, so store_ is still there to free its list.
  ~PkgStoreExtractor() override { FreeExtraction(); }

  std::optional<std::vector<std::string>> Extract(const std::string& cabinet, const std::string& folder) override {
    FreeExtraction();
    list_ = store_->Extract(cabinet, folder);
    if (!list_) return std::nullopt;
    return PkgStore::Paths(list_);
  }
  void FreeExtraction() override {
    // Clearing list_ makes a second call do nothing, as when CloseInterface frees the list and the
    // destructor follows.
    if (list_) store_->FreeExtraction(list_);
    list_ = nullptr;
  }

 private:
  std::unique_ptr<PkgStore> store_;
  ExtractedFileEntry* list_ = nullptr;
};

}  // namespace

void InstallDefaultHooks() {
  VrxHooks& h = hooks();
  h.bindKrqcom = BindKrqcom;
  h.bindExtractor = [](const std::string& folder) -> std::unique_ptr<PackageExtractor> {
    std::string error;
    auto store = PkgStore::OpenPkgStoreLibrary(folder, &error);
    if (!store) {
      debug::output("vrx: " + error);
      return nullptr;
    }
    return std::make_unique<PkgStoreExtractor>(std::move(store));
  };
  h.makeMonitor = [] { return std::make_unique<SerMonitor>(); };
  h.showTargetDialog = targetform::ShowTargetDialog;
}

}  // namespace zym::vrx
