// The VRS_ exports of the module access library: path selection through the
// router, the fast paths of providers that serve a function themselves, and
// the dual-port memory engine on parallel paths.
#include <cstring>
#include <functional>
#include <new>

#include "dpram_engine.h"
#include "fast_paths.h"
#include "router_binding.h"
#include "router_port.h"
#include "serial_mail.h"
#include "zym/vrs.h"

using namespace zym;
using namespace zym::vrsapi;
using access::RouterPort;

namespace {

// Verified register accesses take this many tries on a router path.
constexpr uint16_t kRegisterTries = 10;
// The whole window is opened from the start, so a later change of layout in the engine only moves
// addresses within it.
constexpr uint16_t kDpramOpenSize = VRS_DPRAM_SIZE;

// Cleans up its own path on failure, because the caller's failure step deletes only the handle.
VrsResult openParallelPath(VrsHandle& h) {
  const RouterApi& api = router();
  VrsResult r = api.ParallelOpen(h.Path, kDpramOpenSize);
  if (r != VRS_OK) {
    api.DestroyPath(h.Path);
    h.Path = nullptr;
    return r;
  }
  dpram::setOpenState(h);
  // A null entry sends that function to the engine, so the table is cleared before the provider
  // may fill it.
  h.FastPaths = VrsFastPaths{};
  // Both a router without this function and a failed query are accepted: the open still succeeds
  // and the engine does the work.
  if (api.GetProviderHandleAndPath &&
      api.GetProviderHandleAndPath(h.Path, &h.ProviderModule, &h.ProviderPath) == VRS_OK)
    access::bindFastPaths(api, h);
  return VRS_OK;
}

// Runs the select step, then opens the channel the path type calls for.
// Nothing of a failed attempt remains: no path, no handle, *out null.
template <class Select>
VrsResult selectAndOpen(VrsHandle** out, Select select, bool serialForOtherTypes) {
  // The router must be loaded before router() is used, here and in the select step.
  VrsResult r = loadRouter();
  if (r != VRS_OK) return r;
  // The handle starts zeroed, so a null Path later shows that select produced none. The nothrow
  // form turns lack of memory into a result code instead of an exception crossing the C interface.
  auto* h = new (std::nothrow) VrsHandle{};
  if (!h) return PR_MEMORY;
  *out = h;
  const RouterApi& api = router();
  // Frees the handle and clears the caller's pointer, but does not touch the path; a path still
  // open has to be destroyed before this runs.
  auto fail = [&](VrsResult result) {
    delete h;
    *out = nullptr;
    return result;
  };
  r = select(h);
  if (r != VRS_OK) {
    // A failed select may still have stored a path, which is destroyed while the handle still
    // holds it.
    if (h->Path) api.DestroyPath(h->Path);
    return fail(r);
  }
  // A type that is neither parallel nor serial is opened as serial for VRS_UserSelectPath but
  // refused with VRS_BAD_PATH_TYPE for VRS_SelectPath.
  if (h->PathType == PATH_TYPE_PARALLEL)
    r = openParallelPath(*h);
  else if (h->PathType == PATH_TYPE_SERIAL || serialForOtherTypes)
    r = openSerialPath(api, *h);
  else {
    api.DestroyPath(h->Path);
    return fail(VRS_BAD_PATH_TYPE);
  }
  return r == VRS_OK ? VRS_OK : fail(r);
}

bool parallel(const VrsHandle* h) { return h->PathType == PATH_TYPE_PARALLEL; }

// A fast path gets the provider's path object in place of the handle.
VrsHandle* providerPath(VrsHandle* h) { return static_cast<VrsHandle*>(h->ProviderPath); }

// Engines are built per call, since all lasting state is in the handle. The engine keeps a
// reference to the port, so the port must be a local of the caller that outlives it. The default
// mail rule applies, without the fixed gateway size.
dpram::DpramEngine engine(VrsHandle* h, RouterPort& port) { return dpram::DpramEngine(*h, port, kRegisterTries); }

// A provider that serves the function itself gets the call with its own path
// object; otherwise the engine runs it over the router's path.
template <class Fast, class Run, class... Args>
VrsResult fastOrEngine(VrsHandle* h, Fast fast, Run run, Args... args) {
  // The provider's function takes the same arguments in the same order, with its path object
  // first.
  if (fast) return fast(providerPath(h), args...);
  RouterPort port(router(), h->Path);
  auto e = engine(h, port);
  // std::invoke lets run be either a member function of the engine or the lambda that areaAccess
  // passes.
  return std::invoke(run, e, args...);
}

// A null buffer is accepted only with length 0. At address 0xFFF a length of 1 just fits, since
// 4095 + 1 = 4096, and a length of 2 is refused.
bool rawAccessFits(uint16_t address, const void* buffer, uint16_t length) {
  return (buffer || !length) && dpram::DpramEngine::insideWindow(address, length);
}

// An area read or write: the checks, then the provider's or the engine's access.
template <class Buffer, class Fast>
VrsResult areaAccess(VrsHandle* h, Fast fast,
                     VrsResult (dpram::DpramEngine::*access)(dpram::Area, uint16_t, Buffer, uint16_t, uint16_t),
                     dpram::Area area, uint16_t offset, Buffer buffer, uint16_t length, uint16_t timeoutMs) {
  // The handle test comes first because the later ones read through it. All three run before the
  // choice of route, so a provider's function is never given a null buffer with a non-zero length.
  if (!h) return VRS_NOT_OPEN;
  if (!buffer && length) return VRS_BAD_PARAMETER;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  // The lambda fixes the area, which provider functions do not take because each serves one area;
  // the remaining arguments then suit both routes.
  return fastOrEngine(
      h, fast, [&](dpram::DpramEngine& e, auto... a) { return (e.*access)(area, a...); }, offset, buffer, length,
      timeoutMs);
}

}  // namespace

#define VRS_EXPORT extern "C" ZYM_EXPORT VrsResult ZYM_CALL

VRS_EXPORT VRS_SelectPath(uint32_t pathId, VrsHandle** out) {
  if (!out) return VRS_BAD_PARAMETER;
  return selectAndOpen(
      out,
      [pathId](VrsHandle* h) {
        // Matches no path type, so if the router left it unchanged the open would end in
        // VRS_BAD_PATH_TYPE.
        h->PathType = -1;
        return router().SelectPath(&h->PathType, pathId, &h->Path);
      },
      false);
}

VRS_EXPORT VRS_UserSelectPath(uint32_t* pathId, VrsHandle** out) {
  if (!out || !pathId) return VRS_BAD_PARAMETER;
  return selectAndOpen(
      out,
      [pathId](VrsHandle* h) {
        // The field carries the offer in and the chosen type out. If both bits were still set
        // afterwards, the value would equal neither single type and the path would be opened as
        // serial.
        h->PathType = PATH_TYPE_SERIAL | PATH_TYPE_PARALLEL;  // both types offered
        return router().UserSelectPath(&h->PathType, pathId, &h->Path);
      },
      true);
}

// The order matters: the channel is closed and the serial link forgotten while path and handle
// still exist, then the path is destroyed and the handle deleted.
VRS_EXPORT VRS_DestroyPath(VrsHandle* h) {
  if (!h) return VRS_NOT_OPEN;
  const RouterApi& api = router();
  // Close failures do not stop the destruction.
  if (h->PathType == PATH_TYPE_PARALLEL)
    api.ParallelClose(h->Path);
  else if (h->PathType == PATH_TYPE_SERIAL)
    api.SerialClose(h->Path);
  forgetSerialLink(*h);
  // Only this result is reported. The handle is deleted even when it is an error, so the caller
  // must not use it or destroy it again.
  VrsResult r = api.DestroyPath(h->Path);
  delete h;
  return r;
}

VRS_EXPORT VRS_PathName(VrsHandle* h, const char** name) {
  if (!h) return VRS_NOT_OPEN;
  if (!name) return VRS_BAD_PARAMETER;
  return router().PathName(h->Path, name);
}

// Works on every path type; the provider's answer replaces the command code in the caller's block.
VRS_EXPORT VRS_ProviderSpecificCommand(VrsHandle* h, PscBlock* block) {
  if (!h) return VRS_NOT_OPEN;
  if (!block) return VRS_BAD_PARAMETER;
  return router().ProviderSpecificCommand(h->Path, block);
}

// Raw access without the area handshake: a caller that needs an area held has to use
// VRS_RequestArea and VRS_ReleaseArea around it.
VRS_EXPORT VRS_ParallelRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length) {
  if (!h) return VRS_NOT_OPEN;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  if (!rawAccessFits(address, buffer, length)) return VRS_BAD_PARAMETER;
  return router().ParallelRead(h->Path, address, buffer, length);
}

// The range includes the registers, so a write to 0xFFE changes the same byte that the engine's
// requests and mail toggles update.
VRS_EXPORT VRS_ParallelWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length) {
  if (!h) return VRS_NOT_OPEN;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  if (!rawAccessFits(address, buffer, length)) return VRS_BAD_PARAMETER;
  return router().ParallelWrite(h->Path, address, buffer, length);
}

VRS_EXPORT VRS_ParallelVerifyRead(VrsHandle* h, uint16_t address, uint8_t* buffer, uint16_t length,
                                  uint16_t tries) {
  if (!h) return VRS_NOT_OPEN;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  if (!rawAccessFits(address, buffer, length)) return VRS_BAD_PARAMETER;
  // The caller's number of tries is passed on as given; kRegisterTries applies only to the
  // engine's own register accesses.
  return router().ParallelVerifyRead(h->Path, address, buffer, length, tries);
}

VRS_EXPORT VRS_ParallelVerifyWrite(VrsHandle* h, uint16_t address, const uint8_t* buffer, uint16_t length,
                                   uint16_t tries) {
  if (!h) return VRS_NOT_OPEN;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  if (!rawAccessFits(address, buffer, length)) return VRS_BAD_PARAMETER;
  return router().ParallelVerifyWrite(h->Path, address, buffer, length, tries);
}

VRS_EXPORT VRS_ReadControlArea(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  // The handle is tested here because the fast path is read before areaAccess runs; a null handle
  // then gets VRS_NOT_OPEN there. The other area exports do the same.
  return areaAccess(h, h ? h->FastPaths.ReadControlArea : nullptr, &dpram::DpramEngine::readArea,
                    dpram::Area::Control, offset, buffer, length, timeoutMs);
}
VRS_EXPORT VRS_ReadFieldbusArea(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length,
                                uint16_t timeoutMs) {
  return areaAccess(h, h ? h->FastPaths.ReadFieldbusArea : nullptr, &dpram::DpramEngine::readArea,
                    dpram::Area::Fieldbus, offset, buffer, length, timeoutMs);
}
// Through the engine the address follows the layout in the handle: offset 0 is 0x800 in the 2048
// layout and 0x000 in the 4096 one.
VRS_EXPORT VRS_ReadInArea(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  return areaAccess(h, h ? h->FastPaths.ReadInArea : nullptr, &dpram::DpramEngine::readArea,
                    dpram::Area::In, offset, buffer, length, timeoutMs);
}
VRS_EXPORT VRS_ReadOutArea(VrsHandle* h, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  return areaAccess(h, h ? h->FastPaths.ReadOutArea : nullptr, &dpram::DpramEngine::readArea,
                    dpram::Area::Out, offset, buffer, length, timeoutMs);
}
VRS_EXPORT VRS_WriteControlArea(VrsHandle* h, uint16_t offset, const uint8_t* buffer, uint16_t length,
                                uint16_t timeoutMs) {
  return areaAccess(h, h ? h->FastPaths.WriteControlArea : nullptr, &dpram::DpramEngine::writeArea,
                    dpram::Area::Control, offset, buffer, length, timeoutMs);
}
VRS_EXPORT VRS_WriteFieldbusArea(VrsHandle* h, uint16_t offset, const uint8_t* buffer, uint16_t length,
                                 uint16_t timeoutMs) {
  return areaAccess(h, h ? h->FastPaths.WriteFieldbusArea : nullptr, &dpram::DpramEngine::writeArea,
                    dpram::Area::Fieldbus, offset, buffer, length, timeoutMs);
}
VRS_EXPORT VRS_WriteInArea(VrsHandle* h, uint16_t offset, const uint8_t* buffer, uint16_t length,
                           uint16_t timeoutMs) {
  return areaAccess(h, h ? h->FastPaths.WriteInArea : nullptr, &dpram::DpramEngine::writeArea,
                    dpram::Area::In, offset, buffer, length, timeoutMs);
}

// Through the engine the area stays requested after a successful return. An engine read or write
// of the same area in between ends with its own release, so a held area is meant for raw accesses.
VRS_EXPORT VRS_RequestArea(VrsHandle* h, uint8_t areaMask, uint16_t timeoutMs) {
  if (!h) return VRS_NOT_OPEN;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  return fastOrEngine(h, h->FastPaths.RequestArea, &dpram::DpramEngine::requestArea, areaMask, timeoutMs);
}

// Through the engine, success means the module has cleared its bits for the masked areas, not
// merely that the release was written.
VRS_EXPORT VRS_ReleaseArea(VrsHandle* h, uint8_t areaMask, uint16_t timeoutMs) {
  if (!h) return VRS_NOT_OPEN;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  return fastOrEngine(h, h->FastPaths.ReleaseArea, &dpram::DpramEngine::releaseArea, areaMask, timeoutMs);
}

VRS_EXPORT VRS_SendMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) {
  if (!h) return VRS_NOT_OPEN;
  if (!mail) return VRS_BAD_PARAMETER;
  // Every type other than parallel takes the serial route, so mails work on all paths while area
  // accesses need a parallel one.
  if (!parallel(h)) return serialSendMail(router(), *h, mail, timeoutMs);
  return fastOrEngine(h, h->FastPaths.SendMail, &dpram::DpramEngine::sendMail, mail, timeoutMs);
}

VRS_EXPORT VRS_ReceiveMail(VrsHandle* h, Mail* mail, uint16_t timeoutMs) {
  if (!h) return VRS_NOT_OPEN;
  if (!mail) return VRS_BAD_PARAMETER;
  if (!parallel(h)) return serialReceiveMail(router(), *h, mail, timeoutMs);
  return fastOrEngine(h, h->FastPaths.ReceiveMail, &dpram::DpramEngine::receiveMail, mail, timeoutMs);
}

VRS_EXPORT VRS_ModuleInfo(VrsHandle* h, VrsModuleInfo* info, uint16_t timeoutMs) {
  if (!h) return VRS_NOT_OPEN;
  if (!info) return VRS_BAD_PARAMETER;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  // The engine also requires info->Size to be set to at least the minimum before the call.
  return fastOrEngine(h, h->FastPaths.ModuleInfo, &dpram::DpramEngine::moduleInfo, info, timeoutMs);
}

VRS_EXPORT VRS_ModuleStatus(VrsHandle* h, VrsModuleStatus* status, uint16_t timeoutMs) {
  if (!h) return VRS_NOT_OPEN;
  if (!status) return VRS_BAD_PARAMETER;
  if (!parallel(h)) return VRS_NOT_AVAILABLE;
  // As with the module information, the engine refuses a status->Size below its minimum.
  return fastOrEngine(h, h->FastPaths.ModuleStatus, &dpram::DpramEngine::moduleStatus, status, timeoutMs);
}

// There is no path type check, because hold and release need only a provider command and so can
// run on a serial path too.
VRS_EXPORT VRS_Reset(VrsHandle* h, uint8_t kind, uint16_t timeoutMs) {
  if (!h) return VRS_NOT_OPEN;
  // On a serial path kind 2 fails with whatever the router's parallel
  // operations answer there.
  return fastOrEngine(h, parallel(h) ? h->FastPaths.Reset : nullptr, &dpram::DpramEngine::reset, kind, timeoutMs);
}

VRS_EXPORT VRS_SetDpramSize(VrsHandle* h, uint16_t size) {
  if (!h) return VRS_NOT_OPEN;
  // The layout matters only to parallel paths, so others report success without looking at the
  // size.
  if (!parallel(h)) return VRS_OK;
  if (h->FastPaths.SetDpramSize) {
    // The provider goes first, so that its refusal leaves the handle's layout unchanged.
    VrsResult r = h->FastPaths.SetDpramSize(providerPath(h), size);
    if (r != VRS_OK) return r;
  }
  RouterPort port(router(), h->Path);
  // Needed even after the provider agreed: functions without a fast path still take their
  // addresses from the handle. Without it they would keep using the old In and Out addresses.
  return engine(h, port).setDpramSize(size);
}

// Needs only a provider command, so it runs on any path type and has no fast path.
VRS_EXPORT VRS_SetApplicationLed(VrsHandle* h, uint8_t led, uint8_t state) {
  if (!h) return VRS_NOT_OPEN;
  RouterPort port(router(), h->Path);
  return engine(h, port).setApplicationLed(led, state);
}
