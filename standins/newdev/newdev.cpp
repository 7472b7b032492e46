// newdev.so: the device-installation library as far as drvsetup needs it.
//
// Linux has no plug-and-play driver update that takes an INF file, and nothing
// may report a driver as installed when none was. So the update always fails
// and leaves the restart flag as it was; drvsetup then only keeps the INF.
#include <string>
#include <type_traits>

#include "platform/files.h"
#include "zym/drvsetup.h"

extern "C" ZYM_EXPORT int32_t ZYM_CALL UpdateDriverForPlugAndPlayDevicesA(void* /*hwndParent*/,
                                                                           const char* hardwareId,
                                                                           const char* /*fullInfPath*/,
                                                                           uint32_t /*installFlags*/,
                                                                           int32_t* /*rebootRequired*/) {
  zym::debug::output(std::string("newdev: no driver update for \"") + (hardwareId != nullptr ? hardwareId : "") +
                     "\": this system installs no drivers from INF files");
  return 0;
}

static_assert(std::is_same_v<decltype(&UpdateDriverForPlugAndPlayDevicesA), UpdateDriverForPlugAndPlayDevicesAFn>);
