// The download tool's main window (TMainForm) as plain logic: the state of
// every control and the event handlers. The Qt view mirrors the state and
// forwards the engineer's actions; tests drive the handlers directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "datfile/datfile.h"
#include "direct_route.h"
#include "interface_list.h"
#include "plugin_binding.h"
#include "user_settings.h"
#include "zym/fwdl.h"

namespace trelvo {

enum class ProgramMode : uint8_t { None = 0, Firmware = 1, Configuration = 2 };

// Thrown when the interface list cannot be opened at start; the program ends
// with the text in the application's error box.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the controls show.
struct MainFormState {
  std::string caption = "ZYM Trelvo";
  int programModeItem = -1;  // 0 "Firmware", 1 "Configuration", -1 none
  bool firmwareItemEnabled = true;
  bool configurationItemEnabled = true;
  bool autoDownloadChecked = false;
  std::string checksumText;
  std::string crcText;
  int progressMax = 100;
  int progressPosition = 0;
  bool startEnabled = false;
  std::string interfaceName;
  std::string pathName;
  std::string userName;
  bool extendedVisible = false;
  std::array<std::string, 3> extendedLabel;
  std::array<std::string, 3> extendedValue;
  std::vector<std::string> listing;
  uint64_t listingVersion = 0;  // changes whenever the listing does
  std::string statusText;
  std::array<std::string, 4> recentCaption;
  std::array<bool, 4> recentVisible{};
  bool changeDelayEnabled = true;
  // Interface change, path change, load, recent files, drops and Start: off
  // while a download runs or a plug-in call is under way.
  bool commandsEnabled = true;
  bool acceptDrops = false;

  // The bar never shows more than full.
  int displayedProgress() const;
};

class MainForm : private RouteHost {
 public:
  MainForm();
  ~MainForm() override;
  MainForm(const MainForm&) = delete;
  MainForm& operator=(const MainForm&) = delete;

  // Construction: reads the settings and binds the interface. False when
  // nothing could be bound (after "No interface dll is available!"): the
  // program ends. Throws StartupError when the interface list is missing.
  bool Create();
  // Start-up after the window exists: firmware mode, then the command line's
  // file.
  void Startup(const CommandLine& cl);

  // Event handlers.
  // False: the window stays open.
  bool FormClose();
  void StartButtonClick();
  void OpenClick();
  void RecentFilesClick(int index);
  // Whole paths; only the first is opened. False: nothing to open (beep).
  bool FilesDropped(const std::vector<std::string>& paths);
  void AutoDownloadBoxClick(bool checked);
  // The engineer picks a radio item.
  void ProgramModeItemSelected(int item);
  void SelectTransportProvider1Click();
  void ChangeInterface1Click();
  void ChangeDelayClick();
  void MHomePageClick();
  void MContactClick();
  void MAboutClick();

  // Operations.
  int OpenFile(const std::string& path);
  int ListConfigFile(const std::string& path);
  void UpdateRecentFiles(const std::string& path);
  void SetProgramMode(ProgramMode mode);
  void RefreshSettingsInfo();

  // A status text of the plug-in: panel 0, then pending events.
  void StatusText(const char* text);

  const MainFormState& state() const { return state_; }
  ProgramMode programMode() const { return mode_; }
  InterfaceKind interfaceKind() const { return kind_; }
  const UserSettings& settings() const { return settings_; }
  int32_t minEraseDelay() const { return minEraseDelay_; }
  bool busy() const { return busy_; }
  const FwdlFileInfo& fileInfo() const { return fileInfo_; }
  const PluginBinding& plugin() const { return plugin_; }
  const DirectRoute& route() const { return route_; }

  // The view redraws from state() when told.
  void setOnChanged(std::function<void()> fn) { onChanged_ = std::move(fn); }

  static constexpr const char* kHomePage = "https://www.example.com/";
  static constexpr const char* kContact = "mailto:support@example.com";

 private:
  class PluginCall;

  InterfaceKind ChooseStartupInterface();
  bool ChangeInterface();
  void ChangeInterfaceLoop();
  bool CloseInterfaceDll();
  bool BindInterface();
  void ReadPluginSettings();
  void UpdatePluginMode();
  void ProgramModeClick();
  void ApplySettingsToForm();
  int LoadPluginFile(const std::string& path);
  bool OpenDownloadPath();
  void PluginDownload();
  void DirectDownload();

  // What the direct route needs of the window.
  void Pump() override;
  void ShowStatus(const std::string& text) override;
  void StepProgress() override;
  void ShowListing(std::vector<std::string> lines) override;
  void RefuseFile() override;
  void ShowTitle(const std::string& path) override;
  void ShowChecks(uint16_t crc, uint16_t checksum) override;
  void SetProgressRange(int maximum) override;
  void AcceptFile(const std::string& path) override;
  void SetWindowTitle(const std::string& path);
  void ClearListing();
  void SetListing(std::vector<std::string> lines);
  void ClearDisplays();
  bool commandsLocked() const { return busy_ || pluginCalls_ > 0; }
  void UpdateCommands();
  void Changed();

  MainFormState state_;
  UserSettings settings_;
  ProgramMode mode_ = ProgramMode::None;
  InterfaceKind kind_ = kNoInterface;
  PluginBinding plugin_;
  DirectRoute route_;
  FwdlFileInfo fileInfo_{0, 0, nullptr};
  CDATFile commands_;
  int32_t minEraseDelay_ = 0;
  bool busy_ = false;
  int pluginCalls_ = 0;
  bool closed_ = false;
  int filterIndex_ = 1;
  std::function<void()> onChanged_;
};

}  // namespace trelvo
