// Discovery of remote path servers: the request every server answers, and
// the parser of its answers (one datagram per path). Answers come from
// anyone on the network, so the parser stays inside the datagram and keeps
// the texts as they are, for display as plain text only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zym::ethpath {

inline constexpr std::string_view kDiscoveryRequest = "ETHPATH1";
inline constexpr uint16_t kDefaultPort = 7412;

struct DiscoveredPath {
  std::string hostName;
  uint32_t number = 0;
  bool serial = false;  // kind "S"; any other kind is a parallel path
  std::string name;
};

// "1\n<host>\n<number>[<kind>...]<name>"; nullopt when a part is missing.
std::optional<DiscoveredPath> parseDiscoveryReply(std::span<const uint8_t> datagram);

// The answer a server sends for one of its paths.
std::string formatDiscoveryReply(std::string_view hostName, uint32_t number, bool serial, std::string_view name);

}  // namespace zym::ethpath
