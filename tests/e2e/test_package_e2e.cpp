// A firmware package from the download tool's window logic to a simulated
// S-family module, through the real vrsflash.so, pkgstore.so and handlers:
// over the mailbox route (vrsapi.so, pathrouter.so, ethpath.so and the
// remote server) and, with the module in its boot code, over a serial path
// (serialpath.so on a pseudo-terminal) to the simulated boot code. The
// package is made with gcab; srec_cat judges the bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "firmware_package.h"
#include "main_form.h"
#include "package_maker.h"
#include "path_form.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "registry_setup.h"
#include "sim/bootcode.h"
#include "sim/remote_server.h"
#include "sim/remote_smodule.h"
#include "sim/sflash.h"
#include "support/s19.h"
#include "test_scratch.h"
#include "user_settings.h"
#include "zym/provider.h"

namespace {

namespace fs = std::filesystem;
namespace reg = zym::registry;
using zym::ui::Answer;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEthPathId = 21;
constexpr uint32_t kSerialPathId = 41;
constexpr const char* kCom = "COM41";
// The application: two runs with a gap between them.
constexpr uint32_t kAppFirst = 0x12000;
constexpr uint32_t kAppGap = 0x12400;
constexpr uint32_t kAppSecond = 0x12600;
constexpr uint32_t kAppEnd = 0x12A37;  // one past the last byte
// The file for the boot code only.
constexpr uint32_t kBootFirst = 0x30000;
constexpr uint32_t kBootBytes = 300;

std::string buildDir() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return b ? b : ".";
}

std::map<uint32_t, uint8_t> appBytes() {
  std::map<uint32_t, uint8_t> m;
  for (uint32_t a = kAppFirst; a < kAppGap; ++a) m[a] = static_cast<uint8_t>(a * 7 + 3);
  for (uint32_t a = kAppSecond; a < kAppEnd; ++a) m[a] = static_cast<uint8_t>(a * 11 + 5);
  return m;
}
std::map<uint32_t, uint8_t> bootBytes() {
  std::map<uint32_t, uint8_t> m;
  for (uint32_t a = kBootFirst; a < kBootFirst + kBootBytes; ++a) m[a] = static_cast<uint8_t>(a ^ 0x5A);
  return m;
}

// Intel hex: an extended linear address record, then data records of up to
// 32 bytes that never cross a 64 KiB page, then the end record.
std::string intelHex(const std::map<uint32_t, uint8_t>& bytes) {
  auto record = [](uint8_t type, uint16_t address, const Bytes& data) {
    char b[16];
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(b, sizeof b, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = b;
    for (uint8_t d : data) {
      std::snprintf(b, sizeof b, "%02X", d);
      line += b;
      sum = static_cast<uint8_t>(sum + d);
    }
    std::snprintf(b, sizeof b, "%02X\n", static_cast<uint8_t>(-sum));
    return line + b;
  };
  std::string text;
  uint32_t page = 0xFFFFFFFF;
  auto it = bytes.begin();
  while (it != bytes.end()) {
    const uint32_t start = it->first;
    if (start >> 16 != page) {
      page = start >> 16;
      text += record(4, 0, {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)});
    }
    Bytes data;
    uint32_t next = start;
    while (it != bytes.end() && it->first == next && data.size() < 32 && (next >> 16) == page) {
      data.push_back(it->second);
      ++it;
      ++next;
    }
    text += record(0, static_cast<uint16_t>(start), data);
  }
  return text + record(1, 0, {});
}

class PackageDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zymtest::findProgram("gcab")) GTEST_SKIP() << "gcab is not installed; the package is made with it";
    srecCat = zymtest::findProgram("srec_cat");
    if (!srecCat) GTEST_SKIP() << "srec_cat (package srecord) is not installed; the bytes are judged by it";
    e2e::freshHives();
    fs::create_directories(scratch / "tmp");
    setenv("TMPDIR", (scratch / "tmp").c_str(), 1);

    auto list = reg::RegKey::open(reg::Hive::LocalMachine, trelvo::kInterfacesKey, reg::Access::Full, true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->writeString("Velmor-S", buildDir() + "/lib/vrsflash.so"), reg::Status::Ok);
    auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
    ASSERT_TRUE(user);
    user->writeString("LastInterface", buildDir() + "/lib/vrsflash.so");
    user->writeDWord("EraseDelayTime", 1000);
    user->writeDWord("PathId", kEthPathId);

    // The module behind the remote server's parallel path 0.
    memory = std::make_shared<zym::sim::SModuleDualPort>();
    memory->module().setIdentity(zym::sim::SFlashModule::identity());
    flash.setModuleIds(0x0101, 0x0005, 0x0003);
    flash.attach(memory->module());
    server.addParallelPath(0, "Velmor-S module", memory);
    std::string error;
    ASSERT_TRUE(server.start(0, false, &error)) << error;
    EthPathConfig c{};
    c.Size = sizeof c;
    c.HostAddress[0] = 127, c.HostAddress[3] = 1;
    c.RemotePath = 0;
    c.Latency = 3000;  // the server's threads may run late on a busy machine
    c.KeepAlive = 10000;
    c.Port = server.port();
    const auto* p = reinterpret_cast<const uint8_t*>(&c);
    e2e::writePath("Parallel", kEthPathId, "Remote module", "ethpath.dll", Bytes(p, p + sizeof c));
    e2e::writePath("Serial", kSerialPathId, "Boot code", "serialpath.dll", {8, 0, kSerialPathId, 0, 1, 2, 0, 0});

    // The package: the application for the mailbox, a file for the boot code.
    const std::string description = zymtest::packageDescription(
        {{"Velmor-S rev 2", "0x0101", "0x0005", "0x0003",
          {{"Application", "3.1.4", "2024-03-01",
            {{"boot.hex", "bootstage.dll", "RL_BOOT", "hexparse.dll", ""},
             {"app\\app.hex", "ramstage.dll", "", "hexparse.dll", ""}}}}}});
    package = (scratch / "firmware.fwp").string();
    ASSERT_TRUE(zymtest::makePackage(package, {{"PackageInfo.xml", description},
                                               {"boot.hex", intelHex(bootBytes())},
                                               {"app/app.hex", intelHex(appBytes())},
                                               // Placeholders: the handlers loaded are the installed ones.
                                               {"hexparse.dll", "placeholder"},
                                               {"bootstage.dll", "placeholder"},
                                               {"ramstage.dll", "placeholder"}}));
    appHex = (scratch / "app.hex").string();
    std::ofstream(appHex) << intelHex(appBytes());
  }
  void TearDown() override {
    server.stop();
    setenv("TMPDIR", scratchFolder.base().c_str(), 1);
  }

  // srec_cat's reading of the application: the bytes from kAppFirst to
  // kAppEnd, the gap as 0xFF.
  Bytes srecCatImage() {
    const std::string out = (scratch / "app.bin").string();
    char first[16], end[16];
    std::snprintf(first, sizeof first, "0x%X", kAppFirst);
    std::snprintf(end, sizeof end, "0x%X", kAppEnd);
    EXPECT_EQ(zymtest::runTool(*srecCat, {appHex, "-Intel", "-fill", "0xFF", first, end, "-offset",
                                          std::string("-") + first, "-o", out, "-Binary"}),
              0);
    std::ifstream in(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void chooseFirstVersion(zym::ui::ScriptedBackend& ui) {
    ui.expectDialog([](zym::ui::DialogLogic& logic) {
      EXPECT_EQ(logic.dialogName(), "TFirmwarePackage");
      // OK with the first hardware and software entries, as the dialog opens.
      auto& form = static_cast<vrsflash::TFirmwarePackage&>(logic);
      EXPECT_EQ(form.ComboBoxHwVer(), std::vector<std::string>{"Velmor-S rev 2"});
      EXPECT_EQ(form.ComboBoxSwVer(), std::vector<std::string>{"Application (3.1.4) "});
      form.OkButtonClick();
      return form.modalResult();
    });
  }
  bool extractionLeftovers() const { return !fs::is_empty(scratch / "tmp"); }

  std::optional<std::string> srecCat;
  zym::testing::ScratchFolder scratchFolder{"package-e2e"};
  fs::path scratch = scratchFolder.path();
  std::string package;
  std::string appHex;
  std::shared_ptr<zym::sim::SModuleDualPort> memory;
  zym::sim::SFlashModule flash;
  zym::sim::RemoteServer server;
};

TEST_F(PackageDownload, ImageOfThePackageMatchesSrecCat) {
  zym::S19 image(package);
  ASSERT_TRUE(image.IsPackage());
  EXPECT_EQ(image.LowestAddress(), kAppFirst);
  const Bytes expected = srecCatImage();
  ASSERT_EQ(expected.size(), kAppEnd - kAppFirst);
  EXPECT_EQ(Bytes(image.Image().begin(), image.Image().begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(image.PackageHeader().ModuleId, 0x0101);
  EXPECT_FALSE(extractionLeftovers());
}

TEST_F(PackageDownload, OverTheMailbox) {
  zym::ui::ScriptedBackend ui;
  {
    trelvo::MainForm form;
    ASSERT_TRUE(form.Create());
    form.Startup(trelvo::CommandLine{});
    chooseFirstVersion(ui);
    ASSERT_EQ(form.OpenFile(package), 0);
    ASSERT_TRUE(form.state().startEnabled);
    const uint32_t appSize = static_cast<uint32_t>(appBytes().size());
    ui.expectBox("Transfer OK", std::to_string(appSize / 1024) + " kBytes transferred!", Answer::Ok);
    form.StartButtonClick();
    EXPECT_EQ(flash.erases(), 1u);
  }
  EXPECT_UI_CLEAN(ui);
  EXPECT_FALSE(extractionLeftovers());  // gone with the plug-in's close
  const Bytes expected = srecCatImage();
  EXPECT_EQ(flash.flash(kAppFirst, kAppEnd - kAppFirst), expected);
  // The boot code's file never reaches the mailbox.
  EXPECT_EQ(flash.flash(kBootFirst, kBootBytes), Bytes(kBootBytes, 0xFF));
}

TEST_F(PackageDownload, OverASerialPathToTheBootCode) {
  // The module does not answer the module-information mail: it sits in its
  // boot code, on the serial line.
  flash.setFaults({{}, {{0x4006, 18, 0}}, false});
  zym::sim::BootCodePeer boot;
  boot.code().setModuleIds(0x0101, 0x0005, 0x0003);
  std::string error;
  ASSERT_TRUE(boot.start(kCom, &error)) << error;
  zym::ui::ScriptedBackend ui;
  {
    trelvo::MainForm form;
    ASSERT_TRUE(form.Create());
    form.Startup(trelvo::CommandLine{});
    chooseFirstVersion(ui);
    ASSERT_EQ(form.OpenFile(package), 0);
    ui.expectDialog([](zym::ui::DialogLogic& logic) {
      EXPECT_EQ(logic.dialogName(), "TPathForm");
      auto& paths = static_cast<zym::router::TPathForm&>(logic);
      paths.setActiveTab(zym::router::TPathForm::SerialTab);
      const auto& rows = paths.SerialGrid.rows;
      for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].size() > 2 && rows[r][2] == std::to_string(kSerialPathId)) paths.GridSelectCell(zym::router::TPathForm::SerialTab, static_cast<int>(r));
      return paths.OkButtonClick() ? zym::router::TPathForm::mrOk : zym::router::TPathForm::mrCancel;
    });
    const uint32_t total = static_cast<uint32_t>(appBytes().size() + bootBytes().size());
    ui.expectBox("Transfer OK", std::to_string(total / 1024) + " kBytes transferred!", Answer::Ok);
    form.StartButtonClick();
  }
  EXPECT_UI_CLEAN(ui);
  EXPECT_FALSE(extractionLeftovers());
  // The RAM loader never answers: its last packets may still be on the line.
  ASSERT_TRUE(boot.code().waitEndPacket(std::chrono::seconds(10)));
  EXPECT_EQ(boot.code().memory(zym::sim::BootStage::BootLoader), bootBytes());
  EXPECT_EQ(boot.code().memory(zym::sim::BootStage::RamLoader), appBytes());
  EXPECT_EQ(flash.blocksStored(), 0u);
}

}  // namespace
