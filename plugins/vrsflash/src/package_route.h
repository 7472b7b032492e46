// The firmware-package route of the plug-in (files whose name holds ".fwp"):
// loading and the version choice, identification of the module, and the
// download of the chosen version's files, either through the mailbox or
// over a serial path to the module's boot code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "firmware_package.h"
#include "flash_step.h"
#include "support/pkgstore_client.h"
#include "zym/fwdl.h"
#include "zym/router.h"

namespace vrsflash {

// Bits of the route mask of PreparePackageDownload.
inline constexpr uint32_t kRouteSerial = 1;
inline constexpr uint32_t kRouteMailbox = 2;

enum class PackageRoute { Mailbox, Serial };

// Run states of a package download.
enum PackageRunState : int32_t {
  kPackageStart = 0,
  kPackageSerial = 1,
  kPackageMailbox = 2,
  kPackageFinishing = 99,
  kPackageDone = 100,
};

// Module type, network id and hardware function id of a module.
struct ModuleIds {
  uint16_t moduleType = 0;
  uint16_t networkId = 0;
  uint16_t hwFuncId = 0;
};

struct PackageRouteState {
  std::unique_ptr<zym::PkgStore> pkgStore;       // bound at the first package load
  std::unique_ptr<TFirmwarePackage> dialog;      // the loaded package
  int32_t loadedFileCount = 0;

  PackageRoute route = PackageRoute::Mailbox;
  TpPath* serialPath = nullptr;
  bool serialOpen = false;
  std::unique_ptr<zym::HandlerBinder> handlers;
  bool fileOpen = false;
  size_t currentFile = 0;
  int32_t fileCount = 0;
  int64_t fileSize = 0;
  uint32_t recordCount = 0;
  int32_t runState = kPackageStart;
  int32_t progress = 0;
  int32_t progressBase = 0;
  uint64_t bytesTotal = 0;
  // Set by a failed run step and at start: the run answers -1 until a
  // preparation has succeeded again.
  bool needsPreparation = true;
  std::unique_ptr<RecordFlash> recordFlash;
};

PackageRouteState& packageRoute();

// FWDL_LoadFirmwareFile for a package: 0 a version was chosen, 2 cancelled,
// 4 refused.
int32_t LoadPackage(const std::string& fileName, FwdlFileInfo* info);
// 0 the module answers and matches the chosen hardware, 1 failed (a message
// was shown).
int32_t PreparePackageDownload(uint32_t routeMask = kRouteSerial | kRouteMailbox);
// One step: the progress 0..100, or -1.
int32_t RunPackageDownload();
// Everything of the package route given up: the download, the dialog with
// its extraction, the package database binding. Returns 0.
int32_t ClosePackageRoute();
inline void ClosePackage() { ClosePackageRoute(); }

// Pieces of the preparation and the run.
bool RequestModuleInfo(ModuleIds& ids);
bool ProbeSerialModule(ModuleIds& ids);
bool PrepareFileHandlers();
void ReleasePackageDownload();

// The folder pkgstore is bound from: that of the last interface entry whose
// library is vrsapi's; empty when there is none.
std::string PkgStoreFolder();

}  // namespace vrsflash
