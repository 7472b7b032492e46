// drvsetup.so: the one export.
#include <type_traits>

#include "drvsetup_core.h"

extern "C" ZYM_EXPORT int32_t ZYM_CALL drvsetup(const char* infPath, const char* hardwareId) {
  try {
    return zym::drvsetup::install(infPath, hardwareId, zym::drvsetup::LibraryNames{});
  } catch (...) {
    // An exception must not cross into a C caller, so anything thrown gets the same answer as a
    // failed copy.
    return DRVSETUP_COPY_FAILED;
  }
}

static_assert(std::is_same_v<decltype(&drvsetup), DrvsetupFn>);
