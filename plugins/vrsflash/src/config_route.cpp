#include "config_route.h"

#include "platform/ui.h"
#include "plugin.h"

namespace vrsflash {

int32_t LoadConfigFile(const std::string& fileName, FwdlFileInfo* info) {
  PluginState& s = state();
  s.datFile.Read(fileName);
  if (s.datFile.count() <= 0) {
    zym::ui::messageBox("File Error", "Invalid configuration file", zym::ui::Buttons::Ok, zym::ui::Icon::Error);
    return 4;
  }
  s.infoList.Assign(datListingLines(s.datFile));
  if (info) info->InfoLines = s.infoList.block();
  return 0;
}

// The configuration download itself is not built yet: rather than run
// without end, a run fails at once.
int32_t ConfigRunStep() {
  PluginState& s = state();
  zym::ui::messageBox("Error", "Unable to download firmware.", zym::ui::Buttons::Ok, zym::ui::Icon::Error);
  s.runState = kRunFailed;
  s.progress = -1;
  return -1;
}

}  // namespace vrsflash
