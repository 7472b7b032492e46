// The serial provider over a pseudo-terminal mapped to COM7.
#include <memory>

#include "provider_contract.h"
#include "sim/serialpeer.h"

namespace zym::contract {
namespace {

ProviderSpec serialSpec() {
  ProviderSpec s;
  s.library = "serialpath.so";
  s.pathTypes = {PATH_TYPE_SERIAL};
  s.blockSize = SERIAL_PATH_CONFIG_SIZE;
  // The shared pointer ends up in the fixture, which keeps the pseudo-terminal peer alive until
  // the test is over.
  s.startPeer = [] {
    auto peer = std::make_shared<sim::SerialPeer>();
    std::string error;
    EXPECT_TRUE(peer->start("COM7", &error)) << error;
    return std::any(peer);
  };
  // The leading 8, 0 is the size word, low byte first; the block's length must equal blockSize or
  // AcceptedBlockIsHandedBack fails.
  s.validBlock = [](const std::any&) { return std::vector<uint8_t>{8, 0, 7, 0, 1, 2, 0, 0}; };
  s.openChannel = [](const ProviderApi& api, void* p) { return api.SerialOpen(p, 57600, 8, 0, 0); };
  s.closeChannel = [](const ProviderApi& api, void* p) { return api.SerialClose(p); };
  return s;
}

ZYM_PROVIDER_CONTRACT(Serial, serialSpec());

}  // namespace
}  // namespace zym::contract
