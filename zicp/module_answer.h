// Reading what modules send: a scan answer into a ModuleRecord, and the MAC
// of an "Invalid Password:" text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zym/zicp.h"

namespace zym::zicp {

// A record before parsing: every byte 0xFF, every present flag 0.
ModuleRecord blankModuleRecord();

// text: the datagram's text (up to its first NUL). The MAC is present only
// when all six numbers were read; otherwise its bytes are all 0xFF.
ModuleRecord parseModuleAnswer(std::string_view text);

// False for a record in which no field was found: the datagram was no
// module's answer (stray traffic on the port, an empty datagram).
bool holdsAnAnswerField(const ModuleRecord& r);

// The MAC after "Invalid Password: "; bytes that cannot be read stay 0xFF.
std::array<uint8_t, 6> readInvalidPasswordMac(std::string_view text);

}  // namespace zym::zicp
