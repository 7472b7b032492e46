// The provider's own VRS_ functions (fast paths), asked for by name.
#pragma once

#include "handlers/router_api.h"
#include "zym/vrs.h"

namespace zym::access {

// The fifteen names a provider is asked about, in the order of FastPaths.
extern const char* const kFastPathNames[VRS_FAST_PATH_COUNT];

// Asks the provider of h.Path, name by name, whether it serves the function
// itself (provider command 5) and fills the entries it confirms from
// h.ProviderModule. The first failing command ends the questions; entries
// bound so far stay bound.
void bindFastPaths(const RouterApi& api, VrsHandle& h);

}  // namespace zym::access
