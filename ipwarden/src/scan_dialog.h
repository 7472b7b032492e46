// The scan window (its logic): binds and starts the protocol library, lists
// the modules that answer, turns the library's events into work on the window
// thread, and records the chosen row when it closes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "adapters.h"
#include "configure_dialog.h"
#include "module_list.h"
#include "platform/ui.h"
#include "settings_dialog.h"
#include "zicp_binding.h"

namespace ipwarden {

struct ScanOptions {
  bool reportMode = false;     // SOCKETCOMM: the Exit button reads "OK"
  std::string libraryPath;     // the protocol library file
  std::string settingsPath;    // the settings file
};

class ScanDialog {
 public:
  explicit ScanDialog(ScanOptions options);
  ~ScanDialog();
  ScanDialog(const ScanDialog&) = delete;
  ScanDialog& operator=(const ScanDialog&) = delete;

  // Opening: false when the window must close with the Cancel result (wrong
  // library version, library not bound); the message was shown.
  bool OnInitDialog();
  // Stops posting, clears the list, stops and frees the library; runs once.
  void Destroy();

  void ScanButtonClick();
  // row: the selected row in display order, if any.
  void ExitButtonClick(std::optional<size_t> selectedRow);
  void CloseCommand();
  void SettingsButtonClick();
  void AboutCommand();
  void ColumnClick(int column);
  // The library's event, on the window thread; returns the message's result.
  int OnZicpEvent(int event);
  // Row actions; nullopt (no row at the point) does nothing.
  void ConfigureModule(std::optional<size_t> row);
  void OpenWebInterface(std::optional<size_t> row);

  std::string caption() const { return "ipwarden"; }
  std::string exitButtonText() const { return options_.reportMode ? "OK" : "Exit"; }
  const ModuleList& list() const { return list_; }
  const AdapterTable& adapters() const { return adapters_; }
  const ZicpBinding& zicp() const { return zicp_; }
  const std::string& selectedIp() const { return selectedIp_; }
  const std::string& selectedMac() const { return selectedMac_; }
  // kIdOk or kIdCancel once the window is to close.
  std::optional<int> result() const { return result_; }

  // Set by the view.
  std::function<void()> onListChanged;
  std::function<void(int)> onClose;
  zym::ui::ViewRunner configureView;
  zym::ui::ViewRunner settingsView;
  zym::ui::ViewRunner aboutView;

 private:
  void clearList();
  void sendScan();
  void close(int result);
  void listChanged();
  std::optional<MacBytes> invalidPasswordHead();

  ScanOptions options_;
  ZicpBinding zicp_;
  AdapterTable adapters_;
  ModuleList list_;
  std::string selectedIp_;
  std::string selectedMac_;
  std::optional<int> result_;
  bool destroyed_ = false;
  bool isTarget_ = false;
};

// The texts the window shows.
extern const char* const kIncorrectVersionText;   // "Incorrect ZICP.DLL version"
extern const char* const kLoadErrorText;          // "Error loading ZICP.DLL"
extern const char* const kAdapterListErrorText;   // "Unable to create network adapter list"

}  // namespace ipwarden
