// The eight FWDL_ exports of the C-family plug-in. No exception leaves them:
// a failure inside becomes the export's failure code.
#include "platform/export_guard.h"
#include "plugin.h"
#include "zym/fwdl.h"

using zym::guarded;

extern "C" {

ZYM_EXPORT int32_t ZYM_CALL FWDL_InitInterface(FwdlStatusCallback status) {
  return guarded(1, [&] { return vrc::InitInterface(status); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_CloseInterface(FwdlFileInfo* info) {
  return guarded(1, [&] { return vrc::CloseInterface(info); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_UpdateSettings(uint32_t* pathId, FwdlSettings* settings) {
  return guarded(1, [&] { return vrc::UpdateSettings(pathId, settings); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_SetPath(uint32_t* pathId) {
  return guarded(1, [&] { return vrc::SetPath(pathId); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_ChangePath(uint32_t* pathId) {
  return guarded(1, [&] { return vrc::ChangePath(pathId); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info) {
  return guarded(1, [&] { return vrc::LoadFirmwareFile(fileName, fileCount, info); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_PrepareFirmwareDownload(void) {
  return guarded(1, [] { return vrc::PrepareFirmwareDownload(); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_RunFirmwareDownload(void) {
  return guarded(-1, [] { return vrc::RunFirmwareDownload(); });
}

}  // extern "C"
