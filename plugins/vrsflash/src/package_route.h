// The firmware-package route of the plug-in (files whose name holds ".fwp").
#pragma once

#include <cstdint>
#include <string>

#include "zym/fwdl.h"

namespace vrsflash {

int32_t LoadPackage(const std::string& fileName, FwdlFileInfo* info);
int32_t PreparePackageDownload();
int32_t RunPackageDownload();
void ClosePackage();

}  // namespace vrsflash
