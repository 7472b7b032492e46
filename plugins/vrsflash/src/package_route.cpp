#include "package_route.h"

#include "platform/ui.h"

namespace vrsflash {

// Packages are not downloaded by this plug-in yet: a package load is refused
// without a message of its own, so the host shows its load failure, and
// nothing of a download can start.
int32_t LoadPackage(const std::string&, FwdlFileInfo*) { return 1; }

int32_t PreparePackageDownload() { return 1; }

int32_t RunPackageDownload() {
  zym::ui::messageBox("Error", "Unable to download firmware.", zym::ui::Buttons::Ok, zym::ui::Icon::Error);
  return -1;
}

void ClosePackage() {}

}  // namespace vrsflash
