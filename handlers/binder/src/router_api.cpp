/*
 * Fills the router's function table from a loaded library, and uses such a table to empty a serial
 * path's input. The table is built locally and copied out only when complete. Emptying alternates
 * between asking how much waits and reading at most one buffer of it, until a call fails, nothing
 * is left or the read limit is reached.
 */
#include "handlers/router_api.h"

namespace zym {
namespace {

template <class F>
void fetch(const dynlib::Library& lib, const char* name, F* into, std::string* missing) {
  *into = lib.function<F>(name);
  if (!*into && missing->empty()) *missing = name;
}

}  // namespace

bool fetchRouterApi(const dynlib::Library& lib, RouterApi& api, std::string* missing) {
  RouterApi got;
  // Held locally because the caller may pass null for missing.
  std::string first;
  fetch(lib, "TP_DestroyPath", &got.DestroyPath, &first);
  fetch(lib, "TP_ParallelClose", &got.ParallelClose, &first);
  fetch(lib, "TP_ParallelOpen", &got.ParallelOpen, &first);
  fetch(lib, "TP_ParallelRead", &got.ParallelRead, &first);
  fetch(lib, "TP_ParallelVerifyRead", &got.ParallelVerifyRead, &first);
  fetch(lib, "TP_ParallelVerifyWrite", &got.ParallelVerifyWrite, &first);
  fetch(lib, "TP_ParallelWrite", &got.ParallelWrite, &first);
  fetch(lib, "TP_PathName", &got.PathName, &first);
  fetch(lib, "TP_ProviderSpecificCommand", &got.ProviderSpecificCommand, &first);
  fetch(lib, "TP_SelectPath", &got.SelectPath, &first);
  fetch(lib, "TP_SerialClose", &got.SerialClose, &first);
  fetch(lib, "TP_SerialGetInAmount", &got.SerialGetInAmount, &first);
  fetch(lib, "TP_SerialGetOutAmount", &got.SerialGetOutAmount, &first);
  fetch(lib, "TP_SerialOpen", &got.SerialOpen, &first);
  fetch(lib, "TP_SerialRead", &got.SerialRead, &first);
  fetch(lib, "TP_SerialWrite", &got.SerialWrite, &first);
  fetch(lib, "TP_UserSelectPath", &got.UserSelectPath, &first);
  if (!first.empty()) {
    if (missing) *missing = first;
    return false;
  }
  // Fetched after the check, so its absence leaves a null pointer and not a failure.
  got.GetProviderHandleAndPath = lib.function<TP_GetProviderHandleAndPathFn>("TP_GetProviderHandleAndPath");
  api = got;
  return true;
}

TpResult dropSerialInput(const RouterApi& api, TpPath* path, int maxReads, uint16_t readTimeoutMs) {
  uint8_t sink[256];
  for (int read = 0; read < maxReads; ++read) {
    uint16_t waiting = 0;
    TpResult r = api.SerialGetInAmount(path, &waiting);
    if (r != 0) return r;
    if (waiting == 0) return 0;
    // With 600 bytes waiting and no more arriving, full reads take 256, 256 and 88.
    uint16_t count = waiting < sizeof sink ? waiting : static_cast<uint16_t>(sizeof sink);
    r = api.SerialRead(path, sink, &count, readTimeoutMs);
    if (r != 0) return r;
    // A read that succeeds without data ends the loop, as further tries could each wait out the
    // timeout.
    if (count == 0) return 0;
  }
  return 0;
}

}  // namespace zym
