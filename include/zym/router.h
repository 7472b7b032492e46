/* Router boundary (pathrouter.so): the TP_ exports through which every
 * deliverable reaches a transport path.
 *
 * Load the router by the bare name "PATHROUTER.DLL" (or "pathrouter.so") so
 * that every loader in the process gets the same file and one router serves
 * the whole process. Calling order: TP_SelectPath or TP_UserSelectPath, the
 * open that the returned PathType calls for, channel operations, the close,
 * TP_DestroyPath. A failing selection leaves nothing behind and sets *path to
 * null. */
#ifndef ZYM_ROUTER_H
#define ZYM_ROUTER_H

#include <stdint.h>

#include "zym/platform.h"
#include "zym/provider.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Same code space as ProviderResult; the router's own values: 0 success,
 * 1 the dialog's "Path ID" cell is no number, 2 registry read, provider load
 * or missing required entry point, 5 dialog cancelled, 11 unknown path id,
 * 12 the provider lacks the forwarded function. Anything else comes from the
 * provider unchanged. */
typedef int32_t TpResult;

/* The router's path record; opaque to callers. */
typedef struct TpPath TpPath;

typedef TpResult(ZYM_CALL* TP_SelectPathFn)(int32_t* pathType, uint32_t pathId, TpPath** path);
/* *typeMask: in bit 0 serial, bit 1 parallel (3 or -1 both); out the type of
 * the chosen path. *pathId receives the chosen id. */
typedef TpResult(ZYM_CALL* TP_UserSelectPathFn)(int32_t* typeMask, uint32_t* pathId, TpPath** path);
typedef TpResult(ZYM_CALL* TP_DestroyPathFn)(TpPath* path);
/* The name stays valid until TP_DestroyPath. */
typedef TpResult(ZYM_CALL* TP_PathNameFn)(TpPath* path, const char** name);
/* *module is the provider library's dlopen handle (use it with dlsym);
 * *providerPath the provider's own path object. */
typedef TpResult(ZYM_CALL* TP_GetProviderHandleAndPathFn)(TpPath* path, void** module, void** providerPath);
typedef TpResult(ZYM_CALL* TP_ProviderSpecificCommandFn)(TpPath* path, PscBlock* block);
typedef TpResult(ZYM_CALL* TP_ParallelOpenFn)(TpPath* path, uint16_t dpmSize);
typedef TpResult(ZYM_CALL* TP_ParallelCloseFn)(TpPath* path);
typedef TpResult(ZYM_CALL* TP_ParallelReadFn)(TpPath* path, uint16_t address, uint8_t* buffer, uint16_t length);
typedef TpResult(ZYM_CALL* TP_ParallelWriteFn)(TpPath* path, uint16_t address, const uint8_t* buffer,
                                               uint16_t length);
typedef TpResult(ZYM_CALL* TP_ParallelVerifyReadFn)(TpPath* path, uint16_t address, uint8_t* buffer,
                                                    uint16_t length, uint16_t tries);
typedef TpResult(ZYM_CALL* TP_ParallelVerifyWriteFn)(TpPath* path, uint16_t address, const uint8_t* buffer,
                                                     uint16_t length, uint16_t tries);
/* parity: 0 none, 1 odd, 2 even; stopBits: 0 one, 2 two. */
typedef TpResult(ZYM_CALL* TP_SerialOpenFn)(TpPath* path, uint32_t baud, uint8_t dataBits, uint8_t parity,
                                            uint8_t stopBits);
typedef TpResult(ZYM_CALL* TP_SerialCloseFn)(TpPath* path);
typedef TpResult(ZYM_CALL* TP_SerialReadFn)(TpPath* path, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs);
typedef TpResult(ZYM_CALL* TP_SerialWriteFn)(TpPath* path, const uint8_t* buffer, uint16_t* count,
                                             uint16_t timeoutMs);
typedef TpResult(ZYM_CALL* TP_SerialGetInAmountFn)(TpPath* path, uint16_t* amount);
typedef TpResult(ZYM_CALL* TP_SerialGetOutAmountFn)(TpPath* path, uint16_t* amount);

/* The exports, declared with the types above: a definition that differs
 * does not compile. */
TpResult ZYM_CALL TP_SelectPath(int32_t* pathType, uint32_t pathId, TpPath** path);
TpResult ZYM_CALL TP_UserSelectPath(int32_t* typeMask, uint32_t* pathId, TpPath** path);
TpResult ZYM_CALL TP_DestroyPath(TpPath* path);
TpResult ZYM_CALL TP_PathName(TpPath* path, const char** name);
TpResult ZYM_CALL TP_GetProviderHandleAndPath(TpPath* path, void** module, void** providerPath);
TpResult ZYM_CALL TP_ProviderSpecificCommand(TpPath* path, PscBlock* block);
TpResult ZYM_CALL TP_ParallelOpen(TpPath* path, uint16_t dpmSize);
TpResult ZYM_CALL TP_ParallelClose(TpPath* path);
TpResult ZYM_CALL TP_ParallelRead(TpPath* path, uint16_t address, uint8_t* buffer, uint16_t length);
TpResult ZYM_CALL TP_ParallelWrite(TpPath* path, uint16_t address, const uint8_t* buffer, uint16_t length);
TpResult ZYM_CALL TP_ParallelVerifyRead(TpPath* path, uint16_t address, uint8_t* buffer, uint16_t length,
                                        uint16_t tries);
TpResult ZYM_CALL TP_ParallelVerifyWrite(TpPath* path, uint16_t address, const uint8_t* buffer, uint16_t length,
                                         uint16_t tries);
TpResult ZYM_CALL TP_SerialOpen(TpPath* path, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
TpResult ZYM_CALL TP_SerialClose(TpPath* path);
TpResult ZYM_CALL TP_SerialRead(TpPath* path, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs);
TpResult ZYM_CALL TP_SerialWrite(TpPath* path, const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs);
TpResult ZYM_CALL TP_SerialGetInAmount(TpPath* path, uint16_t* amount);
TpResult ZYM_CALL TP_SerialGetOutAmount(TpPath* path, uint16_t* amount);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
