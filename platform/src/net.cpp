// IPv4 addresses, the interface list, the broadcast destination and the
// loopback guard.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "net_internal.h"
#include "platform/files.h"

namespace zym::net {

// Addresses and ports are held in host byte order everywhere in this code and turned into network
// order here, just before they reach the kernel. Passing an already swapped value would swap it
// twice. The zero initialisation also clears the padding bytes of the structure.
sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

namespace detail {

std::string endpointText(uint32_t address, uint16_t port) {
  return formatIPv4(address) + ":" + std::to_string(port);
}

// Returns false so that a caller can report and leave in one statement. errno is set last because
// moving or freeing strings may change it, and callers that pass no error object still find the
// cause there.
bool fail(SocketError* error, int err, std::string message) {
  if (error) *error = SocketError{err, std::move(message)};
  errno = err;
  return false;
}

std::string causeText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string guardText(uint32_t address) {
  return "sending to " + formatIPv4(address) + " is not allowed: only loopback addresses ($ZYM_NET_LOOPBACK_ONLY=1)";
}

// The current flags are read first and kept; setting O_NONBLOCK alone would clear the others, such
// as O_APPEND.
bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace detail

std::optional<uint32_t> parseIPv4(std::string_view text) {
  uint32_t result = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or below, so it cannot overflow. A fourth
    // digit is left in the text and fails the dot check or the end check, as in "1.2.3.1234".
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
      value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    size_t digits = pos - start;
    // Leading zeros are refused: other parsers read them as octal.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    result = (result << 8) | value;
  }
  // Trailing text such as a port or a space makes the whole address invalid.
  if (pos != text.size()) return std::nullopt;
  return result;
}

std::string formatIPv4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

namespace {

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. A prefix of 24
// gives 0xFFFFFF00. The caller must keep the prefix at 32 or below.
uint32_t maskOf(unsigned prefix) { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }

bool isLoopback(uint32_t address) { return (address >> 24) == 127; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One "[name=]a.b.c.d/prefix" entry of $ZYM_NET_INTERFACES.
std::optional<Interface> parseInterfaceEntry(std::string_view entry, size_t position) {
  Interface itf;
  // The name is optional, but an equals sign with nothing before it rejects the entry instead of
  // falling back to a made-up name.
  if (auto eq = entry.find('='); eq != std::string_view::npos) {
    itf.name = std::string(trim(entry.substr(0, eq)));
    entry = trim(entry.substr(eq + 1));
    if (itf.name.empty()) return std::nullopt;
  }
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = parseIPv4(entry.substr(0, slash));
  auto prefixText = entry.substr(slash + 1);
  // Two characters at most keep the number small; the range check below then refuses 33 to 99.
  if (!address || prefixText.empty() || prefixText.size() > 2) return std::nullopt;
  unsigned prefix = 0;
  for (char c : prefixText) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + static_cast<unsigned>(c - '0');
  }
  if (prefix > 32) return std::nullopt;
  itf.address = *address;
  itf.netmask = maskOf(prefix);
  itf.broadcast = itf.address | ~itf.netmask;
  itf.up = true;
  itf.loopback = isLoopback(itf.address);
  // The variable stands in for adapters that broadcast, the loopback one
  // included (tests broadcast to 127.255.255.255).
  itf.canBroadcast = true;
  if (itf.name.empty()) itf.name = itf.loopback ? "lo" : "net" + std::to_string(position);
  // A name that exists on this machine gets its real index. if_nametoindex returns 0 for an
  // unknown name, and then the position plus one stands in, so the index is not zero: the first
  // entry gets 1.
  unsigned index = if_nametoindex(itf.name.c_str());
  itf.index = index != 0 ? index : static_cast<unsigned>(position + 1);
  return itf;
}

// Splits on commas and keeps the good entries, so one malformed entry does not lose the rest.
// Empty entries, as in "a,,b", are skipped silently. The position counts accepted entries, so a
// rejected one leaves no gap in the generated names.
std::vector<Interface> interfacesFromText(std::string_view text) {
  std::vector<Interface> list;
  size_t position = 0;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto entry = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (entry.empty()) continue;
    if (auto itf = parseInterfaceEntry(entry, position)) {
      list.push_back(std::move(*itf));
      ++position;
    } else {
      debug::output("ZYM_NET_INTERFACES: ignoring malformed entry \"" + std::string(entry) + "\"");
    }
  }
  return list;
}

// getifaddrs reports one record per address, so an adapter with two IPv4 addresses appears twice,
// with the same name and index. A failed call gives an empty list, which looks the same as having
// no IPv4 adapter.
std::vector<Interface> interfacesFromSystem() {
  std::vector<Interface> list;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return list;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    // ifa_addr may be null for an adapter without an address, so it is tested before the family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    Interface itf;
    itf.name = a->ifa_name ? a->ifa_name : "";
    itf.index = if_nametoindex(itf.name.c_str());
    itf.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    if (a->ifa_netmask) itf.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    itf.up = (a->ifa_flags & IFF_UP) != 0;
    itf.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    itf.canBroadcast = (a->ifa_flags & IFF_BROADCAST) != 0;
    // The flag is checked before the pointer because the same field holds the peer's address on
    // point-to-point links.
    if (itf.canBroadcast && a->ifa_broadaddr)
      itf.broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr);
    else
      itf.broadcast = itf.address | ~itf.netmask;
    list.push_back(std::move(itf));
  }
  ::freeifaddrs(all);
  return list;
}

// The variable is read again on each call, so a change takes effect at once. A malformed value is
// logged and then treated as unset.
std::optional<uint32_t> broadcastOverride() {
  const char* v = std::getenv("ZYM_NET_BROADCAST");
  if (!v || !*v) return std::nullopt;
  auto a = parseIPv4(trim(v));
  if (!a) debug::output(std::string("ZYM_NET_BROADCAST: not an IPv4 address: ") + v);
  return a;
}

}  // namespace

// A non-empty variable replaces the system's list completely, even when none of its entries can be
// parsed and the result is empty.
std::vector<Interface> interfaces() {
  if (const char* v = std::getenv("ZYM_NET_INTERFACES"); v && *v) return interfacesFromText(v);
  return interfacesFromSystem();
}

uint32_t broadcastAddress() { return broadcastOverride().value_or(0xFFFFFFFFu); }

uint32_t broadcastFor(const Interface& itf) {
  if (auto o = broadcastOverride()) return *o;
  return itf.broadcast != 0 ? itf.broadcast : (itf.address | ~itf.netmask);
}

// The value must be exactly "1"; "true" or "01" leaves the guard off.
bool loopbackOnly() {
  const char* v = std::getenv("ZYM_NET_LOOPBACK_ONLY");
  return v && std::strcmp(v, "1") == 0;
}

bool sendAllowed(uint32_t address) {
  if (loopbackOnly() && !isLoopback(address)) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Numeric text is returned without a lookup and without asking the guard; the refusal then comes
// from sendAllowed when the address is used. For names, the first IPv4 address found is taken.
std::optional<uint32_t> resolve(std::string_view host) {
  auto text = trim(host);
  if (auto a = parseIPv4(text)) return a;
  if (text.empty()) return std::nullopt;
  // Under the guard a name lookup could itself reach a name server, so only
  // the local host's own name resolves.
  if (loopbackOnly()) {
    if (strcasecmp(std::string(text).c_str(), "localhost") == 0) return 0x7F000001u;
    // EPERM lets a caller tell a lookup refused by the guard from a name that was not found.
    errno = EPERM;
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string name(text);
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(res);
  return address;
}

}  // namespace zym::net
