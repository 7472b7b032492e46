/*
 * Asks a provider, one command per name, which VRS_ functions it serves itself, and stores the
 * addresses found in its module in the handle's table.
 */
#include "fast_paths.h"

#include <dlfcn.h>

#include <cstring>

namespace zym::access {

const char* const kFastPathNames[VRS_FAST_PATH_COUNT] = {
    "VRS_ModuleInfo",     "VRS_ModuleStatus",  "VRS_ReadControlArea", "VRS_ReadFieldbusArea",
    "VRS_ReadInArea",     "VRS_ReadOutArea",   "VRS_ReceiveMail",     "VRS_ReleaseArea",
    "VRS_RequestArea",    "VRS_Reset",         "VRS_SendMail",        "VRS_SetDpramSize",
    "VRS_WriteControlArea", "VRS_WriteFieldbusArea", "VRS_WriteInArea"};

void bindFastPaths(const RouterApi& api, VrsHandle& h) {
  // Treats the members of FastPaths as an array of pointers, so their order must match
  // kFastPathNames.
  void** entries = reinterpret_cast<void**>(&h.FastPaths);
  for (int i = 0; i < VRS_FAST_PATH_COUNT; ++i) {
    PscBlock block{};
    block.Code = PSC_SERVES_VRS;
    const size_t length = std::strlen(kFastPathNames[i]);
    block.Length = static_cast<uint8_t>(length);
    // Copies the closing NUL as well, which Length does not count.
    std::memcpy(block.Data, kFastPathNames[i], length + 1);
    // A provider that cannot answer leaves the rest to the library.
    if (api.ProviderSpecificCommand(h.Path, &block) != 0) return;
    if (block.Code == PSC_ANSWER_DONE && h.ProviderModule)
      entries[i] = dlsym(h.ProviderModule, kFastPathNames[i]);
  }
}

}  // namespace zym::access
