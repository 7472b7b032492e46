// The router's entry points as one table, fetched by name from a loaded
// router library. Every caller of the router (module access libraries,
// plug-ins, handlers) binds through this one table.
#pragma once

#include <string>

#include "platform/dynlib.h"
#include "zym/router.h"

namespace zym {

struct RouterApi {
  TP_DestroyPathFn DestroyPath = nullptr;
  TP_ParallelCloseFn ParallelClose = nullptr;
  TP_ParallelOpenFn ParallelOpen = nullptr;
  TP_ParallelReadFn ParallelRead = nullptr;
  TP_ParallelVerifyReadFn ParallelVerifyRead = nullptr;
  TP_ParallelVerifyWriteFn ParallelVerifyWrite = nullptr;
  TP_ParallelWriteFn ParallelWrite = nullptr;
  TP_PathNameFn PathName = nullptr;
  TP_ProviderSpecificCommandFn ProviderSpecificCommand = nullptr;
  TP_SelectPathFn SelectPath = nullptr;
  TP_SerialCloseFn SerialClose = nullptr;
  TP_SerialGetInAmountFn SerialGetInAmount = nullptr;
  TP_SerialGetOutAmountFn SerialGetOutAmount = nullptr;
  TP_SerialOpenFn SerialOpen = nullptr;
  TP_SerialReadFn SerialRead = nullptr;
  TP_SerialWriteFn SerialWrite = nullptr;
  TP_UserSelectPathFn UserSelectPath = nullptr;
  // Optional: a router without it counts as answering 12.
  TP_GetProviderHandleAndPathFn GetProviderHandleAndPath = nullptr;
};

// Fetches the 17 required names and the optional one from `lib`. False when a
// required name is missing; `missing` then holds the first one not found and
// `api` is left unchanged.
bool fetchRouterApi(const dynlib::Library& lib, RouterApi& api, std::string* missing);

// Reads and drops what already waits on an open serial path, in pieces of
// what the router reports waiting (at most 256 bytes a read, each read
// waiting at most readTimeoutMs). A caller that owns its line from request
// to reply calls it before a request: the serial protocols here tie a reply
// to its request by order alone, so bytes already there belong to an
// earlier exchange. A line that keeps sending is not waited out: after
// maxReads reads the caller goes on. Returns the first failing router
// result, else 0.
TpResult dropSerialInput(const RouterApi& api, TpPath* path, int maxReads, uint16_t readTimeoutMs);

}  // namespace zym
