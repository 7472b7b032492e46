// The eight FWDL_ exports of the S-family plug-in. No exception leaves them:
// a failure inside becomes the export's failure code.
#include "platform/export_guard.h"
#include "platform/ui.h"
#include "plugin.h"
#include "zym/fwdl.h"

using zym::guarded;

extern "C" {

// The 1 is the code returned when something inside throws. Messages are processed within the
// guard, after the result is taken, so an exception there also ends as 1.
ZYM_EXPORT int32_t ZYM_CALL FWDL_InitInterface(FwdlStatusCallback status) {
  return guarded(1, [&] {
    const int32_t r = vrsflash::InitInterface(status);
    zym::ui::processMessages();
    return r;
  });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_CloseInterface(FwdlFileInfo* info) {
  return guarded(1, [&] { return vrsflash::CloseInterface(info); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_UpdateSettings(uint32_t* pathId, FwdlSettings* settings) {
  return guarded(1, [&] { return vrsflash::UpdateSettings(pathId, settings); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_SetPath(uint32_t* pathId) {
  return guarded(1, [&] { return vrsflash::SetPath(pathId); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_ChangePath(uint32_t* pathId) {
  return guarded(1, [&] { return vrsflash::ChangePath(pathId); });
}

// The result is kept while messages are processed, so the caller still gets the loader's own code.
ZYM_EXPORT int32_t ZYM_CALL FWDL_LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info) {
  return guarded(1, [&] {
    const int32_t r = vrsflash::LoadFirmwareFile(fileName, fileCount, info);
    zym::ui::processMessages();
    return r;
  });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_PrepareFirmwareDownload(void) {
  return guarded(1, [] { return vrsflash::PrepareFirmwareDownload(); });
}

// Fails with -1, not 1 as the others do: this export returns the progress, and 1 is an ordinary
// value there, such as after the first step of a configuration download.
ZYM_EXPORT int32_t ZYM_CALL FWDL_RunFirmwareDownload(void) {
  return guarded(-1, [] { return vrsflash::RunFirmwareDownload(); });
}

}  // extern "C"
