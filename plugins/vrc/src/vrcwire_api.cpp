/*
 * Resolves the protocol library's exports by name into a local table and hands it to the caller
 * only when each required one was found.
 */
#include "vrcwire_api.h"

namespace vrc {

bool fetchVrcwireApi(const zym::dynlib::Library& lib, VrcwireApi& api, std::string* missing) {
  VrcwireApi a;
  bool ok = true;
  auto need = [&](auto& fn, const char* name) {
    // After the first failure the remaining lookups are skipped, so missing keeps the first absent
    // name.
    if (!ok) return;
    fn = lib.function<std::remove_reference_t<decltype(fn)>>(name);
    if (!fn) {
      ok = false;
      if (missing) *missing = name;
    }
  };
  need(a.Init, "VRCWIRE_Init");
  need(a.Close, "VRCWIRE_Close");
  need(a.OpenComPort, "VRCWIRE_OpenComPort");
  need(a.CloseComPort, "VRCWIRE_CloseComPort");
  need(a.FirmwareDownloadRequest, "VRCWIRE_FirmwareDownloadRequest");
  need(a.FirmwareDownloadToVRSRequest, "VRCWIRE_FirmwareDownloadToVRSRequest");
  need(a.MonReadInformationRequest, "VRCWIRE_MonReadInformationRequest");
  need(a.CtlResetRequest, "VRCWIRE_CtlResetRequest");
  need(a.PollRequest, "VRCWIRE_PollRequest");
  need(a.CommandResponse, "VRCWIRE_CommandResponse");
  need(a.PasswordCfgRequest, "VRCWIRE_PasswordCfgRequest");
  if (!ok) return false;
  // Looked up outside need, so a library without this entry still binds.
  a.SetFlashEraseTimer = lib.function<VRCWIRE_SetFlashEraseTimerFn>("VRCWIRE_SetFlashEraseTimer");
  api = a;
  return true;
}

}  // namespace vrc
