/* Serial gateway boundary (vrsgate.so): the VRS_ exports of zym/vrs.h with
 * the same arguments and results, served on parallel paths as vrsapi serves
 * them and on serial paths through a gateway that holds up to two modules in
 * its slots "Lower" (0) and "Upper" (1), plus VRS_SetMinTimeout.
 *
 * The exports take and hand out VrsHandle pointers; behind them lies a
 * GatewayHandle, whose first member is the VrsHandle. Every export answers 10
 * for a null handle. Only one call may run in the library at a time: the
 * gateway's request and reply buffers are shared by all handles (a mutex
 * keeps two threads from mixing their frames). */
#ifndef ZYM_VRSGATE_H
#define ZYM_VRSGATE_H

#include <stdint.h>

#include "zym/vrs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gateway slots. */
enum { GATEWAY_SLOT_LOWER = 0, GATEWAY_SLOT_UPPER = 1 };

/* The gateway library's handle. Base.PathType: 1 serial, every other type is
 * handled as 2 (parallel); Base.SerialLinkOpen is not used. */
typedef struct GatewayHandle {
  VrsHandle Base;
  uint16_t GatewaySlot;     /* 0 "Lower", 1 "Upper" */
  uint16_t GatewayTimeout;  /* seconds */
  uint16_t ProviderKnown;   /* 1 when the router reported the provider at open */
  uint8_t GatewayLinkOpen;  /* 1 after gateway command 1 succeeded, 0 after the close */
} GatewayHandle;

/* Sets the smallest gateway time-out (seconds) that later VRS_SelectPath
 * calls use; returns 0. */
typedef VrsResult(ZYM_CALL* VRS_SetMinTimeoutFn)(uint16_t seconds);

VrsResult ZYM_CALL VRS_SetMinTimeout(uint16_t seconds);

#ifdef __cplusplus
}  /* extern "C" */

#include <cstddef>
static_assert(offsetof(GatewayHandle, Base) == 0);
static_assert(offsetof(GatewayHandle, GatewaySlot) == sizeof(VrsHandle));
static_assert(offsetof(GatewayHandle, GatewayTimeout) == sizeof(VrsHandle) + 2);
static_assert(offsetof(GatewayHandle, ProviderKnown) == sizeof(VrsHandle) + 4);
static_assert(offsetof(GatewayHandle, GatewayLinkOpen) == sizeof(VrsHandle) + 6);
static_assert(offsetof(VrsHandle, PathType) == offsetof(VrsHandle, FastPaths) + sizeof(VrsFastPaths));
#endif

#endif
