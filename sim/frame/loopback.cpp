#include "sim/loopback.h"

#include <strings.h>

#include "platform/net.h"

namespace zym::sim {

bool isLoopbackAddress(uint32_t address) { return (address >> 24) == 127; }

bool checkDestination(uint32_t address, std::string* why) {
  if (isLoopbackAddress(address)) return true;
  if (why) *why = "refusing " + net::formatIPv4(address) + ": simulated peers talk to 127.0.0.0/8 only";
  return false;
}

std::optional<uint32_t> parseDestination(std::string_view text, std::string* why) {
  std::optional<uint32_t> address = net::parseIPv4(text);
  // Matched in any letter case, without a name lookup.
  if (!address && strcasecmp(std::string(text).c_str(), "localhost") == 0) address = 0x7F000001u;
  if (!address) {
    if (why) *why = "refusing \"" + std::string(text) + "\": give a dotted address in 127.0.0.0/8";
    return std::nullopt;
  }
  if (!checkDestination(*address, why)) return std::nullopt;
  return address;
}

}  // namespace zym::sim
