#include "scan_dialog.h"

#include <atomic>
#include <cstring>

#include "platform/files.h"
#include "platform/net.h"
#include "text_numbers.h"

namespace ipwarden {

const char* const kIncorrectVersionText = "Incorrect ZICP.DLL version";
const char* const kLoadErrorText = "Error loading ZICP.DLL";
const char* const kAdapterListErrorText = "Unable to create network adapter list";

namespace {

// The window the library's events go to. The callback runs on the library's
// worker; it only posts, and the posted work looks the target up again on the
// window thread, so an event that races the window's end finds nothing.
std::atomic<ScanDialog*> g_target{nullptr};

void ZYM_CDECL zicpCallback(int32_t event) {
  if (!g_target.load()) return;
  zym::ui::post([event] {
    if (ScanDialog* target = g_target.load()) target->OnZicpEvent(event);
  });
}

}  // namespace

ScanDialog::ScanDialog(ScanOptions options) : options_(std::move(options)) {}

ScanDialog::~ScanDialog() { Destroy(); }

bool ScanDialog::OnInitDialog() {
  using zym::ui::Icon;
  selectedIp_.clear();
  selectedMac_.clear();
  if (!ZicpBinding::CheckZicpVersion(options_.libraryPath)) {
    zym::ui::messageBox("Warning", kIncorrectVersionText, zym::ui::Buttons::Ok, Icon::Warning);
    close(kIdCancel);
    return false;
  }
  if (!zicp_.LoadZicp(options_.libraryPath)) {
    zym::ui::messageBox("Error", kLoadErrorText, zym::ui::Buttons::Ok, Icon::Error);
    close(kIdCancel);
    return false;
  }
  g_target = this;
  isTarget_ = true;
  if (!BuildAdapterList(adapters_))
    zym::ui::messageBox("Error", kAdapterListErrorText, zym::ui::Buttons::Ok, Icon::Error);
  LoadSettingsFile(adapters_, options_.settingsPath);
  BindAdapters(adapters_, zicp_);
  zicp_.RegisterCallBack(zicpCallback);
  zicp_.Start();
  clearList();
  sendScan();
  return true;
}

void ScanDialog::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // Stop posting first; the worker may still be inside the callback until
  // ZICP_Stop has returned, which is why the window outlives that call.
  if (isTarget_) {
    ScanDialog* self = this;
    g_target.compare_exchange_strong(self, nullptr);
    isTarget_ = false;
  }
  clearList();
  if (zicp_.loaded()) {
    zicp_.Stop();
    zicp_.Free();
  }
}

void ScanDialog::clearList() {
  list_.Clear();
  listChanged();
}

void ScanDialog::sendScan() {
  if (zicp_.loaded()) zicp_.SendModuleScan();
}

void ScanDialog::listChanged() {
  if (onListChanged) onListChanged();
}

void ScanDialog::close(int result) {
  result_ = result;
  if (onClose) onClose(result);
}

void ScanDialog::ScanButtonClick() {
  clearList();
  sendScan();
}

void ScanDialog::ExitButtonClick(std::optional<size_t> selectedRow) {
  if (selectedRow && *selectedRow < list_.rowCount()) {
    const auto& texts = list_.row(*selectedRow).texts;
    selectedIp_ = texts[kColIp].substr(0, 17);
    selectedMac_ = texts[kColMac].substr(0, 17);
  } else {
    selectedIp_.clear();
    selectedMac_.clear();
  }
  close(kIdOk);
}

void ScanDialog::CloseCommand() { close(kIdOk); }

void ScanDialog::SettingsButtonClick() {
  SettingsDialog dialog(adapters_);
  if (zym::ui::showDialog(dialog, settingsView, kIdCancel) != kIdOk) return;
  dialog.OkClick();
  adapters_.specific = dialog.specific;
  adapters_.chosen = dialog.chosen;
  SaveSettingsFile(adapters_, options_.settingsPath);
  if (zicp_.loaded()) BindAdapters(adapters_, zicp_);
  clearList();
  sendScan();
}

void ScanDialog::AboutCommand() {
  AboutDialog dialog;
  dialog.OnInitDialog();
  zym::ui::showDialog(dialog, aboutView, kIdOk);
}

void ScanDialog::ColumnClick(int column) {
  list_.ColumnClick(column);
  listChanged();
}

std::optional<MacBytes> ScanDialog::invalidPasswordHead() {
  MacBytes mac{};
  if (!zicp_.GetInvPswdMacId(mac.data())) return std::nullopt;
  return mac;
}

int ScanDialog::OnZicpEvent(int event) {
  if (!zicp_.loaded()) return 0;
  switch (event) {
    case ZicpAnswer: {
      ModuleRecord record;
      if (!zicp_.GetResponse(&record)) return 0;
      if (list_.AddModuleToList(record)) listChanged();
      break;
    }
    case ZicpReconfigured: {
      auto head = invalidPasswordHead();
      if (head && list_.lastConfigured && *head == *list_.lastConfigured) zicp_.RemoveFirstInvPswdMacId();
      clearList();
      sendScan();
      break;
    }
    case ZicpInvalidPassword: {
      // Each entry is looked at once: one for another module (another host's
      // request) is dropped too, so it cannot hide the answers behind it.
      auto head = invalidPasswordHead();
      if (!head) break;
      zicp_.RemoveFirstInvPswdMacId();
      if (list_.lastConfigured && *head == *list_.lastConfigured)
        zym::ui::messageBox("Warning", "Invalid Password", zym::ui::Buttons::Ok, zym::ui::Icon::Warning);
      break;
    }
    case ZicpInvalidConfiguration:
      zym::ui::messageBox("Warning", "Invalid Configuration", zym::ui::Buttons::Ok, zym::ui::Icon::Warning);
      clearList();
      sendScan();
      break;
    default:
      break;
  }
  return 1;
}

void ScanDialog::ConfigureModule(std::optional<size_t> row) {
  if (!row || *row >= list_.rowCount() || !zicp_.loaded()) return;
  const std::string macText = list_.row(*row).texts[kColMac];
  auto mac = readMacText(macText);
  if (!mac) return;
  const ModuleRecord* found = list_.findRecord(*mac);
  if (!found) return;
  // The list may change while the dialog is open; work on a copy.
  const ModuleRecord record = *found;
  ConfigureDialog dialog;
  dialog.Fill(record, "Configure: " + macText);
  if (zym::ui::showDialog(dialog, configureView, kIdCancel) != kIdOk) return;

  ConfigureRequest request;
  MacBytes recordMac;
  std::memcpy(recordMac.data(), record.Mac, 6);
  const RequestCheck check = BuildConfigureRequest(dialog, recordMac, request);
  dialog.WipePasswords();
  if (check != RequestCheck::Ok) {
    wipeMemory(&request, sizeof request);
    zym::ui::messageBox(caption(),
                        check == RequestCheck::IllegalHostName ? kIllegalHostNameText : kIllegalPasswordText);
    return;
  }
  list_.lastConfigured = recordMac;
  zicp_.SendConfigure(&request);
  wipeMemory(&request, sizeof request);
}

void ScanDialog::OpenWebInterface(std::optional<size_t> row) {
  if (!row || *row >= list_.rowCount()) return;
  const ModuleRecord& record = list_.row(*row).record;
  // Only a numeric address the module reported: nothing from the answer's
  // text ever reaches the opener.
  if (!record.IpPresent) return;
  zym::openUrl("http://" + zym::net::formatIPv4(record.Ip) + "/");
}

}  // namespace ipwarden
