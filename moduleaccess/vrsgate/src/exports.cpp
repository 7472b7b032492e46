// The VRS_ exports of the gateway library: the router bound once per
// process, then the core's logic over it.
#include <new>

#include "gateway_core.h"
#include "module_router.h"
#include "zym/vrsgate.h"

using namespace zym;
using namespace zym::vrsgate;

namespace {

constexpr std::string_view kDebugPrefix = "vrsgate";

// The caller's handle type and the core's name the same object; the casts change only the
// pointer's type, neither copying the handle nor passing on its ownership.
GatewayHandle* gate(VrsHandle* h) { return reinterpret_cast<GatewayHandle*>(h); }
GatewayHandle** gate(VrsHandle** out) { return reinterpret_cast<GatewayHandle**>(out); }

// No exception leaves an export.
template <class Fn>
VrsResult guarded(Fn fn) {
  // The exports have C linkage and their callers need not be C++, so an exception has to become a
  // result code here. The handler for bad_alloc must stay ahead of the catch-all, or running out
  // of memory would come back as the general PR_FAILED.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return PR_MEMORY;
  } catch (...) {
    return PR_FAILED;
  }
}

// A call on an open handle; a null handle answers 10.
template <class Fn>
VrsResult onHandle(VrsHandle* h, Fn fn) {
  if (!h) return VRS_NOT_OPEN;
  // The router is not loaded here: a handle comes from one of the two select calls, and those load
  // it first. The Gateway is built anew for each call, inside guarded so that a throwing
  // constructor is covered too; whatever must last until the next call has to live outside it.
  return guarded([&] {
    Gateway g(access::router(), *gate(h));
    return fn(g);
  });
}

}  // namespace

// C linkage keeps the exported names free of C++ decoration, so that callers can find them by
// their plain names.
#define VRS_EXPORT extern "C" ZYM_EXPORT VrsResult ZYM_CALL

VRS_EXPORT VRS_SelectPath(uint32_t pathId, VrsHandle** out) {
  // Checked before the router is loaded, so a call without a place for the handle costs no load.
  if (!out) return VRS_BAD_PARAMETER;
  return guarded([&] {
    VrsResult r = access::loadRouter(kDebugPrefix);
    // A router that does not load ends the call with the loader's own result, and no path is
    // selected.
    if (r != VRS_OK) return r;
    return selectPath(access::router(), pathId, gate(out));
  });
}

VRS_EXPORT VRS_UserSelectPath(uint32_t* pathId, VrsHandle** out) {
  if (!out || !pathId) return VRS_BAD_PARAMETER;
  return guarded([&] {
    VrsResult r = access::loadRouter(kDebugPrefix);
    if (r != VRS_OK) return r;
    return userSelectPath(access::router(), pathId, gate(out));
  });
}

VRS_EXPORT VRS_DestroyPath(VrsHandle* h) {
  // Does its own null check instead of using onHandle, because destroyPath takes the handle itself
  // and needs no Gateway around it. The result for a null handle is the same.
  if (!h) return VRS_NOT_OPEN;
  return guarded([&] { return destroyPath(access::router(), gate(h)); });
}

// Takes no handle, since the smallest time-out is kept once for the whole process.
VRS_EXPORT VRS_SetMinTimeout(uint16_t seconds) { return setMinTimeout(seconds); }

// From here on the exports check only the handle; their other arguments reach the Gateway as the
// caller gave them, and its result is returned unchanged unless an exception replaces it.
VRS_EXPORT VRS_PathName(VrsHandle* h, const char** name) {
  return onHandle(h, [&](Gateway& g) { return g.pathName(name); });
}

VRS_EXPORT VRS_ProviderSpecificCommand(VrsHandle* h, PscBlock* block) {
  return onHandle(h, [&](Gateway& g) { return g.providerCommand(block); });
}

VRS_EXPORT VRS_ParallelRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length) {
  return onHandle(h, [&](Gateway& g) { return g.parallelRead(address, buffer, length); });
}

VRS_EXPORT VRS_ParallelWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length) {
  return onHandle(h, [&](Gateway& g) { return g.parallelWrite(address, buffer, length); });
}

VRS_EXPORT VRS_ParallelVerifyRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length,
                                  uint16_t tries) {
  return onHandle(h, [&](Gateway& g) { return g.parallelVerifyRead(address, buffer, length, tries); });
}

VRS_EXPORT VRS_ParallelVerifyWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length,
                                   uint16_t tries) {
  return onHandle(h, [&](Gateway& g) { return g.parallelVerifyWrite(address, buffer, length, tries); });
}

// Each use defines one complete exported function. The area is fixed by the export's name and is
// not an argument of the caller, so every area needs a line of its own below. The write macro
// differs in its const buffer and in calling writeArea.
#define READ_AREA_EXPORT(name, area)                                                                        \
  VRS_EXPORT name(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {   \
    return onHandle(h, [&](Gateway& g) { return g.readArea(area, offset, buffer, length, timeoutMs); });  \
  }
#define WRITE_AREA_EXPORT(name, area)                                                                           \
  VRS_EXPORT name(VrsHandle* h, uint16_t offset, const uint8_t* buffer, uint16_t length, uint16_t timeoutMs) { \
    return onHandle(h, [&](Gateway& g) { return g.writeArea(area, offset, buffer, length, timeoutMs); });     \
  }

// Four reads but three writes: the gateway's command set has no write for the Out area, so none is
// exported.
READ_AREA_EXPORT(VRS_ReadControlArea, dpram::Area::Control)
READ_AREA_EXPORT(VRS_ReadFieldbusArea, dpram::Area::Fieldbus)
READ_AREA_EXPORT(VRS_ReadInArea, dpram::Area::In)
READ_AREA_EXPORT(VRS_ReadOutArea, dpram::Area::Out)
WRITE_AREA_EXPORT(VRS_WriteControlArea, dpram::Area::Control)
WRITE_AREA_EXPORT(VRS_WriteFieldbusArea, dpram::Area::Fieldbus)
WRITE_AREA_EXPORT(VRS_WriteInArea, dpram::Area::In)

VRS_EXPORT VRS_RequestArea(VrsHandle* h, uint8_t areaMask, uint16_t timeoutMs) {
  return onHandle(h, [&](Gateway& g) { return g.requestArea(areaMask, timeoutMs); });
}

VRS_EXPORT VRS_ReleaseArea(VrsHandle* h, uint8_t areaMask, uint16_t timeoutMs) {
  return onHandle(h, [&](Gateway& g) { return g.releaseArea(areaMask, timeoutMs); });
}

VRS_EXPORT VRS_SendMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) {
  return onHandle(h, [&](Gateway& g) { return g.sendMail(mail, timeoutMs); });
}

VRS_EXPORT VRS_ReceiveMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) {
  return onHandle(h, [&](Gateway& g) { return g.receiveMail(mail, timeoutMs); });
}

VRS_EXPORT VRS_ModuleInfo(VrsHandle* h, VrsModuleInfo* info, uint16_t timeoutMs) {
  return onHandle(h, [&](Gateway& g) { return g.moduleInfo(info, timeoutMs); });
}

VRS_EXPORT VRS_ModuleStatus(VrsHandle* h, VrsModuleStatus* status, uint16_t timeoutMs) {
  return onHandle(h, [&](Gateway& g) { return g.moduleStatus(status, timeoutMs); });
}

VRS_EXPORT VRS_Reset(VrsHandle* h, uint8_t kind, uint16_t timeoutMs) {
  return onHandle(h, [&](Gateway& g) { return g.reset(kind, timeoutMs); });
}

VRS_EXPORT VRS_SetDpramSize(VrsHandle* h, uint16_t size) {
  return onHandle(h, [&](Gateway& g) { return g.setDpramSize(size); });
}

VRS_EXPORT VRS_SetApplicationLed(VrsHandle* h, uint8_t led, uint8_t state) {
  return onHandle(h, [&](Gateway& g) { return g.setApplicationLed(led, state); });
}
