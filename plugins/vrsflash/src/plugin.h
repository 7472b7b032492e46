// The S-family plug-in's module-wide state and the logic behind its eight
// FWDL_ exports. Everything runs on the host's window thread, and pumping
// re-enters the host, so the state is a plain struct without a lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "datfile/datfile.h"
#include "firmware_image.h"
#include "flash_step.h"
#include "module_access.h"
#include "zym/fwdl.h"

namespace vrsflash {

// Run states of a download.
enum RunState : int32_t { kRunStart = 0, kRunRunning = 10, kRunFinishing = 99, kRunDone = 100, kRunFailed = -1 };

struct PluginState {
  std::unique_ptr<ModuleAccess> vrs;
  VrsHandle* handle = nullptr;
  FwdlStatusCallback status = nullptr;
  uint32_t eraseDelayMs = 10000;
  int32_t programMode = 0;
  // The program mode of the download under way, fixed by its preparation.
  int32_t runMode = 0;
  bool packageFlag = false;
  std::string fileName;
  int32_t runState = kRunStart;
  int32_t progress = 0;
  uint32_t stepsPerPercent = 1;
  uint32_t stepCounter = 0;
  // The next command of a configuration download.
  int32_t commandIndex = 0;
  InfoList infoList;
  LoadedFirmware firmware;
  CDATFile datFile;
  // Message ids of the two data sources; they outlive downloads.
  uint16_t imageMsgId = 0;
  uint16_t recordMsgId = 0;
  ImageFlash imageFlash{imageMsgId};
  // Local time for the checksum mail; the clock when empty (tests set it).
  std::function<std::tm()> localTime;
};

PluginState& state();

// The folder of the "Velmor-S" interface entry, with its trailing '/';
// empty when there is none.
std::string VelmorSFolder();

// Completes a binding: keeps the access library and the status callback and
// resets the download state.
void AttachModuleAccess(std::unique_ptr<ModuleAccess> vrs, FwdlStatusCallback status);

int32_t InitInterface(FwdlStatusCallback status);
int32_t CloseInterface(FwdlFileInfo* info);
int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* settings);
int32_t SetPath(uint32_t* pathId);
int32_t ChangePath(uint32_t* pathId);
int32_t LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info);
int32_t PrepareFirmwareDownload();
int32_t RunFirmwareDownload();

// Pieces of the preparation, also used by the configuration run.
bool ResetModule();
bool IdentifyModule();

// One step of the firmware run; returns the progress.
int32_t FirmwareRunStep();

// Progress pacing of the firmware run: steps per percent for a block count.
inline uint32_t StepsPerPercent(uint16_t blockCount) { return (static_cast<uint32_t>(blockCount) + 5) / 99 + 1; }

}  // namespace vrsflash
