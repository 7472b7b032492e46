// The router's entry points, bound once per process at the first path
// selection and kept until the process ends.
#pragma once

#include "zym/router.h"
#include "zym/vrs.h"

namespace zym::vrsapi {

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

// Binds the router ("PATHROUTER.DLL" by bare name) when it is not bound yet.
// Two threads selecting at once bind it once; a failed binding is forgotten
// and tried again by the next call. 0, or 2 with nothing bound.
VrsResult loadRouter();
// The bound entry points; only valid after loadRouter() answered 0.
const RouterApi& router();

}  // namespace zym::vrsapi
