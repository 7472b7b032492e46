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

}  // namespace zym
