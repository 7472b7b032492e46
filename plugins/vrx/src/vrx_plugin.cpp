/*
 * Directs each plug-in call by the target's name: fieldbus work goes on to the S-family logic,
 * carrier-board work is done here. InitInterface comes first, as it binds KRQCOM and the
 * extractor. SetPath or ChangePath settles the target and makes the other one give up the port,
 * LoadFirmwareFile fills the package, PrepareFirmwareDownload fixes target and port, and repeated
 * RunFirmwareDownload calls advance the transfer. They share the single VrxState, which
 * CloseInterface takes down in a fixed order.
 */
#include "vrx_plugin.h"

#include <cstdio>

#include "handlers/router_binder.h"
#include "pathrouter/path_keys.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "package_route.h"
#include "plugin.h"
#include "zym/libname.h"
#include "zym/provider.h"

namespace zym::vrx {
namespace {

using ui::Buttons;
using ui::Icon;

constexpr const char* kInterfacesKey = "\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces";
constexpr const char* kRouterFileName = "pathrouter.DLL";
constexpr int32_t kSerialTypeMask = 1;

void errorBox(const char* text) { ui::messageBox("Error", text, Buttons::Ok, Icon::Error); }

void copyText(char (&field)[FWDL_SETTINGS_TEXT], const std::string& text) {
  // Longer text is cut to fit and still terminated; the "%s" keeps a percent sign in the text from
  // being read as a format.
  std::snprintf(field, sizeof field, "%s", text.c_str());
}

// What the carrier board holds is let go: KRQCOM's session (and with it the
// COM port) and a boot-monitor port left open.
void releaseCarrierHold() {
  VrxState& s = state();
  // Ends the session but keeps the library bound, so a later carrier download can start without
  // another InitInterface.
  if (s.krqcom) s.krqcom->Disconnect();
  if (s.monitor) s.monitor->Release();
  s.monitor.reset();
}

// Before one target opens the gateway's port, the other gives it up.
void releaseOtherTarget(const std::string& target) {
  if (target == kCarrierboard)
    vrsflash::destroyPath();
  else if (target == kFieldbusInterface)
    releaseCarrierHold();
}

// The boot monitor of the carrier download: made when the fallback needs it.
class MonitorSlot : public BootMonitor {
 public:
  // The slot has no data of its own: RunFirmwareDownload makes a new one for each step, and the
  // port opened in one step is found again in state() by the next.
  bool Open(const std::string& portName) override {
    VrxState& s = state();
    if (s.monitor) s.monitor->Release();
    s.monitor.reset();
    if (!hooks().makeMonitor) return false;
    auto m = hooks().makeMonitor();
    // Stored only once it is open; a monitor that fails to open is destroyed here and the slot
    // stays empty.
    if (!m || !m->Open(portName)) return false;
    s.monitor = std::move(m);
    return true;
  }
  bool IsOpen() const override { return state().monitor && state().monitor->IsOpen(); }
  void Release() override {
    VrxState& s = state();
    if (s.monitor) s.monitor->Release();
    s.monitor.reset();
  }
  void DiscardInput() override {
    if (state().monitor) state().monitor->DiscardInput();
  }
  int MenuStep(const std::string& bootFile) override {
    return state().monitor ? state().monitor->MenuStep(bootFile) : kCarrierFailed;
  }
  int PromptStep(const std::string& bootFile) override {
    return state().monitor ? state().monitor->PromptStep(bootFile) : kCarrierFailed;
  }
};

int32_t chooseTarget() {
  VrxState& s = state();
  if (!hooks().showTargetDialog) return 1;
  return hooks().showTargetDialog(s.TargetName);
}

}  // namespace

// Built on first use, so the static initializer that installs the hooks can run before this file's
// own statics are set up.
VrxHooks& hooks() {
  static VrxHooks h;
  return h;
}

VrxState& state() {
  static VrxState s;
  return s;
}

std::optional<std::string> VrxFolder() {
  auto key = registry::RegKey::open(registry::Hive::LocalMachine, kInterfacesKey, registry::Access::Read);
  if (!key) return std::nullopt;
  std::optional<std::string> folder;
  for (const std::string& name : key->valueNames()) {
    const auto path = key->readString(name);
    if (!path || !libraryPathNames(*path, kPluginLibrary)) continue;
    // The last matching entry wins.
    const size_t slash = path->find_last_of("/\\");
    // The separator is kept: "C:\Fw\vrx.dll" gives "C:\Fw\". An entry without one gives an empty
    // string, which is a match and differs from nullopt.
    folder = slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
  }
  return folder;
}

int32_t ReadComPortName(const uint32_t* pathId) {
  VrxState& s = state();
  // This exit and the one for a missing key leave ComPortName and TargetName as they were.
  if (!pathId) return 1;
  const registry::Hive hive = *pathId < router::kFirstUserId ? registry::Hive::LocalMachine : registry::Hive::CurrentUser;
  const std::string keyPath = router::pathListKey(PATH_TYPE_SERIAL) + "\\" + router::pathKeyName(*pathId);
  auto key = registry::RegKey::open(hive, keyPath, registry::Access::Read);
  if (!key) return 1;
  const auto config = key->readBinary(router::kConfiguration);
  // A block too short to hold the port number counts as unreadable.
  if (!config || config->size() < 4) {
    // Also drops the target, so the next SetPath asks for it again.
    s.ComPortName = "-";
    s.TargetName = kNotSelected;
    return 1;
  }
  // The port number is 16 bits, low byte first: 03 00 is 3 and gives "COM3", while 2C 01 is 300,
  // out of range, and gives "-" though the result is still 0.
  const unsigned port = static_cast<unsigned>((*config)[2]) | static_cast<unsigned>((*config)[3]) << 8;
  s.ComPortName = port >= 1 && port <= 98 ? "COM" + std::to_string(port) : std::string("-");
  return 0;
}

int32_t InitInterface(FwdlStatusCallback status) {
  VrxState& s = state();
  s.status = status;
  const std::optional<std::string> folder = VrxFolder();
  // The fieldbus interface's packages come with this plug-in's entry, and
  // only through the mailbox: the gateway has no serial route to the
  // module's boot code.
  vrsflash::state().packageLibrary = kPluginLibrary;
  vrsflash::state().packageRoutes = vrsflash::kRouteMailbox;
  if (vrsflash::InitInterface(status, folder, kGatewayAccessLibrary) != 0) return 1;

  // A second call without CloseInterface ends here instead of replacing a bound KRQCOM.
  if (s.krqcom) return 1;
  if (!hooks().bindKrqcom) return 1;
  s.krqcom = hooks().bindKrqcom(folder.value_or(std::string()), status);
  if (!s.krqcom) return 1;

  s.load.package.Clear();
  s.extractor = hooks().bindExtractor ? hooks().bindExtractor(folder.value_or(std::string())) : nullptr;
  if (!s.extractor) {
    // Not returned as a failure: the host is asked to quit, and until it does LoadFirmwareFile
    // checks the extractor for itself.
    errorBox("Failed to open Dll, cannot continue!\n(pkgstore)");
    ui::requestQuit();
  }
  return 0;
}

int32_t CloseInterface(FwdlFileInfo* info) {
  VrxState& s = state();
  // The S-family close also gives the listing back; it is the only one, so
  // it is freed once.
  const int32_t r = vrsflash::CloseInterface(info);
  if (info) info->InfoLines = nullptr;
  // Has to come before krqcom is reset, since Disconnect goes through it.
  releaseCarrierHold();
  s.krqcom.reset();
  s.carrier.Reset();
  s.runTarget = kNotSelected;
  // The last load's extraction goes while the library that made it is bound.
  s.load.dialog.reset();
  s.load.package.Clear();
  if (s.extractor) s.extractor->FreeExtraction();
  s.load.folder.reset();
  s.extractor.reset();
  return r;
}

int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* settings) {
  VrxState& s = state();
  // The result is ignored so that the settings are filled in anyway, but the call may set
  // TargetName to "Not selected" and so must precede the copy below.
  ReadComPortName(pathId);
  if (!settings) return 1;
  settings->SupportedModes = FWDL_SUPPORTS_FIRMWARE;
  settings->MinEraseDelay = 0;
  copyText(settings->ExtLabel1, "Target:");
  copyText(settings->ExtValue1, s.TargetName);
  if (s.TargetName == kFieldbusInterface) return vrsflash::UpdateSettings(pathId, settings);
  return 0;
}

int32_t SetPath(uint32_t* pathId) {
  VrxState& s = state();
  // Asks only while no target is chosen; ChangePath asks each time.
  if (s.TargetName != kCarrierboard && s.TargetName != kFieldbusInterface) {
    if (chooseTarget() != 0) return 1;
  }
  // Read before the other target is released, so an unreadable path costs nobody the port.
  if (ReadComPortName(pathId) != 0) return 1;
  releaseOtherTarget(s.TargetName);
  if (s.TargetName == kFieldbusInterface) return vrsflash::SetPath(pathId);
  if (s.TargetName == kCarrierboard) return 0;  // the Run steps open the port
  return 1;
}

int32_t ChangePath(uint32_t* pathId) {
  VrxState& s = state();
  if (chooseTarget() != 0) return 1;
  releaseOtherTarget(s.TargetName);
  if (s.TargetName == kFieldbusInterface) return vrsflash::ChangePath(pathId);
  if (s.TargetName != kCarrierboard) return 1;
  if (!pathId) return 1;

  const int32_t bind = LoadRouterLibrary(kRouterFileName);
  if (bind != ROUTER_BIND_DONE && bind != ROUTER_BIND_ALREADY) {
    errorBox("Failed to load pathrouter.dll");
    return 1;
  }
  // Refers to the binder's table, so the calls below, DestroyPath included, must be made before
  // the library is unloaded.
  const RouterApi& tp = moduleRouterBinder().api();
  int32_t typeMask = kSerialTypeMask;
  TpPath* path = nullptr;
  const TpResult r = tp.UserSelectPath(&typeMask, pathId, &path);
  // Only the choice counts: the port is opened by the Run steps.
  if (path) tp.DestroyPath(path);
  // A binding someone else made stays theirs.
  if (bind == ROUTER_BIND_DONE) UnloadRouterLibrary();
  // ComPortName is not refreshed here; the next SetPath or UpdateSettings reads the chosen path.
  return r == 0 ? 0 : 1;
}

int32_t LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info) {
  VrxState& s = state();
  if (s.TargetName == kFieldbusInterface) return vrsflash::LoadFirmwareFile(fileName, fileCount, info);
  if (s.TargetName != kCarrierboard) {
    errorBox("Please select a path before attempting to load a firmware file.");
    return 4;
  }
  if (fileCount >= 2) {
    errorBox("Too many files selected.");
    return 4;
  }
  // Reached with zero or a negative count.
  if (fileCount != 1) {
    errorBox("No files selected.");
    return 4;
  }
  if (!fileName) return 1;
  // The Run steps read s.load.package through a pointer, so it must not be replaced during a
  // transfer.
  if (s.carrier.underWay()) return 1;
  if (!s.extractor) {
    errorBox("Failed to open Dll, cannot continue!\n(pkgstore)");
    return 1;
  }
  std::vector<std::string> lines;
  const int32_t r = LoadCarrierPackage(fileName, info, *s.extractor, s.load, lines);
  // A failed load still shows the lines it produced; one without lines leaves the earlier listing
  // in place.
  if (r == 0 || !lines.empty()) {
    vrsflash::InfoList& list = vrsflash::state().infoList;
    list.Assign(std::move(lines));
    if (info) info->InfoLines = list.block();
  }
  return r;
}

int32_t PrepareFirmwareDownload() {
  VrxState& s = state();
  // Cleared first, so after a failed preparation a Run step reports an incorrect path instead of
  // using the previous target.
  s.runTarget = kNotSelected;
  int32_t r = 1;
  if (s.TargetName == kCarrierboard)
    r = 0;
  else if (s.TargetName == kFieldbusInterface)
    r = vrsflash::PrepareFirmwareDownload();
  if (r == 0) {
    s.runTarget = s.TargetName;
    s.runPort = s.ComPortName;
  }
  return r;
}

int32_t RunFirmwareDownload() {
  VrxState& s = state();
  int32_t r;
  if (s.runTarget == kCarrierboard) {
    // Slot and link are rebuilt for each step; what lasts between steps is in s.carrier and the
    // rest of the state.
    MonitorSlot monitor;
    CarrierLink link;
    link.krqcom = s.krqcom.get();
    link.monitor = &monitor;
    link.status = s.status;
    link.portName = s.runPort;
    link.package = &s.load.package;
    r = s.carrier.Step(link);
  } else if (s.runTarget == kFieldbusInterface) {
    r = vrsflash::RunFirmwareDownload();
  } else {
    s.carrier.Reset();
    errorBox("Incorrect path selected.");
    r = -1;
  }
  // A result from 0 to 99 keeps the download going; 100 or a negative one ends it, and another Run
  // needs a new preparation.
  if (r >= 100 || r < 0) s.runTarget = kNotSelected;
  return r;
}

}  // namespace zym::vrx
