// The worker bodies of the three firmware requests: the C-family download,
// the S-family download through the C module, and firmware followed by the
// configuration image. Each gets its own copy of the path and returns the
// request's final state.
#pragma once

#include <string>

#include "library.h"

namespace zym::vrcwire {

int16_t runFirmwareDownload(Library& lib, const std::string& path);
int16_t runFirmwareDownloadToVrs(Library& lib, const std::string& path);
int16_t runDownloadAll(Library& lib, const std::string& path);

}  // namespace zym::vrcwire
