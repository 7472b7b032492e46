// The firmware requests up to the file check. The loader and the download
// phases are not part of this library yet: a file that can be opened ends
// the request with 6 ("other error") and a trace line that says why.
#include "firmware.h"

#include <fstream>

namespace zym::vrcwire {
namespace {

int16_t refuseUnopenable(Library& lib, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (in) return -1;
  lib.workerBox("Error", "The file can\u00b4t be open!", ui::Icon::Error);
  return 6;
}

int16_t firmwareRequest(Library& lib, const std::string& path) {
  lib.postBusy(true);
  int16_t final = refuseUnopenable(lib, path);
  if (final < 0) {
    lib.trace("CONFIG: Firmware download is not available in this build.");
    final = 6;
  }
  lib.postBusy(false);
  return final;
}

}  // namespace

int16_t runFirmwareDownload(Library& lib, const std::string& path) { return firmwareRequest(lib, path); }
int16_t runFirmwareDownloadToVrs(Library& lib, const std::string& path) { return firmwareRequest(lib, path); }
int16_t runDownloadAll(Library& lib, const std::string& path) { return firmwareRequest(lib, path); }

}  // namespace zym::vrcwire
