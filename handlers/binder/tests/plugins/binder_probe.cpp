// A deliverable with the router binder compiled in, so a test can hold
// several bindings side by side as a plug-in and its handlers do.
#include "handlers/router_binder.h"
#include "zym/platform.h"

extern "C" ZYM_EXPORT int32_t ProbeLoadRouter(const char* name) { return zym::LoadRouterLibrary(name); }
extern "C" ZYM_EXPORT int32_t ProbeUnloadRouter() { return zym::UnloadRouterLibrary(); }
// The SerialRead entry point bound now (null when unbound).
extern "C" ZYM_EXPORT const void* ProbeSerialRead() {
  return zym::moduleRouterBinder().bound() ? reinterpret_cast<const void*>(zym::moduleRouterBinder().api().SerialRead)
                                           : nullptr;
}
