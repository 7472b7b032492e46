// The program's command line: nothing, or "SOCKETCOMM" and a port to which
// the chosen module is reported when the window closes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ipwarden {

struct CommandLine {
  bool reportMode = false;  // SOCKETCOMM with a usable port
  uint16_t port = 0;
};

// args without the program name. The keyword is case-sensitive; the port is
// read as a decimal number, and one outside 1-65535 (or none) leaves the
// program in its normal mode.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace ipwarden
