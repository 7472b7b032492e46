// The eight FWDL_ exports of the X-family plug-in. No exception leaves them:
// a failure inside becomes the export's failure code.
#include "platform/export_guard.h"
#include "default_hooks.h"
#include "platform/ui.h"
#include "vrx_plugin.h"
#include "zym/fwdl.h"

namespace {

// The deliverable binds the real libraries and shows the real dialogs.
const bool kHooksInstalled = (zym::vrx::InstallDefaultHooks(), true);

}  // namespace

using zym::guarded;

extern "C" {

ZYM_EXPORT int32_t ZYM_CALL FWDL_InitInterface(FwdlStatusCallback status) {
  return guarded(1, [&] {
    const int32_t r = zym::vrx::InitInterface(status);
    zym::ui::processMessages();
    return r;
  });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_CloseInterface(FwdlFileInfo* info) {
  return guarded(1, [&] { return zym::vrx::CloseInterface(info); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_UpdateSettings(uint32_t* pathId, FwdlSettings* settings) {
  return guarded(1, [&] { return zym::vrx::UpdateSettings(pathId, settings); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_SetPath(uint32_t* pathId) {
  return guarded(1, [&] { return zym::vrx::SetPath(pathId); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_ChangePath(uint32_t* pathId) {
  return guarded(1, [&] { return zym::vrx::ChangePath(pathId); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info) {
  return guarded(1, [&] {
    const int32_t r = zym::vrx::LoadFirmwareFile(fileName, fileCount, info);
    zym::ui::processMessages();
    return r;
  });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_PrepareFirmwareDownload(void) {
  return guarded(1, [] { return zym::vrx::PrepareFirmwareDownload(); });
}

ZYM_EXPORT int32_t ZYM_CALL FWDL_RunFirmwareDownload(void) {
  return guarded(-1, [] { return zym::vrx::RunFirmwareDownload(); });
}

}  // extern "C"
