// vrsapi's router binding: the shared once-per-process binding, with this
// library's name on its debug output.
#pragma once

#include "module_router.h"

namespace zym::vrsapi {

using zym::RouterApi;
using access::router;

inline VrsResult loadRouter() { return access::loadRouter("vrsapi"); }

}  // namespace zym::vrsapi
