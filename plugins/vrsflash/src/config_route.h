// Configuration mode: mailbox-command files.
#pragma once

#include <cstdint>
#include <string>

#include "zym/fwdl.h"

namespace vrsflash {

// Reads the file with the .dat reader and fills the listing: 0, or 4 after
// "Invalid configuration file".
int32_t LoadConfigFile(const std::string& fileName, FwdlFileInfo* info);
// One step of the configuration download; returns the progress.
int32_t ConfigRunStep();

}  // namespace vrsflash
