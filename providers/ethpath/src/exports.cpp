// Exports of the Ethernet provider: the transport-provider interface and the
// provider's own module access functions, which the module access library
// binds once the remote server confirms them through command 5.
#include <new>

#include "config_form.h"
#include "eth_path.h"

using namespace zym;
using zym::ethpath::EthPath;

namespace {

EthPath* object(void* path) { return static_cast<EthPath*>(path); }

// No exception crosses the boundary.
template <class F>
int32_t guarded(void* path, F&& f) {
  // A null handle is answered here, so the functions passed in can take a valid reference for
  // granted.
  if (!path) return PR_NOT_OPEN;
  try {
    // The handle is cast without a lookup, so it must be a pointer that CreatePath gave and
    // DestroyPath has not yet taken.
    return f(*object(path));
  } catch (...) {
    return PR_FAILED;
  }
}

}  // namespace

// C linkage keeps the exported names plain, so a loader can find each function by its name, as the
// tests do with CreatePath. The macro also fixes the result type and the calling convention; a new
// export should use it too.
#define PROVIDER_API extern "C" ZYM_EXPORT ProviderResult ZYM_CALL
// The same for the module access functions, which return a VrsResult.
#define VRS_API extern "C" ZYM_EXPORT VrsResult ZYM_CALL

PROVIDER_API CreatePath(void** path) {
  if (!path) return PR_FAILED;
  // The nothrow form turns a failed allocation of the object into null, but the constructor can
  // still throw; the handler turns that into null too. Both cases then end as PR_MEMORY, and the
  // caller's pointer is set either way.
  try {
    *path = new (std::nothrow) EthPath;
  } catch (...) {
    *path = nullptr;
  }
  return *path ? PR_OK : PR_MEMORY;
}

PROVIDER_API DestroyPath(void* path) {
  // Destroying nothing succeeds, unlike the other calls, which answer a null path with
  // PR_NOT_OPEN.
  if (!path) return PR_OK;
  try {
    // The remote side is closed while the object is still whole. An exception from it is dropped,
    // so the delete below runs in any case and the handle is gone afterwards.
    object(path)->closeRemotePath();
  } catch (...) {
  }
  delete object(path);
  return PR_OK;
}

PROVIDER_API GetConfig(void* path, PathConfigBlock** block) {
  return guarded(path, [&](EthPath& p) {
    // The caller gets a pointer to the path's own block, not a copy. It is valid until
    // DestroyPath, and a block accepted later in UserConfig shows through it. Size is set anew on
    // each call, before the block is handed out.
    p.config.Size = ETH_PATH_CONFIG_SIZE;
    *block = reinterpret_cast<PathConfigBlock*>(&p.config);
    return PR_OK;
  });
}

PROVIDER_API SetConfig(void* path, const PathConfigBlock* block) {
  return guarded(path, [&](EthPath& p) { return p.setConfig(block); });
}

PROVIDER_API UserConfig(void* path, int32_t pathType) {
  return guarded(path, [&](EthPath& p) -> ProviderResult {
    // The settings can't be edited under an open channel, so the dialog isn't even shown then.
    if (p.ChannelOpen) return PR_OPEN_FAILED;
    // The form works on this copy, so leaving the dialog in any way but Ok keeps the path's block
    // as it was.
    EthPathConfig edited = p.config;
    ethpath::TConfigForm form(edited, pathType);
    if (ui::showDialog(form, ethpath::configFormView(), ethpath::TConfigForm::mrCancel) != ethpath::TConfigForm::mrOk)
      return PR_CANCELLED;
    // Even after Ok the copy replaces the block only when the form reports 0; any other Result
    // goes back to the caller and the block stays unchanged.
    if (form.Result == 0) p.config = edited;
    return form.Result;
  });
}

PROVIDER_API ProviderSpecificCommand(void* path, PscBlock* block) {
  return guarded(path, [&](EthPath& p) { return p.providerCommand(block); });
}

PROVIDER_API ParallelOpen(void* path, uint16_t dpmSize) {
  return guarded(path, [&](EthPath& p) { return p.parallelOpen(dpmSize); });
}
PROVIDER_API ParallelClose(void* path) {
  return guarded(path, [&](EthPath& p) { return p.parallelClose(); });
}
PROVIDER_API ParallelRead(void* path, uint16_t address, uint8_t* buffer, uint16_t length) {
  // Plain and verified transfers share one method each for reading and writing. The plain calls
  // pass 0 tries and false, the verified ones the caller's tries and true.
  return guarded(path, [&](EthPath& p) { return p.parallelRead(address, buffer, length, 0, false); });
}
PROVIDER_API ParallelWrite(void* path, uint16_t address, const uint8_t* buffer, uint16_t length) {
  return guarded(path, [&](EthPath& p) { return p.parallelWrite(address, buffer, length, 0, false); });
}
PROVIDER_API ParallelVerifyRead(void* path, uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries) {
  return guarded(path, [&](EthPath& p) { return p.parallelRead(address, buffer, length, tries, true); });
}
PROVIDER_API ParallelVerifyWrite(void* path, uint16_t address, const uint8_t* buffer, uint16_t length,
                                 uint16_t tries) {
  return guarded(path, [&](EthPath& p) { return p.parallelWrite(address, buffer, length, tries, true); });
}

PROVIDER_API SerialOpen(void* path, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  return guarded(path, [&](EthPath& p) { return p.serialOpen(baud, dataBits, parity, stopBits); });
}
PROVIDER_API SerialClose(void* path) {
  return guarded(path, [&](EthPath& p) { return p.serialClose(); });
}
PROVIDER_API SerialRead(void* path, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.serialRead(buffer, count, timeoutMs); });
}
PROVIDER_API SerialWrite(void* path, const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.serialWrite(buffer, count, timeoutMs); });
}
PROVIDER_API SerialGetInAmount(void* path, uint16_t* amount) {
  // The two amount queries differ only in the command code handed to serialAmount.
  return guarded(path, [&](EthPath& p) { return p.serialAmount(ethpath::kSerialGetInAmount, amount); });
}
PROVIDER_API SerialGetOutAmount(void* path, uint16_t* amount) {
  return guarded(path, [&](EthPath& p) { return p.serialAmount(ethpath::kSerialGetOutAmount, amount); });
}

// ---- the provider's own VRS_ functions; the handle is the path object ----

VRS_API VRS_ModuleInfo(VrsHandle* path, VrsModuleInfo* info, uint16_t timeoutMs) {
  // The VrsHandle pointer converts to void and is cast back to EthPath inside guarded, so this
  // function and the ones below also answer null with PR_NOT_OPEN and a thrown exception with
  // PR_FAILED.
  return guarded(path, [&](EthPath& p) { return p.moduleInfo(info, timeoutMs); });
}
VRS_API VRS_ModuleStatus(VrsHandle* path, VrsModuleStatus* status, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.moduleStatus(status, timeoutMs); });
}
VRS_API VRS_ReadControlArea(VrsHandle* path, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  // The four area reads differ only in the command code, which tells the server the area; offset
  // and length pass through unchanged, and readArea does the length check.
  return guarded(path, [&](EthPath& p) { return p.readArea(ethpath::kVrsReadControlArea, offset, buffer, length, timeoutMs); });
}
VRS_API VRS_ReadFieldbusArea(VrsHandle* path, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.readArea(ethpath::kVrsReadFieldbusArea, offset, buffer, length, timeoutMs); });
}
VRS_API VRS_ReadInArea(VrsHandle* path, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.readArea(ethpath::kVrsReadInArea, offset, buffer, length, timeoutMs); });
}
VRS_API VRS_ReadOutArea(VrsHandle* path, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.readArea(ethpath::kVrsReadOutArea, offset, buffer, length, timeoutMs); });
}
VRS_API VRS_ReceiveMail(VrsHandle* path, Mail* mail, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.receiveMail(mail, timeoutMs); });
}
VRS_API VRS_ReleaseArea(VrsHandle* path, uint8_t areaMask, uint16_t timeoutMs) {
  // The mask goes out in the single value byte of the request, the same place that VRS_Reset uses
  // for its kind.
  return guarded(path, [&](EthPath& p) { return p.byteRequest(ethpath::kVrsReleaseArea, areaMask, timeoutMs); });
}
VRS_API VRS_RequestArea(VrsHandle* path, uint8_t areaMask, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.byteRequest(ethpath::kVrsRequestArea, areaMask, timeoutMs); });
}
VRS_API VRS_Reset(VrsHandle* path, uint8_t kind, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.byteRequest(ethpath::kVrsReset, kind, timeoutMs); });
}
VRS_API VRS_SendMail(VrsHandle* path, Mail* mail, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.sendMail(mail, timeoutMs); });
}
VRS_API VRS_SetDpramSize(VrsHandle* path, uint16_t size) {
  return guarded(path, [&](EthPath& p) { return p.setDpramSize(size); });
}
VRS_API VRS_WriteControlArea(VrsHandle* path, uint16_t offset, const uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  // The three area writes mirror the reads: the command code picks the area, and writeArea refuses
  // a length that doesn't fit a frame along with its parameters.
  return guarded(path, [&](EthPath& p) { return p.writeArea(ethpath::kVrsWriteControlArea, offset, buffer, length, timeoutMs); });
}
VRS_API VRS_WriteFieldbusArea(VrsHandle* path, uint16_t offset, const uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.writeArea(ethpath::kVrsWriteFieldbusArea, offset, buffer, length, timeoutMs); });
}
VRS_API VRS_WriteInArea(VrsHandle* path, uint16_t offset, const uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  return guarded(path, [&](EthPath& p) { return p.writeArea(ethpath::kVrsWriteInArea, offset, buffer, length, timeoutMs); });
}
