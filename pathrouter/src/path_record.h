// The router's path record. Callers hold it as an opaque TpPath pointer; the
// router allocates it zero-filled in TP_SelectPath and frees it in
// TP_DestroyPath.
#pragma once

#include "zym/provider.h"
#include "zym/router.h"

struct TpPath {
  // The provider library's exports, null when it lacks one.
  CreatePathFn CreatePath;
  SetConfigFn SetConfig;
  DestroyPathFn DestroyPath;
  ProviderSpecificCommandFn ProviderSpecificCommand;
  ParallelOpenFn ParallelOpen;
  ParallelCloseFn ParallelClose;
  ParallelWriteFn ParallelWrite;
  ParallelReadFn ParallelRead;
  ParallelVerifyWriteFn ParallelVerifyWrite;
  ParallelVerifyReadFn ParallelVerifyRead;
  SerialOpenFn SerialOpen;
  SerialCloseFn SerialClose;
  SerialWriteFn SerialWrite;
  SerialReadFn SerialRead;
  SerialGetInAmountFn SerialGetInAmount;
  SerialGetOutAmountFn SerialGetOutAmount;
  char* Name;            // copy of "User Name", owned by the record
  void* ProviderModule;  // dlopen handle of the provider library
  void* ProviderPath;    // the provider's path object
};
