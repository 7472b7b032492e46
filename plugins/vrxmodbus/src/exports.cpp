// vrxmodbus's exports over its one plug-in instance.
#include "vrxcomport/serial_boot_exports.h"
#include "vrxmodbus/vrxmodbus.h"

namespace zym::serialboot {
SerialBootPlugin& thePlugin() {
  static VrxModbus plugin;
  return plugin;
}
}  // namespace zym::serialboot
