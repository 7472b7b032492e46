/*
 * Keeps the normal-mode defaults unless both the keyword and a usable port are present; arguments
 * after the port are ignored.
 */
#include "command_line.h"

#include "text_numbers.h"

namespace ipwarden {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.size() < 2 || args[0] != "SOCKETCOMM") return cl;
  auto port = readDecimal(args[1]);
  if (!port || *port < 1 || *port > 65535) return cl;
  cl.reportMode = true;
  cl.port = static_cast<uint16_t>(*port);
  return cl;
}

}  // namespace ipwarden
