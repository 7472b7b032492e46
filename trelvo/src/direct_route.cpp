#include "direct_route.h"

#include "messages.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace trelvo {

namespace ui = zym::ui;

bool DirectRoute::Bind(const std::string& path) {
  zym::debug::output("trelvo: the direct route is not part of this build: " + path);
  ui::messageBox(msg::kCannotOpen, msg::kCouldNotOpenInterface, ui::Buttons::Ok, ui::Icon::Error);
  bound_ = false;
  return false;
}

int DirectRoute::LoadSerialFirmwareFile(const std::string& path) {
  zym::debug::output("trelvo: no interface to load " + path + " through");
  ui::messageBox(msg::kFileError, msg::kCouldNotLoadFirmware, ui::Buttons::Ok, ui::Icon::Error);
  return 1;
}

void DirectRoute::ChangePath() {}

}  // namespace trelvo
