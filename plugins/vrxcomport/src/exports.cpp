// vrxcomport's exports over its one plug-in instance.
#include "vrxcomport/serial_boot_exports.h"
#include "vrxcomport/vrxcomport.h"

namespace zym::serialboot {
SerialBootPlugin& thePlugin() {
  static VrxComPort plugin;
  return plugin;
}
}  // namespace zym::serialboot
