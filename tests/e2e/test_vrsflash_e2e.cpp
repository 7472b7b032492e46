// Firmware from the download tool's window logic to a simulated S-family
// module, through the real vrsflash.so, vrsapi.so, pathrouter.so and a
// transport provider: ethpath.so with the simulated remote server, and
// pcipath.so with the fake PCI tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "flash_image.h"
#include "main_form.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "registry_setup.h"
#include "sim/remote_server.h"
#include "sim/remote_smodule.h"
#include "sim/sflash.h"
#include "sim/smodule_pci.h"
#include "user_settings.h"
#include "zym/provider.h"
#include "test_scratch.h"

namespace {

namespace reg = zym::registry;
using e2e::kFirst;
using e2e::kImageBytes;
using e2e::kWindowEnd;
using zym::ui::Answer;

constexpr uint32_t kEthPathId = 21;
constexpr uint32_t kPciPathId = 22;

std::string buildDir() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return b ? b : ".";
}

// SetUp prepares the registry and image file that both tests share, but leaves PathId open. Each
// test builds its own transport and simulated module, writes the matching path entry and hands the
// id to download(), so one set of checks covers both transports.
class Flash : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::freshHives();
    auto list = reg::RegKey::open(reg::Hive::LocalMachine, trelvo::kInterfacesKey, reg::Access::Full, true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->writeString("Velmor-S", buildDir() + "/lib/vrsflash.so"), reg::Status::Ok);
    auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
    ASSERT_TRUE(user);
    user->writeString("LastInterface", buildDir() + "/lib/vrsflash.so");
    user->writeDWord("EraseDelayTime", 1000);  // the shortest the plug-in takes
    // Placed beside the user hive, so it needs no folder of its own.
    file = (std::filesystem::path(reg::hivePath(reg::Hive::CurrentUser)).parent_path() / "image.s19").string();
    std::ofstream(file, std::ios::binary) << e2e::imageFile();
  }

  // Runs the download tool's Start with this path and checks the module.
  void download(uint32_t pathId, zym::sim::SFlashModule& flash) {
    auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
    // Has to be written before the form is created below, so that the tool finds this test's path.
    user->writeDWord("PathId", pathId);
    zym::ui::ScriptedBackend ui;
    // Lives outside the form's block because the change callback holds a reference to it and the
    // values are examined after the form is gone.
    std::vector<int> progress;
    {
      trelvo::MainForm form;
      ASSERT_TRUE(form.Create()) << (ui.boxes().empty() ? std::string("no box") : ui.boxes()[0].caption + ": " + ui.boxes()[0].text);
      form.setOnChanged([&] {
        // Changes that leave the position alone are dropped, so the list holds only real steps and
        // the index checks below can count from its end.
        if (progress.empty() || progress.back() != form.state().progressPosition)
          progress.push_back(form.state().progressPosition);
      });
      form.Startup(trelvo::CommandLine{});
      ASSERT_EQ(form.OpenFile(file), 0);
      ASSERT_TRUE(form.state().startEnabled);
      // Six blocks with the erased second one skipped, but it is the
      // count-minus-4 block, so five are sent: 5 * 256 / 1024 = 1.
      ui.expectBox("Transfer OK", "1 kBytes transferred!", Answer::Ok);
      form.StartButtonClick();
      EXPECT_EQ(form.state().progressPosition, 0);  // reset after the run
      EXPECT_TRUE(form.state().startEnabled);
    }
    EXPECT_UI_CLEAN(ui);
    // Positions before the download began.
    while (!progress.empty() && progress.front() == 0) progress.erase(progress.begin());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 1);
    // Guards the unsigned subtractions below. The list ends in 99, 100 and the reset to 0, so 99
    // is third from the end and 100 second.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[progress.size() - 3], 99);
    EXPECT_EQ(progress[progress.size() - 2], 100);

    const auto bytes = e2e::imageBytes();
    // Spans the skipped block too, which must match the image although it was not sent.
    EXPECT_EQ(flash.flash(kFirst, kImageBytes), bytes);
    // kWindowEnd is inclusive, hence the + 1. Everything behind the image must still read as
    // erased.
    EXPECT_EQ(flash.flash(kFirst + kImageBytes, kWindowEnd - kFirst - kImageBytes + 1),
              std::vector<uint8_t>(kWindowEnd - kFirst - kImageBytes + 1, 0xFF));
    EXPECT_EQ(flash.erases(), 1u);
    auto checksum = flash.lastChecksum();
    ASSERT_TRUE(checksum);
    EXPECT_TRUE(checksum->accepted);
    // The checked range starts one byte after the first flash byte and runs to the end of the
    // window, well past the image.
    EXPECT_EQ(checksum->from, kFirst + 1);
    EXPECT_EQ(checksum->to, kWindowEnd);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // stamp begins with this text.
    EXPECT_EQ(checksum->stamp.rfind("Updated: ", 0), 0u);
  }

  std::string file;
};

TEST_F(Flash, OverEthernetThroughTheRemoteServer) {
  auto memory = std::make_shared<zym::sim::SModuleDualPort>();
  memory->module().setIdentity(zym::sim::SFlashModule::identity());
  zym::sim::SFlashModule flash;
  // Attached before the server starts, so the flash model is in place when the first request
  // arrives. Being declared before the server, it is also destroyed after it.
  flash.attach(memory->module());
  zym::sim::RemoteServer server;
  server.addParallelPath(0, "Velmor-S module", memory);
  std::string error;
  // Port 0 lets the system pick a free port, so the configuration below must ask for server.port()
  // after this call.
  ASSERT_TRUE(server.start(0, false, &error)) << error;

  EthPathConfig c{};
  c.Size = sizeof c;
  // The other two bytes stay zero from the initialiser, which makes this the loopback address.
  c.HostAddress[0] = 127, c.HostAddress[3] = 1;
  // Must equal the index given to addParallelPath above.
  c.RemotePath = 0;
  c.TcpDelay = 0;
  c.Latency = 3000;  // the server's threads may run late on a busy machine
  c.KeepAlive = 10000;
  c.Port = server.port();
  // The provider's configuration is stored as the raw bytes of the structure.
  const auto* p = reinterpret_cast<const uint8_t*>(&c);
  e2e::writePath("Parallel", kEthPathId, "Remote module", "ethpath.dll", std::vector<uint8_t>(p, p + sizeof c));
  download(kEthPathId, flash);
  // Reached even if an assertion inside download() fails, since that returns only from download().
  server.stop();
}

TEST_F(Flash, OverThePciBoard) {
  // Declared first so that the folder outlives the board that has files in it open.
  const zym::testing::ScratchFolder scratch("vrsflash-e2e");
  const auto root = scratch.path();
  // Must be set before download() loads the provider, which finds the fake device tree through it.
  setenv("ZYM_PCI_ROOT", root.c_str(), 1);
  std::string error;
  const std::string folder = zym::sim::createFakePciDevice(root, zym::sim::FakePciDevice{}, &error);
  ASSERT_FALSE(folder.empty()) << error;
  e2e::writePath("Parallel", kPciPathId, "PCI board", "pcipath.dll", {6, 0, 1, 4, 1, 0});
  {
    zym::sim::SModulePciBoard board;
    ASSERT_TRUE(board.open(folder, &error)) << error;
    board.module().setIdentity(zym::sim::SFlashModule::identity());
    zym::sim::SFlashModule flash;
    flash.attach(board.module());
    board.start();
    // The module comes up some time after start() returns, so this polls every millisecond for up
    // to 20 seconds of real time. The assertion after the loop tells a timeout from success.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!board.module().running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(board.module().running()) << "the simulated module did not start";
    download(kPciPathId, flash);
    // Stops the board while flash still exists; flash is declared later and so is destroyed before
    // the board.
    board.stop();
  }
}

}  // namespace
