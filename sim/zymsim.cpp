// zymsim: starts simulated peers by name, so the tools can be tried without
// hardware. Every peer listens and sends on 127.0.0.0/8 only.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/peers.h"
#include "sim/smodule_serial.h"
#include "sim/xgateway.h"

namespace {
void onSignal(int) { zym::sim::requestStop(); }

void usage(FILE* out) {
  std::fprintf(out, "usage: zymsim <peer> [arguments]\n       zymsim --help\n\npeers:\n");
  for (const auto& p : zym::sim::peers()) {
    // A peer's usage may go on over further lines (its own fault keys):
    // those are indented under its first line.
    std::string text = p.usage;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t from = 0;
    for (bool first = true;; first = false) {
      const size_t nl = text.find('\n', from);
      const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
      std::fprintf(out, "  %-16s %s\n", first ? p.name.c_str() : "", line.c_str());
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
  }
  std::fprintf(out, "\n--faults SPEC: comma-separated key=value items, e.g. drop=0.1,close-at=5,seed=7:\n%s",
               zym::sim::faultKeysHelp());
  std::fprintf(out, "\nx-gateway and x-gateway-unit --faults SPEC keys:\n%s", zym::sim::xgatewayFaultKeysHelp());
  std::fprintf(out, "\nsflash-serial --faults SPEC keys:\n%s", zym::sim::smoduleSerialFaultKeysHelp());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const auto* peer = zym::sim::findPeer(argv[1]);
  if (!peer) {
    std::fprintf(stderr, "zymsim: no peer named \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 2, argv + argc);
  return peer->run(args);
}
