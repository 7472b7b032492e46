// The X-family plug-in's module-wide state and the logic behind its eight
// FWDL_ exports. A gateway has two download targets: its carrier board
// (through KRQCOM, with the boot monitor as fallback) and the S-family
// fieldbus interface inside it (through the S-family logic over vrsgate).
// Everything runs on the host's window thread; pumping re-enters the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "carrier_download.h"
#include "carrier_package.h"
#include "zym/fwdl.h"

namespace zym::vrx {

inline constexpr const char* kCarrierboard = "Carrierboard";
inline constexpr const char* kFieldbusInterface = "Fieldbus Interface";
inline constexpr const char* kNotSelected = "Not selected";
inline constexpr const char* kGatewayAccessLibrary = "vrsgate.dll";
inline constexpr const char* kPluginLibrary = "vrx.dll";

// What the plug-in binds or shows, replaceable by tests.
struct VrxHooks {
  // KRQCOM bound from folder (with its trailing '/'), else by bare name;
  // nullptr when it cannot be bound (after the status text of a missing
  // entry point, when that was the cause).
  std::function<std::unique_ptr<Krqcom>(const std::string& folder, FwdlStatusCallback status)> bindKrqcom;
  // The package database's extraction, bound from folder (empty: bare name).
  std::function<std::unique_ptr<PackageExtractor>(const std::string& folder)> bindExtractor;
  // A fresh, unopened boot-monitor port.
  std::function<std::unique_ptr<BootMonitor>()> makeMonitor;
  // The target dialog: writes targetName when confirmed; 0 confirmed, else 1.
  std::function<int(std::string& targetName)> showTargetDialog;
};
VrxHooks& hooks();

struct VrxState {
  std::string TargetName = kNotSelected;
  std::string ComPortName = "COM1";
  FwdlStatusCallback status = nullptr;
  std::unique_ptr<Krqcom> krqcom;
  std::unique_ptr<PackageExtractor> extractor;
  // Exists only on the boot-monitor path.
  std::unique_ptr<BootMonitor> monitor;
  CarrierDownload carrier;
  CarrierLoad load;
  // The target and port of the download under way, fixed by its
  // preparation: settings refreshed while it runs change only the next one.
  std::string runTarget = kNotSelected;
  std::string runPort;
};
VrxState& state();

// The folder of the last interface entry whose library is this plug-in,
// with its trailing '/'; nullopt when there is none.
std::optional<std::string> VrxFolder();

// Port name of a serial path: 0 (ComPortName set), 1 the path's key or
// configuration cannot be read.
int32_t ReadComPortName(const uint32_t* pathId);

int32_t InitInterface(FwdlStatusCallback status);
int32_t CloseInterface(FwdlFileInfo* info);
int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* settings);
int32_t SetPath(uint32_t* pathId);
int32_t ChangePath(uint32_t* pathId);
int32_t LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info);
int32_t PrepareFirmwareDownload();
int32_t RunFirmwareDownload();

}  // namespace zym::vrx
