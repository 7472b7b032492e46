// The termios settings a port is given, apart from applying them (a
// pseudo-terminal forces 8 data bits without parity whatever it is asked, so
// tests check the request itself).
#pragma once

#include <termios.h>

#include <string>

#include "platform/serial.h"

namespace zym::serial::detail {

// Turns io into the raw settings for s; false with a reason when s asks for
// something the driver cannot do.
bool makeTermios(const Settings& s, termios& io, std::string* why);

}  // namespace zym::serial::detail
