/*
 * Carries out the host's calls: binding the access library, choosing a path, loading a file,
 * preparing the module and stepping the download. All of them work on the one PluginState from
 * state(). A download needs a bound library, a path and a loaded file, then
 * PrepareFirmwareDownload, then RunFirmwareDownload repeated until it returns 100 or -1. The
 * packageFlag set at loading sends both calls to the package route; otherwise the mode noted at
 * preparation picks the configuration or the firmware steps.
 */
#include "plugin.h"

#include <cstdio>
#include <cstring>

#include "config_route.h"
#include "flash_mails.h"
#include "package_route.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/ui.h"

namespace vrsflash {
namespace {

using zym::ui::Buttons;
using zym::ui::Icon;

constexpr const char* kInterfacesKey = "\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces";
constexpr const char* kInterfaceName = "Velmor-S";
constexpr VrsResult kResetTimedOut = 4097;
constexpr uint32_t kResetSettleMs = 100;
// With kResetSettleMs between the polls this makes at least 50 * 100 ms = 5 s.
constexpr int kSoftwareResetDrainPolls = 50;

void box(const char* caption, const std::string& text, Icon icon = Icon::Error) {
  zym::ui::messageBox(caption, text, Buttons::Ok, icon);
}

void status(const char* text) {
  if (state().status) state().status(text);
}

}  // namespace

// Needs the access library, so call it before s.vrs is reset or replaced. The cleared handle makes
// a second call do nothing.
void destroyPath() {
  PluginState& s = state();
  if (s.handle && s.vrs) s.vrs->DestroyPath(s.handle);
  s.handle = nullptr;
}

PluginState& state() {
  static PluginState s;
  return s;
}

std::string VelmorSFolder() {
  auto key = zym::registry::RegKey::open(zym::registry::Hive::LocalMachine, kInterfacesKey,
                                         zym::registry::Access::Read);
  if (!key) return {};
  for (const std::string& name : key->valueNames()) {
    // The display name must match exactly, case included.
    if (name != kInterfaceName) continue;
    auto path = key->readString(name);
    if (!path) return {};
    const size_t slash = path->find_last_of("/\\");
    // The separator is kept because InitInterface appends the library name directly.
    return slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
  }
  return {};
}

void AttachModuleAccess(std::unique_ptr<ModuleAccess> vrs, FwdlStatusCallback statusCallback) {
  PluginState& s = state();
  s.vrs = std::move(vrs);
  // The handle is only forgotten here, not destroyed, so the caller gives up an open path first,
  // as InitInterface does.
  s.handle = nullptr;
  s.eraseDelayMs = 10000;
  s.status = statusCallback;
  s.firmware = LoadedFirmware{};
  ClosePackage();
}

int32_t InitInterface(FwdlStatusCallback statusCallback) {
  std::optional<std::string> folder = VelmorSFolder();
  // An empty folder becomes no folder, so the call below returns 1 instead of trying a bare
  // library name.
  if (folder->empty()) folder.reset();
  return InitInterface(statusCallback, folder, kAccessLibrary);
}

int32_t InitInterface(FwdlStatusCallback statusCallback, const std::optional<std::string>& folder,
                      const char* accessLibrary) {
  PluginState& s = state();
  // Tested before anything is torn down: a missing folder leaves the present binding and path as
  // they were.
  if (!folder || !accessLibrary) return 1;
  destroyPath();
  s.vrs.reset();
  BoundModuleAccess::BindError error = BoundModuleAccess::BindError::None;
  std::string detail;
  auto bound = BoundModuleAccess::bind(*folder + zym::dynlib::mapLibraryName(accessLibrary), &error, &detail);
  if (!bound) {
    if (error == BoundModuleAccess::BindError::LoadFailed)
      box("Cannot open", "Could not open the interface dll!");
    else
      box("Invalid interface", "Incorrect interface dll!");
    return 1;
  }
  AttachModuleAccess(std::move(bound), statusCallback);
  return 0;
}

int32_t CloseInterface(FwdlFileInfo* info) {
  PluginState& s = state();
  destroyPath();
  s.vrs.reset();
  s.infoList.Clear();
  // The host's pointer led into the list just cleared.
  if (info) info->InfoLines = nullptr;
  ClosePackage();
  return 0;
}

// Works both ways: takes the erase delay and the mode from the host and writes the minimum delay
// and the supported modes back.
int32_t UpdateSettings(uint32_t*, FwdlSettings* settings) {
  if (!settings) return 1;
  PluginState& s = state();
  s.eraseDelayMs = static_cast<uint32_t>(settings->EraseDelay);
  s.programMode = settings->ProgramMode;
  settings->MinEraseDelay = 1000;
  settings->SupportedModes = FWDL_SUPPORTS_BOTH;
  return 0;
}

int32_t SetPath(uint32_t* pathId) {
  PluginState& s = state();
  // The old path goes first, so a failed selection leaves no path at all.
  destroyPath();
  if (!s.vrs || !pathId) return 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    VrsHandle* h = nullptr;
    // A result of 0 with a null handle counts as a failure and uses up one of the two attempts.
    if (s.vrs->SelectPath(*pathId, &h) == 0 && h) {
      s.handle = h;
      return 0;
    }
  }
  return 1;
}

int32_t ChangePath(uint32_t* pathId) {
  PluginState& s = state();
  destroyPath();
  if (!s.vrs || !pathId) return 1;
  VrsHandle* h = nullptr;
  if (s.vrs->UserSelectPath(pathId, &h) == 0 && h) {
    s.handle = h;
    return 0;
  }
  return 1;
}

int32_t LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info) {
  PluginState& s = state();
  if (fileCount == 0) {
    box("Error", "No files selected.");
    return 4;
  }
  if (fileCount != 1) {
    box("Error", "Too many files selected.");
    return 4;
  }
  if (!fileName) return 1;
  const std::string name = fileName;
  if (name.find(".fwp") != std::string::npos) {
    // Set before the load, so after a failed one the preparation still takes the package route,
    // where it finds no dialog and returns 1.
    s.packageFlag = true;
    return LoadPackage(name, info);
  }
  s.packageFlag = false;
  s.fileName = name;
  switch (s.programMode) {
    case FWDL_MODE_CONFIGURATION: return LoadConfigFile(name, info);
    case FWDL_MODE_FIRMWARE: return LoadFirmwareImage(name, info, s.infoList, s.firmware);
    // Before the host has told the mode there is nothing to load a file as.
    default: return 1;
  }
}

bool ResetModule() {
  PluginState& s = state();
  if (!s.vrs) return false;
  const VrsResult r = s.vrs->Reset(s.handle, VRS_RESET_RESTART, kResetTimeoutMs);
  if (r == 0) {
    zym::clock().sleepMs(kResetSettleMs);
    zym::ui::processMessages();
    return true;
  }
  // A time-out counts as a completed reset and skips the software restart below.
  if (r == kResetTimedOut) return true;
  // The reset line did not work: ask the module's software to restart.
  Mail mail = MakeMail(1, kInfoSoftwareReset, 1);
  if (s.vrs->SendMail(s.handle, &mail, kMailTimeoutMs) != 0) return false;
  // Some reply has to arrive, but its content isn't examined.
  if (s.vrs->ReceiveMail(s.handle, &mail, kMailTimeoutMs) != 0) return false;
  for (int i = 0; i < kSoftwareResetDrainPolls; ++i) {
    zym::clock().sleepMs(kResetSettleMs);
    Mail stray{};
    // A time-out of 0 makes this a poll. Mails that turn up during the restart are dropped, so
    // they aren't read as answers later.
    s.vrs->ReceiveMail(s.handle, &stray, 0);
    zym::ui::processMessages();
  }
  return true;
}

bool IdentifyModule() {
  PluginState& s = state();
  if (!s.vrs) return false;
  VrsModuleInfo info{};
  info.Size = sizeof info;
  if (s.vrs->ModuleInfo(s.handle, &info, kModuleInfoTimeoutMs) != 0) return false;
  const zym::S0Header& h = s.firmware.header;
  // Without a header in the firmware there is nothing to compare, so just these two module types
  // are accepted.
  if (!h.Present) return info.ModuleType == 0x0101 || info.ModuleType == 0x0201;
  if (info.ModuleType != h.ModuleId) {
    box("Warning", "Module Type mismatch between firmware and physical module", Icon::Warning);
    return false;
  }
  // A module that reports fieldbus type 0 skips this comparison.
  if (info.FieldbusType != 0 && info.FieldbusType != h.NetworkId) {
    box("Warning", "Fieldbus Type mismatch between firmware and physical module", Icon::Warning);
    return false;
  }
  // The two decimal parts form the high and low byte: 1 and 20 give 276, or 0x0114. A header value
  // of 0 turns the comparison off.
  const uint16_t headerBoot = static_cast<uint16_t>(h.DecimalA * 256 + h.DecimalB);
  if (info.BootloaderVersion != headerBoot && headerBoot != 0) {
    box("Warning", "Boot Loader Version mismatch between firmware and physical module", Icon::Warning);
    return false;
  }
  return true;
}

int32_t PrepareFirmwareDownload() {
  PluginState& s = state();
  int32_t result = 0;
  if (s.packageFlag) {
    result = PreparePackageDownload(s.packageRoutes);
  } else {
    status("Resetting Velmor");
    if (!ResetModule()) {
      box("Error", "Unable to reset Velmor!");
      result = 1;
    } else {
      status("Verifying module type");
      if (!IdentifyModule()) {
        box("Error", "Module identification failed");
        result = 1;
      } else {
        s.runState = kRunStart;
        // The run keeps this mode: a change of mode meanwhile applies to the
        // next download, never to a firmware half flashed.
        s.runMode = s.programMode;
      }
    }
  }
  zym::ui::processMessages();
  return result;
}

// One call does one step and returns the progress. The cases that break out of the switch, a start
// without an image and a state not listed, share the failure exit at the end; a call after
// kRunFailed lands there too.
int32_t FirmwareRunStep() {
  PluginState& s = state();
  switch (s.runState) {
    case kRunStart: {
      if (!s.firmware.image) break;
      s.imageFlash.Start(*s.firmware.image);
      s.stepsPerPercent = StepsPerPercent(s.imageFlash.progress().blockCount);
      s.stepCounter = 0;
      s.progress = 1;
      s.runState = kRunRunning;
      return s.progress;
    }
    case kRunRunning: {
      FlashLink link;
      link.vrs = s.vrs.get();
      link.handle = s.handle;
      link.status = s.status;
      link.eraseDelayMs = s.eraseDelayMs;
      link.localTime = s.localTime;
      const int r = s.vrs ? s.imageFlash.Step(link) : static_cast<int>(kFlashFailed);
      if (r == kFlashStepDone) {
        // With 4 steps per percent every fourth step adds one, so progress goes from 1 to 2 after
        // four steps.
        if (++s.stepCounter == s.stepsPerPercent) {
          ++s.progress;
          s.stepCounter = 0;
        }
        // 100 tells the caller that the download is over, so reaching it by counting while steps
        // remain ends the run as failed.
        if (s.progress >= 100) {
          box("Error", "Unexpected variable value, progress=100 but download not finished", Icon::Information);
          s.runState = kRunFailed;
          s.progress = -1;
        }
      } else if (r == kFlashComplete) {
        // 99 makes the caller come back once more for the end message; 100 would make
        // RunFirmwareDownload give up the path already.
        s.progress = 99;
        s.runState = kRunFinishing;
      } else {
        s.progress = -1;
        s.runState = kRunFailed;
      }
      return s.progress;
    }
    case kRunFinishing: {
      char text[64];
      std::snprintf(text, sizeof text, "%u kBytes transferred!", s.imageFlash.progress().bytesSent / 1024);
      box("Transfer OK", text, Icon::Information);
      s.progress = 100;
      s.runState = kRunDone;
      return s.progress;
    }
    case kRunDone:
      s.progress = 100;
      return s.progress;
    default: break;
  }
  box("Error", "Unable to download firmware.");
  s.runState = kRunFailed;
  s.progress = -1;
  return s.progress;
}

int32_t RunFirmwareDownload() {
  PluginState& s = state();
  int32_t result;
  if (s.packageFlag) {
    result = RunPackageDownload();
  } else if (!zym::fs::fileExists(s.fileName)) {
    box("Error", "Can't find download file!");
    s.runState = kRunFailed;
    s.progress = -1;
    result = -1;
  } else if (s.runMode == FWDL_MODE_CONFIGURATION) {
    result = ConfigRunStep();
  } else if (s.runMode == FWDL_MODE_FIRMWARE) {
    result = FirmwareRunStep();
  } else {
    box("Error", "Unable to download firmware.");
    s.runState = kRunFailed;
    s.progress = -1;
    result = -1;
  }
  zym::ui::processMessages();
  // Both final results give up the path, so the next download needs SetPath or ChangePath first.
  if (result == 100 || result == -1) destroyPath();
  return result;
}

}  // namespace vrsflash
