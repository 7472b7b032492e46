// Configuration mode: mailbox-command files, and the download that sends
// their commands one by one through the module's mailbox.
#pragma once

#include <cstdint>
#include <string>

#include "datfile/datfile.h"
#include "module_access.h"
#include "zym/fwdl.h"

namespace vrsflash {

// Reads the file with the .dat reader and fills the listing: 0, or 4 after
// "Invalid configuration file".
int32_t LoadConfigFile(const std::string& fileName, FwdlFileInfo* info);

// The mail of one command: the 16 header words from its first 32 bytes (high
// byte first; DataSize as the file says), its further bytes as the data.
Mail CommandMail(const CMailboxCommand& command);
// A configuration reply refuses with bit 15, bit 14, or bits 8-11 all set.
inline bool IsConfigRefusal(uint16_t msgInfo) { return (msgInfo & 0xC000) != 0 || (msgInfo & 0x0F00) == 0x0F00; }

// One command exchange: 0 accepted, 2 failed (after its message).
int32_t SendMailboxCommand(ModuleAccess& vrs, VrsHandle* handle, int32_t index, FwdlStatusCallback status);

// One step of the configuration download; returns the progress.
int32_t ConfigRunStep();

}  // namespace vrsflash
