// The twelve entry points of the C-family protocol library that vrc uses,
// fetched by name from the loaded library.
#pragma once

#include <string>

#include "platform/dynlib.h"
#include "zym/vrcwire.h"

namespace vrc {

struct VrcwireApi {
  VRCWIRE_InitFn Init = nullptr;
  VRCWIRE_VoidFn Close = nullptr;
  VRCWIRE_TextByteFn OpenComPort = nullptr;
  VRCWIRE_ByteFn CloseComPort = nullptr;
  VRCWIRE_TextRequestFn FirmwareDownloadRequest = nullptr;
  VRCWIRE_TextRequestFn FirmwareDownloadToVRSRequest = nullptr;
  VRCWIRE_RequestFn MonReadInformationRequest = nullptr;
  VRCWIRE_RequestFn CtlResetRequest = nullptr;
  VRCWIRE_RequestFn PollRequest = nullptr;
  VRCWIRE_CommandResponseFn CommandResponse = nullptr;
  VRCWIRE_PasswordCfgRequestFn PasswordCfgRequest = nullptr;
  VRCWIRE_SetFlashEraseTimerFn SetFlashEraseTimer = nullptr;  // optional
};

// Fetches the names in their fixed order; false when a required one is
// missing (missing then names it), api unchanged.
bool fetchVrcwireApi(const zym::dynlib::Library& lib, VrcwireApi& api, std::string* missing);

}  // namespace vrc
