// "sflash-server": the remote path server with a simulated S-family module
// on parallel path 0 whose mailbox takes firmware, for trials and the demo.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sim/peers.h"
#include "sim/remote_server.h"
#include "sim/remote_smodule.h"
#include "sim/sflash.h"

namespace zym::sim {
namespace {

int runPeer(const std::vector<std::string>& args) {
  uint16_t port = 7412;
  if (args.size() > 1) {
    std::fprintf(stderr, "%s: unexpected argument \"%s\"\n", "sflash-server", args[1].c_str());
    return 2;
  }
  if (!args.empty()) {
    std::string why;
    // 0 takes a free port, the one printed: two demos side by side each get their own.
    const auto n = numberArgument(args[0], 0, 65535, "the port", &why);
    if (!n) {
      std::fprintf(stderr, "sflash-server: %s\n", why.c_str());
      return 2;
    }
    port = static_cast<uint16_t>(*n);
  }
  auto memory = std::make_shared<SModuleDualPort>();
  SFlashModule flash;
  memory->module().setIdentity(SFlashModule::identity());
  flash.attach(memory->module());
  RemoteServer server;
  server.addParallelPath(0, "Velmor-S module", memory);
  std::string error;
  if (!server.start(port, true, &error)) {
    std::fprintf(stderr, "sflash-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("sflash-server: S-family module on parallel path 0 at 127.0.0.1:%u\n", server.port());
  std::fflush(stdout);
  // One line per download: each checksum mail ends one.
  unsigned seen = 0;
  while (!stopRequested()) {
    usleep(200 * 1000);
    if (auto c = flash.lastChecksum(); c && c->number != seen) {
      seen = c->number;
      std::printf("sflash-server: %s\n", verdictText(*c).c_str());
      std::fflush(stdout);
    }
  }
  server.stop();
  return 0;
}

PeerRegistrar g_registrar({"sflash-server",
                           "[port]  remote path server with an S-family module that takes firmware (port 0: a "
                           "free one, printed)",
                           runPeer});

}  // namespace
}  // namespace zym::sim
