/*
 * Binds PATHROUTER.DLL at run time, once per process, and keeps its entry points in one table that
 * lives in a function-local static. loadRouter must have returned VRS_OK before a caller uses the
 * table through router(). A failed attempt leaves the shared state untouched, so a later call
 * tries again from the start.
 */
#include "router_binding.h"

#include <mutex>
#include <string>

#include "platform/dynlib.h"
#include "platform/files.h"

namespace zym::vrsapi {
namespace {

struct Binding {
  std::mutex mutex;
  bool bound = false;
  RouterApi api;
};

Binding& binding() {
  static Binding b;
  return b;
}

// A failed lookup stores null in *into and goes on; only the first missing name is kept, so the
// debug line names one function even if several are absent.
template <class F>
bool fetch(const dynlib::Library& lib, const char* name, F* into, std::string* missing) {
  *into = lib.function<F>(name);
  if (!*into && missing->empty()) *missing = name;
  return *into != nullptr;
}

}  // namespace

VrsResult loadRouter() {
  Binding& b = binding();
  std::lock_guard lock(b.mutex);
  if (b.bound) return VRS_OK;
  std::string error;
  auto lib = dynlib::Library::load("PATHROUTER.DLL", &error);
  if (!lib) {
    debug::output("vrsapi: " + error);
    return VRS_ROUTER_MISSING;
  }
  RouterApi api;
  std::string missing;
  fetch(*lib, "TP_DestroyPath", &api.DestroyPath, &missing);
  fetch(*lib, "TP_ParallelClose", &api.ParallelClose, &missing);
  fetch(*lib, "TP_ParallelOpen", &api.ParallelOpen, &missing);
  fetch(*lib, "TP_ParallelRead", &api.ParallelRead, &missing);
  fetch(*lib, "TP_ParallelVerifyRead", &api.ParallelVerifyRead, &missing);
  fetch(*lib, "TP_ParallelVerifyWrite", &api.ParallelVerifyWrite, &missing);
  fetch(*lib, "TP_ParallelWrite", &api.ParallelWrite, &missing);
  fetch(*lib, "TP_PathName", &api.PathName, &missing);
  fetch(*lib, "TP_ProviderSpecificCommand", &api.ProviderSpecificCommand, &missing);
  fetch(*lib, "TP_SelectPath", &api.SelectPath, &missing);
  fetch(*lib, "TP_SerialClose", &api.SerialClose, &missing);
  fetch(*lib, "TP_SerialGetInAmount", &api.SerialGetInAmount, &missing);
  fetch(*lib, "TP_SerialGetOutAmount", &api.SerialGetOutAmount, &missing);
  fetch(*lib, "TP_SerialOpen", &api.SerialOpen, &missing);
  fetch(*lib, "TP_SerialRead", &api.SerialRead, &missing);
  fetch(*lib, "TP_SerialWrite", &api.SerialWrite, &missing);
  fetch(*lib, "TP_UserSelectPath", &api.UserSelectPath, &missing);
  if (!missing.empty()) {
    debug::output("vrsapi: " + lib->path() + " lacks " + missing);
    return VRS_ROUTER_MISSING;  // the library is freed as lib goes out of scope
  }
  // This lookup bypasses missing: a router without the function still binds, and callers must test
  // the pointer for null.
  api.GetProviderHandleAndPath = lib->function<TP_GetProviderHandleAndPathFn>("TP_GetProviderHandleAndPath");
  // The table is filled in a local copy and published here, after the required names were all
  // found.
  b.api = api;
  lib->release();  // the router stays loaded until the process ends
  b.bound = true;
  return VRS_OK;
}

// Takes no lock, so it relies on an earlier successful loadRouter in the calling thread or one
// ordered before it.
const RouterApi& router() { return binding().api; }

}  // namespace zym::vrsapi
