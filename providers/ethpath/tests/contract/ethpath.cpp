// The Ethernet provider in the transport-provider contract, against the
// simulated remote server on an ephemeral loopback port.
#include <memory>

#include "provider_contract.h"
#include "sim/remote_server.h"

namespace zym::contract {
namespace {

ProviderSpec ethSpec() {
  ProviderSpec s;
  s.library = "ethpath.so";
  s.pathTypes = {PATH_TYPE_PARALLEL, PATH_TYPE_SERIAL};
  s.blockSize = ETH_PATH_CONFIG_SIZE;
  s.startPeer = [] {
    auto server = std::make_shared<sim::RemoteServer>();
    server->addParallelPath(0, "Module", std::make_shared<sim::PlainDualPortMemory>());
    std::string error;
    EXPECT_TRUE(server->start(0, false, &error)) << error;
    return std::any(server);
  };
  s.validBlock = [](const std::any& peer) {
    auto server = std::any_cast<std::shared_ptr<sim::RemoteServer>>(peer);
    EthPathConfig c{ETH_PATH_CONFIG_SIZE, 0, {127, 0, 0, 1}, 0, 0, 250, 10000, server->port()};
    const auto* b = reinterpret_cast<const uint8_t*>(&c);
    return std::vector<uint8_t>(b, b + sizeof c);
  };
  s.openChannel = [](const ProviderApi& api, void* p) { return api.ParallelOpen(p, 4096); };
  s.closeChannel = [](const ProviderApi& api, void* p) { return api.ParallelClose(p); };
  // Its server waits for the module register itself.
  s.cannotWait = false;
  s.passesCommandsOn = true;
  return s;
}

ZYM_PROVIDER_CONTRACT(Ethernet, ethSpec());

}  // namespace
}  // namespace zym::contract
