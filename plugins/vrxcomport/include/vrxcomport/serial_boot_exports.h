// The eight FWDL_ exports of a serial-boot plug-in over thePlugin(). Included
// by exactly one source file of each plug-in. No exception leaves them: a
// failure inside becomes the export's failure code.
#pragma once

#include "platform/ui.h"
#include "vrxcomport/serial_boot.h"
#include "zym/fwdl.h"

namespace zym::serialboot::exports {
template <class F>
int32_t guarded(int32_t failure, F&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}
}  // namespace zym::serialboot::exports

extern "C" {

ZYM_EXPORT int32_t ZYM_CALL FWDL_InitInterface(FwdlStatusCallback status) {
  return zym::serialboot::exports::guarded(1, [&] { return zym::serialboot::thePlugin().InitInterface(status); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_CloseInterface(FwdlFileInfo* info) {
  return zym::serialboot::exports::guarded(1, [&] { return zym::serialboot::thePlugin().CloseInterface(info); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_UpdateSettings(uint32_t* pathId, FwdlSettings* settings) {
  return zym::serialboot::exports::guarded(
      1, [&] { return zym::serialboot::thePlugin().UpdateSettings(pathId, settings); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_SetPath(uint32_t* pathId) {
  return zym::serialboot::exports::guarded(1, [&] { return zym::serialboot::thePlugin().SetPath(pathId); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_ChangePath(uint32_t* pathId) {
  return zym::serialboot::exports::guarded(1, [&] { return zym::serialboot::thePlugin().ChangePath(pathId); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info) {
  return zym::serialboot::exports::guarded(
      1, [&] { return zym::serialboot::thePlugin().LoadFirmwareFile(fileName, fileCount, info); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_PrepareFirmwareDownload(void) {
  return zym::serialboot::exports::guarded(1, [] { return zym::serialboot::thePlugin().PrepareFirmwareDownload(); });
}
ZYM_EXPORT int32_t ZYM_CALL FWDL_RunFirmwareDownload(void) {
  return zym::serialboot::exports::guarded(-1, [] { return zym::serialboot::thePlugin().RunFirmwareDownload(); });
}

}  // extern "C"
