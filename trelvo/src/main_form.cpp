/*
 * Drives the main window through one state object: handlers change state_, and Changed or Pump
 * announces it. The bound interface is either the direct route or a loaded plug-in, and kind_
 * decides which of them handles a load or a download. A file has to load before Start is enabled,
 * and with AutoStart the load itself starts the download. Status texts pump events in the middle
 * of long calls, so busy_ and PluginCall keep other commands off until those calls return.
 * FormClose closes and frees the interface, then saves the settings.
 */
#include "main_form.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "messages.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/ui.h"

namespace trelvo {

namespace ui = zym::ui;
namespace reg = zym::registry;

namespace {

// The direct route opens its path, then gives the module this long.
constexpr uint32_t kConnectPauseMs = 1500;

// The plug-ins' status texts reach the one main window.
MainForm* g_form = nullptr;

// The callback carries no context pointer, so the text finds its window through g_form; without a
// form it is dropped.
void ZYM_CALL hostStatusCallback(const char* text) {
  if (g_form) g_form->StatusText(text);
}

// Accepts both separators, so a path written with backslashes is also cut to its last part.
std::string fileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash: "a/b.s19" gives "a/", and a bare file name gives an empty folder.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Only -1 means that there is no value. Others show their low 16 bits, so 0x12345 reads "2345"; a
// uint16_t 0xFFFF arrives as 65535 and reads "FFFF", not "N/A".
std::string checkDisplay(int32_t value) {
  if (value == -1) return "N/A";
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
  return text;
}

std::string settingText(const char (&field)[FWDL_SETTINGS_TEXT]) {
  // A plug-in that fills a field to the brim leaves no terminating zero.
  return std::string(field, strnlen(field, FWDL_SETTINGS_TEXT));
}

void errorBox(const char* caption, const std::string& text, ui::Icon icon = ui::Icon::Error) {
  ui::messageBox(caption, text, ui::Buttons::Ok, icon);
}

}  // namespace

// Marks a call into the plug-in: the plug-in's status texts pump events, so
// commands that would call, rebind or load stay off until it returns.
class MainForm::PluginCall {
 public:
  // A count rather than a flag lets guards nest: when an inner one ends, the outer call is still
  // marked.
  explicit PluginCall(MainForm& f) : f_(f) {
    ++f_.pluginCalls_;
    f_.UpdateCommands();
  }
  ~PluginCall() {
    --f_.pluginCalls_;
    f_.UpdateCommands();
  }
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  MainForm& f_;
};

// Raising a negative maximum to 0 keeps the bounds in the order std::clamp requires. A position of
// 120 with a maximum of 100 shows as 100.
int MainFormState::displayedProgress() const { return std::clamp(progressPosition, 0, std::max(progressMax, 0)); }

MainForm::MainForm() { g_form = this; }

MainForm::~MainForm() {
  // A window that goes without FormClose still closes its plug-in.
  if (!closed_ && kind_ == kPluginInterface && plugin_.loaded()) {
    plugin_.CloseInterface(&fileInfo_);
    fileInfo_.InfoLines = nullptr;
  }
  plugin_.Free();
  // Clears the pointer only if it still names this form, so a form created later keeps receiving
  // its status texts.
  if (g_form == this) g_form = nullptr;
}

void MainForm::Changed() {
  if (onChanged_) onChanged_();
}

void MainForm::Pump() {
  Changed();
  ui::processMessages();
}

// commandsEnabled is a copy of the lock state, so code that changes busy_ or pluginCalls_ has to
// call this afterwards or the window shows stale commands.
void MainForm::UpdateCommands() {
  state_.commandsEnabled = !commandsLocked();
  Changed();
}

// ---------------------------------------------------------------- start-up

bool MainForm::Create() {
  state_ = MainFormState();
  state_.caption = msg::kDesignCaption;
  fileInfo_ = FwdlFileInfo{0, 0, nullptr};
  settings_ = LoadProgramSettings();

  kind_ = ChooseStartupInterface();
  if (kind_ != kRouterInterface && kind_ != kPluginInterface) {
    errorBox(msg::kError, msg::kNoInterfaceAvailable);
    return false;
  }
  // Needs the interface bound first, because setting the mode also reports it to a loaded plug-in.
  // RefreshSettingsInfo then reads back what the plug-in supports.
  ApplySettingsToForm();
  RefreshSettingsInfo();
  state_.acceptDrops = true;
  Changed();
  return true;
}

void MainForm::Startup(const CommandLine& cl) {
  SetProgramMode(ProgramMode::Firmware);
  if (cl.fileName.empty()) return;
  // Lets the window draw before the load, which with AutoStart does not return until the download
  // has ended.
  Pump();
  if (cl.configMode) {
    SetProgramMode(ProgramMode::Configuration);
    // With a plug-in the file goes through it, so that a download always
    // follows a load the plug-in accepted.
    if (kind_ == kPluginInterface)
      OpenFile(cl.fileName);
    else
      ListConfigFile(cl.fileName);
  } else {
    OpenFile(cl.fileName);
  }
}

InterfaceKind MainForm::ChooseStartupInterface() {
  const auto list = readInterfaceList();
  if (!list) throw StartupError(msg::kInterfacesKeyMissing);
  if (list->empty()) {
    errorBox(msg::kCannotOpen, msg::kInterfaceNotAvailable);
    return kNoInterface;
  }
  // Only a library the machine-wide list names is bound unasked; a per-user
  // value pointing anywhere else opens the chooser.
  const std::string& last = settings_.lastInterface;
  const bool listed = std::any_of(list->begin(), list->end(),
                                  [&](const InterfaceEntry& e) { return !last.empty() && e.libraryPath == last; });
  if (last.empty() || last == "-" || !listed) {
    // The chooser binds what is chosen; that binding stands.
    ChangeInterfaceLoop();
  } else {
    kind_ = classifyInterface(settings_.lastInterface, settings_.pathType);
    if (!BindInterface()) {
      kind_ = kNoInterface;
      // Asks again after each failed binding; a cancel ends the loop too, since ChangeInterface
      // returns true for it.
      while (!ChangeInterface()) {
      }
    }
  }
  // The chooser may have been cancelled, so the result is taken from what is really bound and not
  // from kind_ alone.
  const bool bound = (kind_ == kPluginInterface && plugin_.loaded()) || (kind_ == kRouterInterface && route_.bound());
  return bound ? kind_ : kNoInterface;
}

void MainForm::ApplySettingsToForm() {
  if (settings_.autoStart == 1) {
    state_.autoDownloadChecked = true;
  } else {
    state_.autoDownloadChecked = false;
    settings_.autoStart = 0;
  }
  state_.programModeItem = mode_ == ProgramMode::Firmware ? 0 : 1;
  ProgramModeClick();
  UpdateRecentFiles("");
}

// ---------------------------------------------------------------- interfaces

bool MainForm::BindInterface() {
  // The info lines belong to the plug-in that filled them, so the record starts empty for every
  // new binding.
  fileInfo_ = FwdlFileInfo{0, 0, nullptr};
  if (kind_ == kRouterInterface) return route_.Bind(settings_.lastInterface);
  PluginCall call(*this);
  return plugin_.Bind(settings_.lastInterface, hostStatusCallback) == PluginBinding::Result::Bound;
}

void MainForm::ChangeInterface1Click() {
  if (commandsLocked()) return;
  ChangeInterfaceLoop();
}

void MainForm::ChangeInterfaceLoop() {
  // The path id is reset before the dialog opens, so a cancelled choice leaves it at 0 as well.
  settings_.pathId = 0;
  while (!ChangeInterface()) {
  }
}

// Returns true when an interface was bound and also when the user cancelled; false means only that
// the binding failed and the chooser should come up again.
bool MainForm::ChangeInterface() {
  std::string chosen;
  {
    InterfaceForm form;
    form.FillInterfaceGrid();
    if (ui::showDialog(form, dialogViews().interfaceForm, kModalCancel) != kModalOk) return true;
    // Row 0 never counts as a choice. With a rowCount of 3, rows 1 and 2 name an interface and any
    // other value leaves chosen empty.
    if (form.selectedRow >= 1 && form.selectedRow < form.rowCount())
      chosen = form.cells[static_cast<size_t>(form.selectedRow)][0];
  }
  // An empty row names no value (and must not read the key's default one).
  settings_.lastInterface = chosen.empty() ? std::string() : interfaceLibraryOf(chosen);
  // Must run while kind_ still describes the old interface, because the close picks its branch
  // from it. The old interface is given up before the new one is tried, so a failed binding does
  // not fall back to it.
  CloseInterfaceDll();
  kind_ = classifyInterface(settings_.lastInterface, settings_.pathType);
  const bool bound = (kind_ == kRouterInterface || kind_ == kPluginInterface) && BindInterface();
  if (bound) {
    RefreshSettingsInfo();
    return true;
  }
  kind_ = kBindingFailed;
  state_.startEnabled = false;
  Changed();
  return false;
}

bool MainForm::CloseInterfaceDll() {
  state_.startEnabled = false;
  SetWindowTitle("");
  if (kind_ == kRouterInterface && route_.bound()) {
    route_.Free();
    return true;
  }
  if (kind_ != kPluginInterface || !plugin_.loaded()) return true;
  ClearListing();
  int32_t result;
  {
    PluginCall call(*this);
    result = plugin_.CloseInterface(&fileInfo_);
  }
  // The list belonged to the plug-in, whatever the close reported.
  fileInfo_.InfoLines = nullptr;
  if (result != 0) {
    errorBox(msg::kCloseError, msg::kCloseOfInterfaceFailed);
    return false;  // the next binding frees the library
  }
  // The library may be unloaded only after its CloseInterface has succeeded and the listing
  // pointer is gone.
  plugin_.Free();
  return true;
}

// ---------------------------------------------------------------- settings page

void MainForm::RefreshSettingsInfo() {
  // The name shown so far tells whether this refresh crosses between the direct route and a
  // plug-in. Only such a crossing drops the loaded file's title, listing and checks; going from
  // one plug-in to another does not do so here.
  const std::string before = state_.interfaceName;
  std::string name;
  bool found = false;
  if (const auto list = readInterfaceList()) {
    for (const InterfaceEntry& e : *list) {
      if (e.libraryPath == settings_.lastInterface) {
        name = e.displayName.substr(0, 40);
        found = true;
        break;
      }
    }
  }
  if (!found) {
    state_.interfaceName = "-";
    Changed();
    // Never rebind under a running plug-in call or download.
    if (!commandsLocked()) ChangeInterfaceLoop();
    // A successful choice has already refreshed this page from within ChangeInterface, so going on
    // would work with the outdated name.
    return;
  }
  const bool wasDirect = before == kDirectRouteName;
  const bool isDirect = name == kDirectRouteName;
  if (wasDirect != isDirect) {
    ClearListing();
    SetWindowTitle("");
    state_.startEnabled = false;
    ClearDisplays();
  }
  state_.interfaceName = name;

  if (!isDirect && kind_ == kPluginInterface && plugin_.loaded()) {
    ReadPluginSettings();
  } else {
    // The direct route has no plug-in to ask, so its abilities are fixed here: both modes and an
    // adjustable delay with a minimum of 1000.
    state_.firmwareItemEnabled = true;
    state_.configurationItemEnabled = true;
    minEraseDelay_ = 1000;
    state_.changeDelayEnabled = true;
    state_.extendedVisible = false;
  }

  // The id itself selects the hive: 9999 is looked up in LocalMachine, 10000 in CurrentUser.
  const reg::Hive hive = settings_.pathId < 10000 ? reg::Hive::LocalMachine : reg::Hive::CurrentUser;
  const std::string base = "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\";
  const std::string id = std::to_string(settings_.pathId);
  state_.pathName = "-";
  state_.userName = "-";
  // The first key that opens wins, so an id present under both types shows as Parallel. If neither
  // opens, both fields keep "-".
  for (const char* type : {"Parallel", "Serial"}) {
    if (auto key = reg::RegKey::open(hive, base + type + "\\" + id, reg::Access::Read)) {
      state_.pathName = type;
      state_.userName = key->readString("User Name").value_or("").substr(0, 40);
      break;
    }
  }
  Changed();
}

void MainForm::ReadPluginSettings() {
  FwdlSettings s{};
  s.ProgramMode = mode_ == ProgramMode::Firmware ? FWDL_MODE_FIRMWARE : FWDL_MODE_CONFIGURATION;
  s.EraseDelay = settings_.eraseDelayTime;
  int32_t result;
  {
    PluginCall call(*this);
    result = plugin_.UpdateSettings(&settings_.pathId, &s);
  }
  // On failure the page keeps the modes, delay limit and extended fields it had.
  if (result != 0) return;

  ProgramMode target = mode_;
  switch (s.SupportedModes) {
    case FWDL_SUPPORTS_FIRMWARE:
      state_.firmwareItemEnabled = true;
      state_.configurationItemEnabled = false;
      target = ProgramMode::Firmware;
      break;
    case FWDL_SUPPORTS_CONFIGURATION:
      state_.firmwareItemEnabled = false;
      state_.configurationItemEnabled = true;
      target = ProgramMode::Configuration;
      break;
    case FWDL_SUPPORTS_BOTH:
      state_.firmwareItemEnabled = true;
      state_.configurationItemEnabled = true;
      break;
    // An unknown answer disables both modes and falls back to Firmware, so mode_ still holds a
    // defined value.
    default:
      state_.firmwareItemEnabled = false;
      state_.configurationItemEnabled = false;
      target = ProgramMode::Firmware;
      break;
  }
  // The switch also reports the new mode to the plug-in through ProgramModeClick and
  // UpdatePluginMode. The fields below still come from the answer given before it.
  if (target != mode_) SetProgramMode(target);

  minEraseDelay_ = s.MinEraseDelay;
  // A minimum of 0 turns the delay command off altogether; any other minimum leaves it on.
  state_.changeDelayEnabled = s.MinEraseDelay != 0;

  state_.extendedVisible = true;
  state_.extendedLabel = {settingText(s.ExtLabel1), settingText(s.ExtLabel2), settingText(s.ExtLabel3)};
  state_.extendedValue = {settingText(s.ExtValue1), settingText(s.ExtValue2), settingText(s.ExtValue3)};
  Changed();
}

// Sends the current mode and erase delay and ignores the answer. ReadPluginSettings is the
// counterpart that takes the plug-in's reply into the form.
void MainForm::UpdatePluginMode() {
  if (kind_ != kPluginInterface || !plugin_.loaded()) return;
  FwdlSettings s{};
  s.ProgramMode = mode_ == ProgramMode::Firmware ? FWDL_MODE_FIRMWARE : FWDL_MODE_CONFIGURATION;
  s.EraseDelay = settings_.eraseDelayTime;
  PluginCall call(*this);
  plugin_.UpdateSettings(&settings_.pathId, &s);
}

// ---------------------------------------------------------------- program mode

void MainForm::ProgramModeItemSelected(int item) {
  // Selecting the current item again must do nothing, and an item the interface does not support
  // is refused even if the view offers it.
  if (item == state_.programModeItem || item < 0 || item > 1) return;
  if ((item == 0 && !state_.firmwareItemEnabled) || (item == 1 && !state_.configurationItemEnabled)) return;
  state_.programModeItem = item;
  ProgramModeClick();
  Changed();
}

void MainForm::SetProgramMode(ProgramMode mode) {
  // Storing the mode first is what separates this from a user's selection: ProgramModeClick then
  // sees no change and keeps the loaded file. ProgramModeItemSelected leaves mode_ old, so there
  // the file is cleared.
  mode_ = mode;
  const int item = mode == ProgramMode::Firmware ? 0 : mode == ProgramMode::Configuration ? 1 : -1;
  if (item >= 0 && item != state_.programModeItem) {
    state_.programModeItem = item;
    ProgramModeClick();  // finds the mode stored and clears nothing
  }
  Changed();
}

void MainForm::ProgramModeClick() {
  if (state_.programModeItem == 0) {
    // Compares with the mode still in force; a real change invalidates the loaded file, so Start
    // goes off until another one loads.
    if (mode_ != ProgramMode::Firmware) {
      state_.startEnabled = false;
      ClearListing();
      SetWindowTitle("");
    }
    mode_ = ProgramMode::Firmware;
    filterIndex_ = 1;
  } else {
    if (mode_ != ProgramMode::Configuration) {
      state_.startEnabled = false;
      ClearListing();
      SetWindowTitle("");
      ClearDisplays();
    }
    mode_ = ProgramMode::Configuration;
    filterIndex_ = 3;
  }
  Changed();
  UpdatePluginMode();
}

// ---------------------------------------------------------------- files

void MainForm::OpenClick() {
  if (commandsLocked()) return;
  OpenDialog dialog;
  dialog.initialDir = settings_.lastDir;
  dialog.filterIndex = filterIndex_;
  if (ui::showDialog(dialog, dialogViews().openDialog, kModalCancel) != kModalOk || dialog.fileName.empty()) return;
  // The folder is remembered before the load, so it stays the dialog's start folder even if the
  // file turns out to be unusable.
  settings_.lastDir = folderOf(dialog.fileName);
  if (!SaveLastDir(settings_.lastDir)) return;
  OpenFile(dialog.fileName);
}

void MainForm::RecentFilesClick(int index) {
  if (commandsLocked() || index < 0 || index > 3) return;
  const std::string& caption = state_.recentCaption[static_cast<size_t>(index)];
  // The first three characters are the menu prefix that UpdateRecentFiles writes: "&2 /a/b.s19"
  // gives "/a/b.s19". A caption no longer than the prefix holds no path.
  if (caption.size() <= 3) return;
  OpenFile(caption.substr(3));
}

bool MainForm::FilesDropped(const std::vector<std::string>& paths) {
  if (commandsLocked()) return true;  // refused, not a mistake of the engineer
  if (paths.empty() || paths.front().empty()) return false;
  // Only the first dropped path is opened. The result says that the drop was taken, not that the
  // file loaded.
  OpenFile(paths.front());
  return true;
}

int MainForm::OpenFile(const std::string& path) {
  if (commandsLocked()) return 1;
  if (!zym::fs::fileExists(path)) {
    errorBox(msg::kError, msg::kCannotLoadFile);
    return 1;
  }
  int result;
  {
    // The scope ends the busy cursor before RefreshSettingsInfo, which may open the interface
    // chooser.
    ui::BusyCursor cursor;
    // A loaded plug-in handles files of both modes; only without one does the mode choose between
    // the firmware loader and the configuration listing.
    if (kind_ == kPluginInterface && plugin_.loaded())
      result = LoadPluginFile(path);
    else if (mode_ == ProgramMode::Firmware)
      result = route_.LoadSerialFirmwareFile(path, *this);
    else
      result = ListConfigFile(path);
  }
  RefreshSettingsInfo();
  return result;
}

int MainForm::LoadPluginFile(const std::string& path) {
  int32_t result;
  {
    PluginCall call(*this);
    result = plugin_.LoadFirmwareFile(path.c_str(), 1, &fileInfo_);
  }
  if (result != 0) {
    // In configuration mode the failure brings no box here, but the form is cleared the same way.
    if (mode_ == ProgramMode::Firmware) errorBox(msg::kFileError, msg::kCouldNotLoadFirmware);
    state_.startEnabled = false;
    ClearDisplays();
    ClearListing();
    SetWindowTitle("");
    Changed();
    return 1;
  }
  SetWindowTitle(path);
  // The lines are copied because their memory is the plug-in's. A null entry becomes an empty
  // line, so the following lines keep their positions.
  std::vector<std::string> lines;
  if (const FwdlInfoLines* info = fileInfo_.InfoLines; info && info->Lines) {
    for (int32_t i = 0; i < info->Count; ++i) lines.emplace_back(info->Lines[i] ? info->Lines[i] : "");
  }
  SetListing(std::move(lines));
  if (mode_ == ProgramMode::Firmware) {
    state_.crcText = checkDisplay(fileInfo_.Crc);
    state_.checksumText = checkDisplay(fileInfo_.Checksum);
  } else {
    ClearDisplays();
  }
  state_.progressMax = 100;
  state_.progressPosition = 0;
  state_.startEnabled = true;
  Changed();
  // StartButtonClick does nothing while commands are locked or Start is off, so the PluginCall
  // above must have ended and startEnabled must be set by now. The download finishes before the
  // path enters the recent list.
  if (settings_.autoStart == 1) StartButtonClick();
  UpdateRecentFiles(path);
  return 0;
}

int MainForm::ListConfigFile(const std::string& path) {
  commands_.Read(path);
  // A file without commands is refused even when it parsed without error; only a parse error adds
  // its line number to the debug output.
  if (commands_.count() <= 0) {
    if (commands_.status() != CDATFile::Status::Ok)
      zym::debug::output(path + ": line " + std::to_string(commands_.errorLine()) + ": " +
                         datStatusText(commands_.status()));
    errorBox(msg::kFileError, msg::kInvalidConfigurationFile);
    return 1;
  }
  SetWindowTitle(path);
  SetListing(datListingLines(commands_));
  ClearDisplays();
  UpdateRecentFiles(path);
  state_.startEnabled = true;
  Changed();
  if (settings_.autoStart == 1) StartButtonClick();
  return 0;
}

void MainForm::UpdateRecentFiles(const std::string& path) {
  auto& recent = settings_.recentFiles;
  // A new path goes to the front and pushes the last one out: A, B, C, D with E added becomes E,
  // A, B, C. A path already listed keeps its place, and an empty path only rebuilds the captions.
  if (!path.empty() && std::find(recent.begin(), recent.end(), path) == recent.end()) {
    std::move_backward(recent.begin(), recent.end() - 1, recent.end());
    recent[0] = path;
  }
  for (size_t i = 0; i < recent.size(); ++i) {
    if (recent[i].empty()) continue;
    state_.recentCaption[i] = "&" + std::to_string(i + 1) + " " + recent[i];
    state_.recentVisible[i] = true;
  }
  Changed();
}

void MainForm::AutoDownloadBoxClick(bool checked) {
  settings_.autoStart = checked ? 1 : 0;
  state_.autoDownloadChecked = checked;
  Changed();
}

// ---------------------------------------------------------------- download

void MainForm::StartButtonClick() {
  // Loads with AutoStart call this directly and not through the button, so the enabled state has
  // to be checked here too.
  if (commandsLocked() || !state_.startEnabled) return;
  if (kind_ == kPluginInterface && plugin_.loaded()) {
    PluginDownload();
    return;
  }
  DirectDownload();
}

void MainForm::DirectDownload() {
  const bool firmware = mode_ == ProgramMode::Firmware;
  route_.PrepareStart(firmware);
  // Nothing may rebind, reload or close the window from here on: the path
  // opening pumps events already.
  busy_ = true;
  state_.startEnabled = false;
  state_.progressPosition = 0;
  UpdateCommands();
  if (route_.OpenDownloadPath(settings_.pathType, settings_.pathId, *this)) {
    Pump();
    zym::clock().sleepMs(kConnectPauseMs);
    ui::setBusy(true);
    StatusText("Connecting...");
    if (firmware)
      route_.SerialDownload(*this, static_cast<uint32_t>(std::max(settings_.eraseDelayTime, 0)));
    else
      errorBox(msg::kError, "Unable to download configuration with serial path");
    ui::setBusy(false);
  }
  // Runs after a failed opening as well, and still under busy_, so no command can touch the route
  // until it is closed.
  route_.ClosePath();
  busy_ = false;
  state_.progressPosition = 0;
  state_.statusText.clear();
  state_.startEnabled = true;
  UpdateCommands();
  Pump();
}

// ---------------------------------------------------------------- direct route host

void MainForm::ShowStatus(const std::string& text) { StatusText(text.c_str()); }

void MainForm::StepProgress() {
  // The position is not limited here; displayedProgress keeps the shown value within the range.
  ++state_.progressPosition;
  Changed();
}

void MainForm::ShowListing(std::vector<std::string> lines) {
  ClearListing();
  SetListing(std::move(lines));
  Changed();
}

// Leaves the listing alone, so lines passed to ShowListing beforehand stay visible after the
// refusal.
void MainForm::RefuseFile() {
  state_.startEnabled = false;
  ClearDisplays();
  SetWindowTitle("");
  Changed();
}

void MainForm::ShowTitle(const std::string& path) {
  SetWindowTitle(path);
  Changed();
}

void MainForm::ShowChecks(uint16_t crc, uint16_t checksum) {
  state_.crcText = checkDisplay(crc);
  state_.checksumText = checkDisplay(checksum);
  Changed();
}

void MainForm::SetProgressRange(int maximum) {
  state_.progressMax = maximum;
  // A new range restarts the count, so the steps that follow add up from 0.
  state_.progressPosition = 0;
  Changed();
}

void MainForm::AcceptFile(const std::string& path) {
  // Has to come before the automatic start, which returns at once while Start is disabled.
  state_.startEnabled = true;
  Changed();
  if (settings_.autoStart == 1) StartButtonClick();
  UpdateRecentFiles(path);
}

bool MainForm::OpenDownloadPath() {
  int32_t result;
  {
    PluginCall call(*this);
    result = plugin_.SetPath(&settings_.pathId);
  }
  // The stored path is tried first; only if the plug-in rejects it does ChangePath get its turn.
  // Events pumped between the two calls find commands still locked, because PluginDownload has set
  // busy_.
  if (result == 0) return true;
  Pump();
  {
    PluginCall call(*this);
    result = plugin_.ChangePath(&settings_.pathId);
  }
  if (result == 0) {
    RefreshSettingsInfo();
    return true;
  }
  // Even a failed change may leave a path id, and the page then has to show it.
  if (settings_.pathId != 0) RefreshSettingsInfo();
  return false;
}

void MainForm::PluginDownload() {
  // From here to the end of the loop nothing may rebind or reload the
  // plug-in, and the window may not close.
  busy_ = true;
  state_.startEnabled = false;
  UpdateCommands();

  // Shared ending of a refused and a completed run. busy_ falls before UpdateCommands, which would
  // otherwise publish the commands as still locked.
  auto finish = [&](bool enableStart) {
    busy_ = false;
    state_.progressPosition = 0;
    state_.statusText.clear();
    state_.startEnabled = enableStart;
    UpdateCommands();
    Pump();
  };

  if (!OpenDownloadPath()) {
    errorBox(msg::kWarning, msg::kUnableToAccessModule, ui::Icon::Warning);
    busy_ = false;
    state_.startEnabled = true;  // the loaded file is still good for another try
    UpdateCommands();
    return;
  }
  int32_t prepared;
  {
    PluginCall call(*this);
    prepared = plugin_.PrepareFirmwareDownload();
  }
  // Only the value 1 stops the download here; any other result goes on to the loop.
  if (prepared == 1) {
    errorBox(msg::kWarning, msg::kUnableToDownload, ui::Icon::Warning);
    finish(false);  // Start waits for the next successful load
    return;
  }
  state_.progressMax = 100;
  int32_t r = 0;
  // r is both percentage and verdict: 0 to 99 asks for another call, 100 or more ends the run, and
  // a negative value ends it with the warning. Results of 0, 40 and 100 take three calls, and the
  // 0 leaves the bar where it was.
  while (r >= 0 && r < 100) {
    Pump();
    {
      PluginCall call(*this);
      r = plugin_.RunFirmwareDownload();
    }
    if (r > 0) {
      state_.progressPosition = r;
      Changed();
    }
    if (r < 0) errorBox(msg::kWarning, msg::kDownloadFailed, ui::Icon::Warning);
  }
  // Start comes back after a failed run too, so the loaded file can be sent again.
  finish(true);
}

void MainForm::SelectTransportProvider1Click() {
  if (commandsLocked()) return;
  if (kind_ == kPluginInterface && plugin_.loaded()) {
    {
      PluginCall call(*this);
      plugin_.ChangePath(&settings_.pathId);
    }
    RefreshSettingsInfo();
  } else if (kind_ == kRouterInterface) {
    const int32_t r = route_.ChangePath(settings_.pathType, settings_.pathId, *this);
    RefreshSettingsInfo();
    // Results 0 and 5 raise no box. The page is refreshed before this check, so it is up to date
    // whatever the outcome.
    if (r != 0 && r != 5) errorBox("Transport Error", RouterErrorText(r));
  }
}

void MainForm::ChangeDelayClick() {
  if (!state_.changeDelayEnabled) return;
  const bool pluginBound = kind_ == kPluginInterface && plugin_.loaded();
  ProgramSettings dialog(settings_.eraseDelayTime, minEraseDelay_, pluginBound);
  const int result = ui::showDialog(dialog, dialogViews().programSettings, kModalCancel);
  // UpdatePluginMode carries the erase delay along with the mode, so an accepted change reaches
  // the plug-in right away.
  if (result == kModalOk && pluginBound) UpdatePluginMode();
  Changed();
}

// Pumping here redraws the window during a long call but also lets user commands in, which is why
// callers hold busy_ or a PluginCall. A null text clears the status.
void MainForm::StatusText(const char* text) {
  state_.statusText = text ? text : "";
  Pump();
}

// ---------------------------------------------------------------- help, close

void MainForm::MHomePageClick() { zym::openUrl(kHomePage); }

void MainForm::MContactClick() { zym::openUrl(kContact); }

void MainForm::MAboutClick() {
  AboutForm about;
  ui::showDialog(about, dialogViews().about, kModalOk);
}

bool MainForm::FormClose() {
  if (closed_) return true;
  // Returning false refuses the close while a plug-in call or download is running, since its code
  // would be unloaded beneath it.
  if (commandsLocked()) return false;
  if (kind_ == kPluginInterface && plugin_.loaded()) {
    int32_t result;
    {
      PluginCall call(*this);
      result = plugin_.CloseInterface(&fileInfo_);
    }
    fileInfo_.InfoLines = nullptr;
    if (result != 0) errorBox(msg::kCloseError, msg::kCloseOfDllFailed);
    // Unlike CloseInterfaceDll, this frees the library even when its close failed, because no
    // later binding will do it.
    plugin_.Free();
  }
  route_.Free();
  closed_ = true;
  SaveProgramSettings(settings_, kind_ == kRouterInterface || kind_ == kPluginInterface);
  return true;
}

// ---------------------------------------------------------------- controls

void MainForm::SetWindowTitle(const std::string& path) {
  std::string caption = msg::kDesignCaption;
  if (!path.empty()) caption += " - " + fileNameOf(path);
  // The limit counts bytes: a caption of 300 keeps its first 259.
  if (caption.size() > 259) caption.resize(259);
  state_.caption = caption;
}

void MainForm::ClearListing() {
  // An already empty listing keeps its version, so the number rises only when there were lines to
  // remove.
  if (state_.listing.empty()) return;
  state_.listing.clear();
  ++state_.listingVersion;
}

void MainForm::SetListing(std::vector<std::string> lines) {
  state_.listing = std::move(lines);
  ++state_.listingVersion;
}

void MainForm::ClearDisplays() {
  state_.checksumText.clear();
  state_.crcText.clear();
}

}  // namespace trelvo
