#include "plugin.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "handlers/router_binder.h"
#include "image_window.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "support/s19.h"
#include "target_choice.h"

namespace vrc {
namespace {

namespace reg = zym::registry;
using zym::ui::Buttons;
using zym::ui::Icon;

constexpr const char* kSerialPathsKey = "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\";
constexpr uint32_t kFirstUserPathId = 10000;
constexpr int kPollAttempts = 15;
constexpr uint32_t kPollPauseMs = 1000;
constexpr uint32_t kResponsePollMs = 1;
constexpr uint32_t kAfterStartMs = 1000;
constexpr size_t kInformationBytes = 26;
constexpr int32_t kSerialPaths = 1;

void box(const char* caption, const std::string& text, Icon icon) {
  zym::ui::messageBox(caption, text, Buttons::Ok, icon);
}

void status(const char* text) {
  if (state().status) state().status(text);
}

bool isTarget(const std::string& name) { return name == kCarrierboard || name == kFieldbusInterface; }

// Polls the library until the request has ended, letting the host's window
// messages through; the outcome and its reply data.
int16_t waitForAnswer(uint8_t* length, uint8_t** data) {
  for (;;) {
    const int16_t r = state().api.CommandResponse(length, data);
    if (r != 1) return r;
    zym::ui::processMessages();
    zym::clock().sleepMs(kResponsePollMs);
  }
}

int16_t waitForAnswer() {
  uint8_t length = 0;
  uint8_t* data = nullptr;
  return waitForAnswer(&length, &data);
}

void closePort() {
  if (state().bound) state().api.CloseComPort();
}

}  // namespace

void InfoList::Assign(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  pointers_.clear();
  for (const auto& l : lines_) pointers_.push_back(l.c_str());
  block_.Count = static_cast<int32_t>(lines_.size());
  block_.Lines = pointers_.empty() ? nullptr : pointers_.data();
}

PluginState& state() {
  static PluginState s;
  return s;
}

void ResetState() {
  PluginState& s = state();
  s.library.reset();
  s = PluginState{};
}

void AttachVrcwire(const VrcwireApi& api) {
  state().api = api;
  state().bound = true;
}

// ------------------------------------------------------------ COM port ----

std::optional<std::string> ComPortNameOf(const std::vector<uint8_t>& configuration) {
  if (configuration.size() < 4) return std::nullopt;
  const unsigned number = static_cast<unsigned>(configuration[2] | configuration[3] << 8);
  char name[16];
  std::snprintf(name, sizeof name, "COM%u", number);
  return std::string(name);
}

PortName ReadComPortName(uint32_t pathId) {
  // Ids below 10000 are the machine's paths, the rest the user's own.
  const reg::Hive hive = pathId < kFirstUserPathId ? reg::Hive::LocalMachine : reg::Hive::CurrentUser;
  auto key = reg::RegKey::open(hive, kSerialPathsKey + std::to_string(pathId), reg::Access::Read);
  if (!key) return PortName::KeyMissing;
  if (!key->readString("Transport provider") || !key->readString("User Name")) return PortName::Unreadable;
  auto config = key->readBinary("Configuration");
  if (!config) return PortName::Unreadable;
  auto name = ComPortNameOf(*config);
  if (!name) return PortName::Unreadable;
  state().ComPortName = *name;
  return PortName::Ok;
}

int32_t ShowTargetDialog() {
  PluginState& s = state();
  if (s.showTargetDialog) return s.showTargetDialog(s.TargetName);
  return ChooseTarget(s.TargetName);
}

int32_t ChoosePath(uint32_t* pathId) {
  if (ShowTargetDialog() != 0) return 1;
  if (zym::LoadRouterLibrary("pathrouter.DLL") != zym::ROUTER_BIND_DONE) {
    box("Error", "Failed to load pathrouter.dll", Icon::Error);
    return 1;
  }
  const zym::RouterApi& router = zym::moduleRouterBinder().api();
  int32_t mask = kSerialPaths;
  uint32_t id = pathId ? *pathId : 0;
  TpPath* path = nullptr;
  const TpResult r = router.UserSelectPath(&mask, &id, &path);
  if (path) router.DestroyPath(path);
  zym::UnloadRouterLibrary();
  if (r != 0) return 1;
  if (pathId) *pathId = id;
  return ReadComPortName(id) == PortName::Ok ? 0 : 1;
}

// ------------------------------------------------------------- exports ----

int32_t InitInterface(FwdlStatusCallback statusCallback) {
  PluginState& s = state();
  s.status = statusCallback;
  if (s.bound) return 1;
  const std::string own = zym::dynlib::folderOfAddress(reinterpret_cast<const void*>(&InitInterface)) + "vrcwire.so";
  std::optional<zym::dynlib::Library> lib;
  if (std::filesystem::exists(own)) lib = zym::dynlib::Library::load(own);
  if (!lib) lib = zym::dynlib::Library::load("vrcwire.dll");
  if (!lib) return 1;
  VrcwireApi api;
  if (!fetchVrcwireApi(*lib, api, nullptr)) return 1;  // the library is freed with lib
  s.library = std::move(lib);
  AttachVrcwire(api);
  s.api.Init(0, 0);
  return 0;
}

int32_t CloseInterface(FwdlFileInfo* info) {
  PluginState& s = state();
  if (s.bound) {
    s.api.Close();
    s.library.reset();
    s.api = VrcwireApi{};
    s.bound = false;
  }
  s.infoLines.reset();
  if (info) info->InfoLines = nullptr;
  return 0;
}

int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* settings) {
  PluginState& s = state();
  switch (ReadComPortName(pathId ? *pathId : 0)) {
    case PortName::KeyMissing: s.ComPortName = "-"; break;
    case PortName::Unreadable: return 1;
    case PortName::Ok: break;
  }
  if (!settings) return 0;
  settings->SupportedModes = FWDL_SUPPORTS_FIRMWARE;
  if (s.bound && s.api.SetFlashEraseTimer) {
    const int32_t ms = settings->EraseDelay < 0 ? 0 : settings->EraseDelay;
    s.api.SetFlashEraseTimer(static_cast<uint16_t>(ms / 1000));
  }
  settings->MinEraseDelay = 1000;
  std::snprintf(settings->ExtLabel1, sizeof settings->ExtLabel1, "%s", "Target:");
  std::snprintf(settings->ExtValue1, sizeof settings->ExtValue1, "%s", s.TargetName.c_str());
  return 0;
}

int32_t SetPath(uint32_t* pathId) {
  PluginState& s = state();
  if (!isTarget(s.TargetName) && ShowTargetDialog() != 0) return 1;
  if (ReadComPortName(pathId ? *pathId : 0) != PortName::Ok) {
    const int32_t r = ChoosePath(pathId);
    if (r != 0) return r;
  }
  if (!s.bound) return 1;
  return s.api.OpenComPort(s.ComPortName.c_str()) ? 0 : 1;
}

int32_t ChangePath(uint32_t* pathId) {
  PluginState& s = state();
  const int32_t r = ChoosePath(pathId);
  if (r != 0) return r;
  if (!s.bound) return 1;
  if (!s.api.OpenComPort(s.ComPortName.c_str())) return 1;
  s.api.CloseComPort();
  return 0;
}

int32_t LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info) {
  PluginState& s = state();
  bool dialogShown = false;
  if (!isTarget(s.TargetName)) {
    ShowTargetDialog();
    dialogShown = true;
    if (!isTarget(s.TargetName)) return 1;
  }
  // A choice made for this file only is not kept when the file is refused.
  auto refuse = [&](int32_t result) {
    if (dialogShown) s.TargetName = kNotSelected;
    return result;
  };
  const std::string name = fileName ? fileName : "";
  if (zym::CheckS0Header(name, s.header) != zym::HeaderCheck::Usable) return refuse(4);
  if (s.header.Present) {
    const bool vrs = s.header.Tag() == "VRS" && s.header.ModuleId == 0x0101 && s.TargetName == kFieldbusInterface;
    const bool vrc = s.header.Tag() == "VRC" && s.TargetName == kCarrierboard;
    if (!vrs && !vrc) {
      box("Error", "Mismatch between filetype and target", Icon::Error);
      return refuse(4);
    }
  }
  if (fileCount == 0 || fileCount >= 2) {
    box("Warning", fileCount == 0 ? "No files selected." : "Too many files selected.", Icon::Warning);
    return refuse(4);
  }

  s.fileName = name;
  zym::S19 image(name);
  const bool parsed = image.Parse();
  if (!s.infoLines) s.infoLines.emplace();
  s.infoLines->Assign(image.Listing());
  if (info) info->InfoLines = s.infoLines->block();
  if (!parsed) {
    if (info) info->Crc = info->Checksum = 0;
    return refuse(4);
  }

  WindowRefusal refusal;
  const ImageWindow w = ChooseWindow(s.header, image, refusal);
  switch (refusal) {
    case WindowRefusal::None: break;
    case WindowRefusal::NotSupportedThis:
      box("Error", "This file is not supported by this Trelvo", Icon::Error);
      return refuse(1);
    case WindowRefusal::NotFirmware:
      box("Error", "This is not an ZYM firmware file", Icon::Error);
      return refuse(1);
    case WindowRefusal::NotSupported:
      box("Error", "This file is not supported by Trelvo", Icon::Error);
      return refuse(1);
  }
  if (info) {
    info->Crc = WindowCrc(image, w);
    info->Checksum = static_cast<int32_t>(WindowChecksum(s.header, image, w));
  }
  s.KbytesTransferred = KbytesOf(w);
  return 0;
}

int32_t PrepareFirmwareDownload() {
  state().VrcState = kVerify;
  return 0;
}

// ----------------------------------------------------------------- run ----

int DetectModule() {
  PluginState& s = state();
  bool present = false;
  for (int attempt = 0; attempt < kPollAttempts && !present; ++attempt) {
    if (s.api.PollRequest() == 0 && waitForAnswer() == 0) {
      present = true;
      break;
    }
    zym::clock().sleepMs(kPollPauseMs);
    zym::ui::processMessages();
  }
  if (!present) return 1;
  if (s.header.ModuleId == 0) return 0;
  if (s.api.MonReadInformationRequest() != 0) return 1;
  uint8_t length = 0;
  uint8_t* data = nullptr;
  if (waitForAnswer(&length, &data) != 0) return 0;
  // The compared bytes must be part of the reply.
  if (!data || length < kInformationBytes) return 4;
  const std::string_view type = s.header.Tag();
  if (s.TargetName == kCarrierboard && type == "VRC") {
    return (data[24] << 8 | data[25]) == s.header.ModuleId ? 0 : 4;
  }
  if (s.TargetName == kFieldbusInterface && type == "VRS") {
    const unsigned network = static_cast<unsigned>(data[16] << 8 | data[17]);
    if (network != s.header.NetworkId && network != 0) return 4;
    if (s.header.DecimalA == 0 && s.header.DecimalB == 0) return 0;
    return data[20] == s.header.DecimalA && data[21] == s.header.DecimalB ? 0 : 4;
  }
  return 4;
}

int CheckPasswordProtection() {
  PluginState& s = state();
  // Six zero bytes: the empty password, which asks whether one is set.
  if (s.api.PasswordCfgRequest(0, "") != 0) return 1;
  uint8_t length = 0;
  uint8_t* data = nullptr;
  if (waitForAnswer(&length, &data) != 0) return 0;
  if (length == 0 || !data) return 1;
  for (uint8_t i = 0; i < length; ++i)
    if (data[i] != 0) return 1;
  return 0;
}

int StartDownload() {
  PluginState& s = state();
  if (s.TargetName == kCarrierboard) {
    if (s.api.FirmwareDownloadRequest(s.fileName.c_str()) != 0) {
      box("Error", "Transfer error!", Icon::Error);
      return 1;
    }
  } else if (s.TargetName == kFieldbusInterface) {
    if (s.api.FirmwareDownloadToVRSRequest(s.fileName.c_str()) != 0) {
      box("Error", "Transfer error!", Icon::Error);
      return 1;
    }
    zym::clock().sleepMs(kAfterStartMs);
    zym::ui::processMessages();
  } else {
    box("Warning", "Unknown target!", Icon::Warning);
    return 1;
  }
  if (waitForAnswer() == 0) return 0;
  box("Error", "Transfer error!", Icon::Error);
  return 1;
}

int32_t RunFirmwareDownload() {
  PluginState& s = state();
  std::error_code ec;
  if (s.fileName.empty() || !std::filesystem::is_regular_file(s.fileName, ec)) {
    box("Warning", "Can't find download file!", Icon::Warning);
    closePort();
    s.VrcState = kFailed;
    return s.VrcState;
  }
  switch (s.VrcState) {
    case kVerify:
      status("Verifying module type");
      zym::ui::processMessages();
      s.VrcState = kDetect;
      break;
    case kDetect:
      switch (DetectModule()) {
        case 0:
          status("Programming flash");
          s.VrcState = kPassword;
          break;
        case 4:
          box("Warning", "Unable to download file!", Icon::Warning);
          closePort();
          s.VrcState = kFailed;
          break;
        default:
          box("Warning", "Unable to detect module!", Icon::Warning);
          closePort();
          s.VrcState = kFailed;
          break;
      }
      break;
    case kPassword:
      if (CheckPasswordProtection() == 1) {
        box("Warning", "Module is password protected!", Icon::Warning);
        closePort();
        s.VrcState = kFailed;
      } else {
        s.VrcState = kDownload;
      }
      break;
    case kDownload:
      if (StartDownload() != 0) {
        closePort();
        s.VrcState = kFailed;
      } else {
        s.VrcState = kFinish;
      }
      break;
    case kFinish:
      box("Transfer OK", std::to_string(s.KbytesTransferred) + " Kbytes transferred!", Icon::Information);
      closePort();
      s.VrcState = kDone;
      break;
    default:
      box("Warning", "Unable to download firmware.", Icon::Warning);
      s.VrcState = kFailed;
      break;
  }
  return s.VrcState >= 0 && s.VrcState <= 99 ? 0 : s.VrcState;
}

}  // namespace vrc
