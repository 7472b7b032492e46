/*
 * Parses and builds the text of a discovery reply. The parser takes the fields off the front of a
 * view in order and gives up at the first that does not fit; the formatter writes the same layout.
 */
#include "discovery.h"

#include <algorithm>

namespace zym::ethpath {

std::optional<DiscoveredPath> parseDiscoveryReply(std::span<const uint8_t> datagram) {
  // The text ends at the datagram's end or at a zero byte, whichever comes first.
  auto end = std::find(datagram.begin(), datagram.end(), uint8_t{0});
  std::string_view text(reinterpret_cast<const char*>(datagram.data()), static_cast<size_t>(end - datagram.begin()));

  auto versionEnd = text.find('\n');
  if (versionEnd == std::string_view::npos || text.substr(0, versionEnd) != "1") return std::nullopt;
  text.remove_prefix(versionEnd + 1);
  auto hostEnd = text.find('\n');
  if (hostEnd == std::string_view::npos) return std::nullopt;
  DiscoveredPath path;
  path.hostName = std::string(text.substr(0, hostEnd));
  text.remove_prefix(hostEnd + 1);

  auto open = text.find('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  uint64_t number = 0;
  for (char c : text.substr(0, open)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit number cannot wrap: 4294967296 is refused at its
    // tenth digit.
    if (number > UINT32_MAX) return std::nullopt;
  }
  path.number = static_cast<uint32_t>(number);
  text.remove_prefix(open + 1);
  auto close = text.find(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  // Only the first character between the brackets decides, so [S] and [Sx] are both serial. The
  // test for an empty kind above guarantees that it exists.
  path.serial = text[0] == 'S';
  text.remove_prefix(close + 1);
  if (text.empty()) return std::nullopt;
  path.name = std::string(text);
  return path;
}

std::string formatDiscoveryReply(std::string_view hostName, uint32_t number, bool serial, std::string_view name) {
  std::string s = "1\n";
  s += hostName;
  s += '\n';
  s += std::to_string(number);
  s += serial ? "[S]" : "[P]";
  s += name;
  return s;
}

}  // namespace zym::ethpath
