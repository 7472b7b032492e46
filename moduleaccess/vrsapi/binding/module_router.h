// The router's entry points for a module access library, bound once per
// process at the first path selection and kept until the process ends. Each
// library that links this piece keeps a binding of its own.
#pragma once

#include <string_view>

#include "handlers/router_api.h"
#include "zym/router.h"
#include "zym/vrs.h"

namespace zym::access {

// Binds the router ("PATHROUTER.DLL" by bare name) when it is not bound yet.
// Two threads selecting at once bind it once; a failed binding is forgotten
// and tried again by the next call. 0, or 2 with nothing bound. Failures go
// to the debug output behind debugPrefix ("vrsapi").
VrsResult loadRouter(std::string_view debugPrefix);
// The bound entry points; only valid after loadRouter() answered 0.
const RouterApi& router();

}  // namespace zym::access
