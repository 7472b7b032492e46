#include "handlers/router_binder.h"

namespace zym {

int32_t RouterBinder::LoadRouterLibrary(std::string_view name) {
  if (lib_) return ROUTER_BIND_ALREADY;
  error_.clear();
  // A router that a caller of ours has loaded is the one whose paths we are
  // handed; take that instance before searching for a file.
  std::optional<dynlib::Library> lib = dynlib::Library::loadIfPresent(name);
  if (!lib) lib = dynlib::Library::load(name, &error_);
  if (!lib) return ROUTER_BIND_FAILED;
  RouterApi api;
  std::string missing;
  if (!fetchRouterApi(*lib, api, &missing)) {
    error_ = "Library \"" + lib->path() + "\" has no function \"" + missing + "\"";
    return ROUTER_BIND_FAILED;  // lib is freed here
  }
  api_ = api;
  lib_ = std::move(lib);
  return ROUTER_BIND_DONE;
}

int32_t RouterBinder::UnloadRouterLibrary() {
  if (!lib_) return ROUTER_BIND_NOT_BOUND;
  api_ = RouterApi{};
  lib_.reset();
  return ROUTER_BIND_DONE;
}

RouterBinder& moduleRouterBinder() {
  static RouterBinder binder;
  return binder;
}

}  // namespace zym
