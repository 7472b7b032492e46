// The PCI provider over a fake PCI tree with the simulated S-family board.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "provider_contract.h"
#include "sim/smodule_pci.h"
#include "test_scratch.h"

namespace zym::contract {
namespace {

// Members are built in declaration order: root takes its path from scratch, so scratch must stay
// first. Destruction stops the board before any member goes.
struct PciPeer {
  PciPeer() {
    std::string error;
    const std::string folder = sim::createFakePciDevice(root, sim::FakePciDevice{}, &error);
    EXPECT_FALSE(folder.empty()) << error;
    EXPECT_TRUE(board.open(folder, &error)) << error;
    board.start();
    // Set before the test body runs, since SetUp starts the peer ahead of the first CreatePath.
    setenv("ZYM_PCI_ROOT", root.c_str(), 1);
  }
  ~PciPeer() {
    board.stop();
  }
  zym::testing::ScratchFolder scratch{"contract-pci"};
  std::filesystem::path root = scratch.path();
  sim::SModulePciBoard board;
};

ProviderSpec pciSpec() {
  ProviderSpec s;
  s.library = "pcipath.so";
  s.pathTypes = {PATH_TYPE_PARALLEL};
  s.blockSize = PCI_PATH_CONFIG_SIZE;
  // std::any needs a copyable value; copies of the shared pointer all refer to one running board.
  s.startPeer = [] { return std::any(std::make_shared<PciPeer>()); };
  // The default board (bus 1, slot 4) without interrupt: command 2 answers 1.
  s.validBlock = [](const std::any&) { return std::vector<uint8_t>{6, 0, 1, 4, 0, 0}; };
  // Parallel calls, because channels are opened for pathTypes[0].
  s.openChannel = [](const ProviderApi& api, void* p) { return api.ParallelOpen(p, 4096); };
  s.closeChannel = [](const ProviderApi& api, void* p) { return api.ParallelClose(p); };
  return s;
}

ZYM_PROVIDER_CONTRACT(Pci, pciSpec());

}  // namespace
}  // namespace zym::contract
