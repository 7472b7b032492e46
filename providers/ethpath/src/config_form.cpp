/*
 * Runs a dialog as request and answer over one UDP socket: queries go out at once, and TimerTimer
 * later picks up the replies and fills PathView from them. FormShow loads the block into the text
 * fields, opens the socket and starts the first round. RefreshPaths empties the list and starts
 * another, while the remembered host and path outlive it, so the selection returns once the
 * matching reply arrives. The block is written in OkButtonClick alone, after its checks. FormClose
 * stops a helper program still running and closes the socket.
 */
#include "config_form.h"

#include <charconv>

#include "discovery.h"
#include "platform/registry.h"

namespace zym::ethpath {

namespace {

constexpr size_t kInterfaceRoom = 16;
constexpr size_t kDatagramRoom = 2047;
// With the terminator counted, the longest path accepted is 511 characters.
constexpr size_t kProgramPathMax = 512;  // with its terminator
constexpr const char* kProgramKey = "\\SOFTWARE\\ZYM\\ipwarden";
constexpr const char* kProgramFile = "ipwarden";

// Takes the whole text or nothing: "65535" passes, while "65536", "12x", " 5", "-1" and an empty
// text give nullopt.
std::optional<uint16_t> number16(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

uint32_t hostOf(const EthPathConfig& b) {
  return uint32_t{b.HostAddress[0]} << 24 | uint32_t{b.HostAddress[1]} << 16 | uint32_t{b.HostAddress[2]} << 8 |
         b.HostAddress[3];
}

void errorBox(const char* text) {
  ui::messageBox("Configuration Error", text, ui::Buttons::Ok, ui::Icon::Error);
}

}  // namespace

// Text that is no valid port falls back to the default here, so queries can still go out;
// OkButtonClick refuses the same text.
uint16_t TConfigForm::port() const { return number16(PortNumber).value_or(kDefaultPort); }

// Leaves programFile_ empty on any failure, which keeps the button hidden and makes ZICPClick do
// nothing.
void TConfigForm::findProgram() {
  programFile_.clear();
  auto key = registry::RegKey::open(registry::Hive::LocalMachine, kProgramKey, registry::Access::Read);
  if (!key) return;
  auto folder = key->readString("InstallationPath");
  if (!folder) return;
  std::string file = *folder;
  if (!file.empty() && file.back() != '/') file += '/';
  file += kProgramFile;
  // Only an absolute path to a regular executable file is ever started.
  if (file.size() + 1 > kProgramPathMax || !proc::isExecutableFile(file)) return;
  programFile_ = file;
}

bool TConfigForm::FormShow() {
  shown_ = true;
  ActivePage = 0;
  Delay = std::to_string(block_.TcpDelay);
  Latency = std::to_string(block_.Latency);
  KeepAlive = std::to_string(block_.KeepAlive);
  PortNumber = std::to_string(block_.Port);
  rememberedHost_ = hostOf(block_);
  rememberedPath_ = block_.RemotePath;

  findProgram();
  ZicpVisible = !programFile_.empty();

  net::UdpSocket::Options options;
  options.broadcast = true;
  net::SocketError error;
  if (!socket_.open(0, 0, options, &error)) {
    debug::output("ethpath: no discovery socket: " + error.message);
    Result = PR_SYSTEM;
    return false;
  }
  TimerEnabled = true;
  // This entry only makes RefreshPaths query the remembered host, even one beyond the local
  // networks. The same call clears it, so the host shows up again only when it replies.
  PathView.push_back({"[Ip]", rememberedHost_, {{"Path", rememberedPath_, 1}}});
  RefreshPaths();
  return true;
}

// Also called by the destructor, so it may run twice; resetting program_ keeps the second run from
// stopping the program again.
void TConfigForm::FormClose() {
  if (program_ && !program_->ended) proc::stop(*program_);
  program_.reset();
  TimerEnabled = false;
  socket_.close();
}

void TConfigForm::QueryHost(uint32_t address, uint16_t port) {
  net::SocketError error;
  if (!socket_.sendTo(address, port, {reinterpret_cast<const uint8_t*>(kDiscoveryRequest.data()),
                                      kDiscoveryRequest.size()}, &error))
    debug::output("ethpath: discovery to " + net::formatIPv4(address) + ": " + error.message);
}

void TConfigForm::RefreshPaths() {
  const uint16_t p = port();
  auto itfs = net::interfaces();
  if (itfs.size() > kInterfaceRoom) itfs.resize(kInterfaceRoom);
  TimerEnabled = false;
  for (const auto& itf : itfs) {
    if (!itf.up || !itf.canBroadcast) continue;
    QueryHost(net::broadcastFor(itf), p);
    std::erase_if(PathView, [&](const HostNode& h) {
      return (h.address & itf.netmask) == (itf.address & itf.netmask);
    });
  }
  // Hosts beyond the local networks hear no broadcast: ask each directly.
  for (const auto& h : PathView) QueryHost(h.address, p);
  PathView.clear();
  // Selected holds indexes into PathView, which mean nothing once the list is empty.
  Selected = {};
  TimerEnabled = socket_.isOpen();
}

void TConfigForm::PathViewKeyUp(int key) {
  if (key == kKeyF5) RefreshPaths();
}

// Choosing a host without a path leaves the remembered pair as it was; only a full choice replaces
// it.
void TConfigForm::PathViewChange(Selection node) {
  Selected = node;
  if (node.host < 0 || node.host >= static_cast<int>(PathView.size())) return;
  const auto& host = PathView[node.host];
  if (node.path < 0 || node.path >= static_cast<int>(host.paths.size())) return;
  rememberedHost_ = host.address;
  rememberedPath_ = host.paths[node.path].number;
}

// Adds nothing to the list itself: the host appears when its reply reaches TimerTimer.
void TConfigForm::AddHostClick() {
  if (SpecifyHost.empty()) return;
  std::optional<uint32_t> address;
  if (SpecifyHost[0] >= '0' && SpecifyHost[0] <= '9')
    address = net::parseIPv4(SpecifyHost);  // a dotted address, never looked up
  else
    address = net::resolve(SpecifyHost);
  if (address) QueryHost(*address, port());
}

int TConfigForm::addHost(std::string text, uint32_t address) {
  PathView.push_back({std::move(text), address, {}});
  return static_cast<int>(PathView.size()) - 1;
}

void TConfigForm::TimerTimer() {
  // The helper's end is noticed only here, by polling; the button then returns and the hosts are
  // queried afresh.
  if (program_ && proc::hasEnded(*program_)) {
    program_.reset();
    ZicpVisible = true;
    RefreshPaths();
  }
  if (!socket_.isOpen()) return;
  for (;;) {
    auto datagram = socket_.receive(Millis(0), kDatagramRoom);
    if (!datagram) return;
    auto reply = parseDiscoveryReply(datagram->data);
    if (!reply) return;
    if ((reply->serial && typeMask_ == PATH_TYPE_PARALLEL) || (!reply->serial && typeMask_ == PATH_TYPE_SERIAL))
      return;
    int host = -1;
    for (size_t i = 0; i < PathView.size(); ++i)
      if (PathView[i].address == datagram->from) host = static_cast<int>(i);
    if (host < 0) {
      host = addHost(reply->hostName + " [" + net::formatIPv4(datagram->from) + "]", datagram->from);
      if (datagram->from == rememberedHost_) Selected = {host, -1};
    }
    // Taken only after addHost, whose push_back may move the hosts and would leave an earlier
    // reference dangling.
    auto& paths = PathView[host].paths;
    bool known = false;
    for (const auto& p : paths) known = known || p.number == reply->number;
    // A host may answer more than once, for instance to a broadcast and a direct query, so a path
    // number already listed is skipped.
    if (known) continue;
    paths.push_back({reply->name, reply->number, reply->serial ? 2 : 1});
    if (datagram->from == rememberedHost_ && reply->number == rememberedPath_)
      Selected = {host, static_cast<int>(paths.size()) - 1};
  }
}

void TConfigForm::DefaultButtonClick() {
  Delay = "5";
  Latency = "250";
  KeepAlive = "10000";
  PortNumber = "7412";
}

void TConfigForm::ZICPClick() {
  if (program_ || programFile_.empty()) return;
  std::string error;
  auto started = proc::start(programFile_, {}, &error);
  if (!started) {
    debug::output("ethpath: " + programFile_ + " not started: " + error);
    return;
  }
  program_ = *started;
  ZicpVisible = false;
}

// Every check comes before the first write, so a refused entry leaves the block untouched and the
// dialog open to correction.
bool TConfigForm::OkButtonClick() {
  const bool pathSelected = Selected.host >= 0 && Selected.host < static_cast<int>(PathView.size()) &&
                            Selected.path >= 0 &&
                            Selected.path < static_cast<int>(PathView[Selected.host].paths.size());
  if (!pathSelected) return errorBox("Please select a path first!"), false;
  auto delay = number16(Delay);
  if (!delay) return errorBox("Please specify a valid TCP-delay"), false;
  auto latency = number16(Latency);
  if (!latency) return errorBox("Please specify a valid Transport Latency"), false;
  auto keepAlive = number16(KeepAlive);
  if (!keepAlive) return errorBox("Please specify a valid Keep Alive Time"), false;
  // keepAlivePeriod subtracts Latency from KeepAlive, which needs a positive rest: the defaults
  // give 10000 - 250 = 9750 ms. Equal values are refused too, and so is a KeepAlive of 0.
  if (*latency >= *keepAlive) return errorBox("Please specify a Keep Alive Time larger than the Latency"), false;
  auto portNumber = number16(PortNumber);
  if (!portNumber) return errorBox("Please specify a valid port"), false;

  const auto& host = PathView[Selected.host];
  block_.HostAddress[0] = static_cast<uint8_t>(host.address >> 24);
  block_.HostAddress[1] = static_cast<uint8_t>(host.address >> 16);
  block_.HostAddress[2] = static_cast<uint8_t>(host.address >> 8);
  block_.HostAddress[3] = static_cast<uint8_t>(host.address);
  block_.RemotePath = host.paths[Selected.path].number;
  block_.TcpDelay = *delay;
  block_.Latency = *latency;
  block_.KeepAlive = *keepAlive;
  block_.Port = *portNumber;
  Result = 0;
  return true;
}

}  // namespace zym::ethpath
