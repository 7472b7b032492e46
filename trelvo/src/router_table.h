// The router as the direct route binds it: the library of the interface-list
// entry, loaded by its path, with twelve TP_ functions, all required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dynlib.h"
#include "zym/router.h"

namespace trelvo {

struct RouterTable {
  TP_SelectPathFn SelectPath = nullptr;
  TP_SerialOpenFn SerialOpen = nullptr;
  TP_ProviderSpecificCommandFn ProviderSpecificCommand = nullptr;
  TP_SerialReadFn SerialRead = nullptr;
  TP_SerialWriteFn SerialWrite = nullptr;
  TP_SerialCloseFn SerialClose = nullptr;
  TP_DestroyPathFn DestroyPath = nullptr;
  TP_UserSelectPathFn UserSelectPath = nullptr;
  TP_ParallelReadFn ParallelRead = nullptr;
  TP_ParallelWriteFn ParallelWrite = nullptr;
  TP_ParallelVerifyReadFn ParallelVerifyRead = nullptr;
  TP_ParallelVerifyWriteFn ParallelVerifyWrite = nullptr;
};

// Fetches the twelve functions in their fixed order; nullopt (with the
// missing name in *why) when one is missing.
std::optional<RouterTable> fetchRouterTable(const zym::dynlib::Library& lib, std::string* why = nullptr);

// The engineer's text for a router result; codes outside 0..12 read as 1.
const char* RouterErrorText(int32_t code);

}  // namespace trelvo
