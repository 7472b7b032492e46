#include "module_router.h"

#include <mutex>
#include <string>

#include "platform/dynlib.h"
#include "platform/files.h"

namespace zym::access {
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

}  // namespace

VrsResult loadRouter(std::string_view debugPrefix) {
  Binding& b = binding();
  std::lock_guard lock(b.mutex);
  if (b.bound) return VRS_OK;
  const std::string prefix = std::string(debugPrefix) + ": ";
  std::string error;
  auto lib = dynlib::Library::load("PATHROUTER.DLL", &error);
  if (!lib) {
    debug::output(prefix + error);
    return VRS_ROUTER_MISSING;
  }
  RouterApi api;
  std::string missing;
  if (!fetchRouterApi(*lib, api, &missing)) {
    debug::output(prefix + lib->path() + " lacks " + missing);
    return VRS_ROUTER_MISSING;  // the library is freed as lib goes out of scope
  }
  b.api = api;
  lib->release();  // the router stays loaded until the process ends
  b.bound = true;
  return VRS_OK;
}

const RouterApi& router() { return binding().api; }

}  // namespace zym::access
