// The router's entry points, bound once per process at the first path
// selection and kept until the process ends.
#pragma once

#include "handlers/router_api.h"
#include "zym/router.h"
#include "zym/vrs.h"

namespace zym::vrsapi {

using zym::RouterApi;

// Binds the router ("PATHROUTER.DLL" by bare name) when it is not bound yet.
// Two threads selecting at once bind it once; a failed binding is forgotten
// and tried again by the next call. 0, or 2 with nothing bound.
VrsResult loadRouter();
// The bound entry points; only valid after loadRouter() answered 0.
const RouterApi& router();

}  // namespace zym::vrsapi
