// The router binding that plug-ins and module handlers carry: load the
// router library by name, fetch its seventeen entry points, release it again.
//
// The library is compiled into each deliverable with hidden visibility, so
// every deliverable has a binding of its own: a plug-in and the handler it
// loads each bind once and each answer 0, while both reach the same router
// instance (a router already loaded in the process is taken first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "handlers/router_api.h"
#include "platform/dynlib.h"

namespace zym {

// Results of LoadRouterLibrary and UnloadRouterLibrary.
enum RouterBindResult : int32_t {
  ROUTER_BIND_DONE = 0,
  ROUTER_BIND_FAILED = 2,        // the library or one of the seventeen names is missing
  ROUTER_BIND_ALREADY = 7,       // a router is bound already; nothing changed
  ROUTER_BIND_NOT_BOUND = 10,    // release while nothing is bound
};

// The name every caller binds the router by.
inline constexpr const char* kRouterLibraryName = "PATHROUTER.DLL";

class RouterBinder {
 public:
  RouterBinder() = default;
  ~RouterBinder() = default;  // a binding still held is freed with the binder
  RouterBinder(const RouterBinder&) = delete;
  RouterBinder& operator=(const RouterBinder&) = delete;

  // 0 bound, 2 failure (nothing bound), 7 bound already (nothing changed).
  int32_t LoadRouterLibrary(std::string_view name);
  // 0 released, 10 nothing was bound.
  int32_t UnloadRouterLibrary();

  bool bound() const { return lib_.has_value(); }
  // The entry points; only meaningful while bound.
  const RouterApi& api() const { return api_; }
  // Why the last LoadRouterLibrary answered 2, for the debug output.
  const std::string& lastError() const { return error_; }
  // Path of the bound library (empty when unbound).
  std::string path() const { return lib_ ? lib_->path() : std::string(); }

 private:
  std::optional<dynlib::Library> lib_;
  RouterApi api_;
  std::string error_;
};

// The binding of the deliverable this library is compiled into.
RouterBinder& moduleRouterBinder();
inline int32_t LoadRouterLibrary(std::string_view name) { return moduleRouterBinder().LoadRouterLibrary(name); }
inline int32_t UnloadRouterLibrary() { return moduleRouterBinder().UnloadRouterLibrary(); }

}  // namespace zym
