// YMODEM batch sender (CRC-16/XMODEM, 1024-byte blocks) for one file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/channel.h"

namespace zym::krqcom {

enum class YmodemOutcome { Done, Cancelled, TooManyErrors, NoRequest, LineFailed };

struct YmodemTimes {
  Millis answer{10000};  // wait for the answer to one block
  Millis request{60000}; // wait for the receiver's first "C"
};

// Sends data as one file called name, then ends the batch.
YmodemOutcome ymodemSend(ByteChannel& line, std::string_view name, std::span<const uint8_t> data,
                         const YmodemTimes& times = {});

const char* outcomeText(YmodemOutcome o);

}  // namespace zym::krqcom
