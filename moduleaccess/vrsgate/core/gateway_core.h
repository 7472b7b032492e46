// The logic behind the gateway library's VRS_ exports, over a router table
// that the caller hands in (the exports hand in the bound router; tests a
// table of their own).
//
// Which way a call takes:
//   - serial path, provider reported at open (ProviderKnown): one high-level
//     gateway command;
//   - parallel path with the provider's fast path bound: the fast path;
//   - otherwise the dual-port memory engine with 3 tries on the register
//     accesses, over the router's parallel operations or, on a serial path,
//     over the gateway's memory commands.
#pragma once

#include <cstdint>

#include "dpram_engine.h"
#include "gateway_link.h"
#include "handlers/router_api.h"
#include "platform/clock.h"
#include "zym/vrsgate.h"

namespace zym::vrsgate {

// Verified register accesses of the engine.
inline constexpr uint16_t kRegisterTries = 3;
// The largest area transfers that fit the request and reply buffers.
inline constexpr uint16_t kAreaReadMax = 590, kAreaWriteMax = 588;

// Selection and release of a handle. On failure nothing remains: no path,
// no handle, *out null.
VrsResult selectPath(const RouterApi& api, uint32_t pathId, GatewayHandle** out, Clock& clock = zym::clock());
VrsResult userSelectPath(const RouterApi& api, uint32_t* pathId, GatewayHandle** out, Clock& clock = zym::clock());
VrsResult destroyPath(const RouterApi& api, GatewayHandle* h, Clock& clock = zym::clock());
VrsResult setMinTimeout(uint16_t seconds);

// The calls on an open handle.
class Gateway {
 public:
  Gateway(const RouterApi& api, GatewayHandle& h, Clock& clock = zym::clock())
      : api_(api), h_(h), clock_(clock), link_(api, h, clock) {}

  VrsResult pathName(const char** name);
  VrsResult providerCommand(PscBlock* block);
  VrsResult parallelRead(uint16_t address, uint8_t* buffer, uint16_t length);
  VrsResult parallelWrite(uint16_t address, const uint8_t* buffer, uint16_t length);
  VrsResult parallelVerifyRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries);
  VrsResult parallelVerifyWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t tries);
  VrsResult readArea(dpram::Area area, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs);
  VrsResult writeArea(dpram::Area area, uint16_t offset, const uint8_t* buffer, uint16_t length, uint16_t timeoutMs);
  VrsResult requestArea(uint8_t areaMask, uint16_t timeoutMs);
  VrsResult releaseArea(uint8_t areaMask, uint16_t timeoutMs);
  VrsResult sendMail(Mail* mail, uint16_t timeoutMs);
  VrsResult receiveMail(Mail* mail, uint16_t timeoutMs);
  VrsResult moduleInfo(VrsModuleInfo* info, uint16_t timeoutMs);
  VrsResult moduleStatus(VrsModuleStatus* status, uint16_t timeoutMs);
  VrsResult reset(uint8_t kind, uint16_t timeoutMs);
  VrsResult setDpramSize(uint16_t size);
  VrsResult setApplicationLed(uint8_t led, uint8_t state);

 private:
  bool serial() const { return h_.Base.PathType == PATH_TYPE_SERIAL; }
  bool highLevel() const { return serial() && h_.ProviderKnown == 1; }
  // A fast path is taken on a parallel path whose provider was reported.
  template <class Fast>
  Fast fast(Fast entry) const {
    return !serial() && h_.ProviderKnown == 1 ? entry : nullptr;
  }
  VrsHandle* providerPath() const { return static_cast<VrsHandle*>(h_.Base.ProviderPath); }
  // Runs fn(engine) over the port that the path type calls for.
  template <class Fn>
  VrsResult withEngine(Fn fn);
  // A high-level command with a 16-bit parameter.
  VrsResult command(uint8_t command, uint16_t parameter, std::span<const uint8_t> data,
                    const PayloadTaker& take = {});

  const RouterApi& api_;
  GatewayHandle& h_;
  Clock& clock_;
  GatewayLink link_;
};

}  // namespace zym::vrsgate
