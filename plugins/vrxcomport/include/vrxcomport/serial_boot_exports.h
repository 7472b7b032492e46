// The eight FWDL_ exports of a serial-boot plug-in over thePlugin(). Included
// by exactly one source file of each plug-in. No exception leaves them: a
// failure inside becomes the export's failure code.
#pragma once

#include "platform/export_guard.h"
#include "vrxcomport/serial_boot.h"
#include "zym/fwdl.h"

extern "C" {

ZYM_EXPORT int32_t ZYM_CALL FWDL_InitInterface(FwdlStatusCallback status) {
  return zym::guarded(1, [&] { return zym::serialboot::thePlugin().InitInterface(status); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_CloseInterface(FwdlFileInfo* info) {
  return zym::guarded(1, [&] { return zym::serialboot::thePlugin().CloseInterface(info); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_UpdateSettings(uint32_t* pathId, FwdlSettings* settings) {
  return zym::guarded(
      1, [&] { return zym::serialboot::thePlugin().UpdateSettings(pathId, settings); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_SetPath(uint32_t* pathId) {
  return zym::guarded(1, [&] { return zym::serialboot::thePlugin().SetPath(pathId); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_ChangePath(uint32_t* pathId) {
  return zym::guarded(1, [&] { return zym::serialboot::thePlugin().ChangePath(pathId); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info) {
  return zym::guarded(
      1, [&] { return zym::serialboot::thePlugin().LoadFirmwareFile(fileName, fileCount, info); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_PrepareFirmwareDownload(void) {
  return zym::guarded(1, [] { return zym::serialboot::thePlugin().PrepareFirmwareDownload(); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_RunFirmwareDownload(void) {
  return zym::guarded(-1, [] { return zym::serialboot::thePlugin().RunFirmwareDownload(); });
}

}  // extern "C"
