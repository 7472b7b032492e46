/*
 * Simulates ZICP modules on the loopback network: a thread reads broadcast datagrams from one
 * socket, and answers go out as broadcasts through a second one. A scan is answered once for each
 * module that is not silent. A configure request names one module by its MAC and is applied whole,
 * refused or left unanswered. The thread and outside callers share the module list, so it is read
 * and changed under the mutex. start() opens both sockets before the thread exists, and stop()
 * joins the thread before closing them. runPeer() wraps all this as a zymsim peer.
 */
#include "sim/zicp_modules.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/net.h"
#include "sim/peers.h"

namespace zym::sim {
namespace {

constexpr uint16_t kPort = 3250;
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFFu;  // 127.255.255.255

bool isLoopback(uint32_t a) { return (a >> 24) == 127; }

std::string quad(uint32_t a) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
  return buf;
}

std::string macText(const std::array<uint8_t, 6>& m) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::optional<uint32_t> parseQuad(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::optional<std::array<uint8_t, 6>> parseMac(const std::string& text) {
  unsigned b[6];
  char tail;
  // The final %c catches leftover text: anything after the sixth pair makes the count 7, and the
  // MAC is refused.
  if (std::sscanf(text.c_str(), "%2x-%2x-%2x-%2x-%2x-%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
    return std::nullopt;
  std::array<uint8_t, 6> m;
  for (int i = 0; i < 6; ++i) m[i] = static_cast<uint8_t>(b[i]);
  return m;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool contiguousMask(uint32_t m) { return m != 0 && ((~m + 1) & ~m) == 0; }

}  // namespace

// The number gives each module its own MAC and address: 258 becomes 00-0A-45-00-01-02 and
// 192.168.2.10. The last octet runs from 2 to 251, so it is never 0, 1 or 255.
ZicpModule makeZicpModule(unsigned n) {
  ZicpModule m;
  m.mac = {0x00, 0x0A, 0x45, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  m.ip = 0xC0A80000u | ((n / 250 + 1) << 8) | (n % 250 + 2);  // 192.168.x.y
  m.gateway = 0xC0A80001u;
  m.dns1 = 0x08080808u;
  m.hostName = "module_" + std::to_string(n);  // a name the configure dialog accepts as it stands
  return m;
}

ZicpModules::~ZicpModules() { stop(); }

void ZicpModules::add(ZicpModule module) {
  std::lock_guard<std::mutex> hold(mutex_);
  modules_.push_back(std::move(module));
}

std::vector<ZicpModule> ZicpModules::modules() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return modules_;
}

uint32_t ZicpModules::destination() {
  if (const char* env = std::getenv("ZYM_NET_BROADCAST"))
    if (auto a = parseQuad(env)) return *a;
  return kLoopbackBroadcast;
}

bool ZicpModules::start(std::string* error) {
  // The message is built before stop(), whose close() calls may change errno. stop() then releases
  // whatever had been opened.
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    stop();
    return false;
  };
  if (!isLoopback(destination())) {
    // fail() takes its text from errno, and no system call has set it here.
    errno = EPERM;
    return fail("answer destination outside 127.0.0.0/8");
  }
  int one = 1;
  rx_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (rx_ < 0) return fail("socket");
  setsockopt(rx_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int size = 1 << 20;
  // Answers sent to the default destination also arrive on this socket, and the thread does not
  // read while it is answering a scan. With 1000 modules that many datagrams can queue up. The
  // system may grant less than asked.
  setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Bound to the broadcast address: only broadcasts arrive here, never a
  // datagram sent to a host on port 3250.
  sockaddr_in rxAddr = net::socketAddress(kLoopbackBroadcast, kPort);
  if (bind(rx_, reinterpret_cast<sockaddr*>(&rxAddr), sizeof rxAddr) != 0) return fail("bind 127.255.255.255:3250");
  tx_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (tx_ < 0) return fail("socket");
  // Without this option sendto() to a broadcast address is refused.
  setsockopt(tx_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in txAddr = net::socketAddress(0x7F000001u, 0);
  if (bind(tx_, reinterpret_cast<sockaddr*>(&txAddr), sizeof txAddr) != 0) return fail("bind 127.0.0.1");
  // stop() leaves the flag set, so it must be cleared before the thread starts, or run() would
  // return at once.
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

// Also called by fail() and the destructor, so it copes with a thread that never started and
// sockets that never opened. The join comes first so that run() never polls a closed descriptor.
void ZicpModules::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (rx_ >= 0) ::close(rx_);
  if (tx_ >= 0) ::close(tx_);
  rx_ = tx_ = -1;
}

// The destination is looked up again for each datagram, so the loopback check is repeated here and
// does not rest on the one in start().
bool ZicpModules::broadcast(const void* data, size_t size) {
  const uint32_t to = destination();
  if (tx_ < 0 || !isLoopback(to)) return false;
  sockaddr_in a = net::socketAddress(to, kPort);
  return sendto(tx_, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == static_cast<ssize_t>(size);
}

std::string ZicpModules::answerText(const ZicpModule& m) {
  return "protocol version = " + m.protocolVersion + ";fb type = " + m.fbType + ";module version = " +
         m.moduleVersion + ";mac = " + macText(m.mac) + ";ip = " + quad(m.ip) + ";sn = " + quad(m.subnetMask) +
         ";gw = " + quad(m.gateway) + ";dhcp = " + (m.dhcp ? "on" : "off") +
         ";pswd = " + (m.password.empty() ? "off" : "on") + ";hn = " + m.hostName + ";dns1 = " + quad(m.dns1) +
         ";dns2 = " + quad(m.dns2) + ";";
}

// Returns the status line to broadcast, or an empty string when no module should speak: a
// malformed MAC, an unknown one or a silent module.
std::string ZicpModules::applyConfigure(const std::string& text) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (pieces.empty() || !startsWith(pieces[0], "Configure: ")) return {};
  auto mac = parseMac(pieces[0].substr(11));
  if (!mac) return {};
  // Held to the end, because target points into modules_ and an add() meanwhile could move the
  // elements.
  std::lock_guard<std::mutex> hold(mutex_);
  ZicpModule* target = nullptr;
  for (auto& m : modules_)
    if (m.mac == *mac && !m.silent) target = &m;
  if (!target) return {};
  const std::string who = macText(*mac);

  // Changes go into a copy, so a request refused at its last piece leaves the module as it was.
  ZicpModule next = *target;
  std::string given;
  bool valid = true;
  for (size_t i = 1; i < pieces.size() && valid; ++i) {
    const std::string& p = pieces[i];
    auto quadAfter = [&](const char* key, uint32_t& field) {
      auto v = parseQuad(p.substr(std::strlen(key)));
      if (v) field = *v; else valid = false;
    };
    if (startsWith(p, "Password: ")) given = p.substr(10);
    else if (startsWith(p, "New Password = ")) next.password = p.substr(15);
    else if (startsWith(p, "IP = ")) quadAfter("IP = ", next.ip);
    else if (startsWith(p, "SN = ")) quadAfter("SN = ", next.subnetMask);
    else if (startsWith(p, "GW = ")) quadAfter("GW = ", next.gateway);
    else if (startsWith(p, "DNS1 = ")) quadAfter("DNS1 = ", next.dns1);
    else if (startsWith(p, "DNS2 = ")) quadAfter("DNS2 = ", next.dns2);
    else if (p == "DHCP = ON") next.dhcp = true;
    else if (p == "DHCP = OFF") next.dhcp = false;
    else if (startsWith(p, "HN = ")) next.hostName = p.substr(5);
    else if (!p.empty()) valid = false;
  }
  // Compared with the current password, not a new one from the same request. This check comes
  // first, so a wrong password is reported even when the settings are bad too.
  if (!target->password.empty() && given != target->password) return "Invalid Password: " + who;
  // The mask is checked even if the request gave none; then it is the module's present one.
  if (!valid || !contiguousMask(next.subnetMask)) return "Invalid Configuration: " + who;
  *target = next;
  return "Reconfigured: " + who;
}

void ZicpModules::handle(const std::string& text) {
  if (text == "Module Scan") {
    ++scans_;
    // Works on a copy of the list, so the mutex is not held while sending.
    for (const auto& m : modules()) {
      if (m.silent) continue;
      std::string answer = answerText(m);
      // The extra byte sends the terminating zero; run() cuts received text at the first zero.
      broadcast(answer.c_str(), answer.size() + 1);
    }
  } else if (startsWith(text, "Configure: ")) {
    ++configures_;
    std::string status = applyConfigure(text);
    if (!status.empty()) broadcast(status.c_str(), status.size() + 1);
  }
  // Everything else (answers, ours or other modules') is not for a module.
}

void ZicpModules::run() {
  std::vector<char> buf(1501);
  while (!stop_) {
    pollfd p{rx_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ when nothing arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    // MSG_TRUNC makes recv() return the datagram's full length, so one over 1500 bytes is dropped,
    // not handled cut short.
    ssize_t n = recv(rx_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 || n > 1500) continue;
    std::string text(buf.data(), strnlen(buf.data(), static_cast<size_t>(n)));
    handle(text);
  }
}

namespace {
// Every module answers every scan: more than this floods the port and no
// longer fits the address plan of makeZicpModule.
constexpr unsigned long kMostModules = 1000;

int runPeer(const std::vector<std::string>& args) {
  unsigned count = 8;
  if (args.size() > 2) {
    std::fprintf(stderr, "zicp-modules: unexpected argument \"%s\"\n", args[2].c_str());
    return 2;
  }
  if (!args.empty()) {
    std::string why;
    const auto n = numberArgument(args[0], 1, kMostModules, "the module count", &why);
    if (!n) {
      std::fprintf(stderr, "zicp-modules: %s\n", why.c_str());
      return 2;
    }
    count = static_cast<unsigned>(*n);
  }
  ZicpModules sim;
  for (unsigned i = 0; i < count; ++i) {
    ZicpModule m = makeZicpModule(i);
    if (i == 0 && args.size() > 1) m.password = args[1];
    sim.add(m);
  }
  std::string error;
  if (!sim.start(&error)) {
    std::fprintf(stderr, "zicp-modules: %s\n", error.c_str());
    return 1;
  }
  std::printf("zicp-modules: %u modules on 127.255.255.255:3250\n", count);
  // Output to a pipe is buffered, so without the flush a waiting parent would not see this line
  // while the peer runs.
  std::fflush(stdout);
  while (!stopRequested()) usleep(100 * 1000);
  return 0;
}

PeerRegistrar g_registrar({"zicp-modules",
                           "[count [password]]  simulated ZICP modules (1 to 1000, default 8); module 0 takes the password",
                           runPeer});
}  // namespace

}  // namespace zym::sim
