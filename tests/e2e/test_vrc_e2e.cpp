// Firmware from the download tool's window logic to a simulated C-family
// module on a pseudo-terminal, through the real vrc.so and vrcwire.so: to
// the module itself (its flash loader's mails land in an S-family flash
// model) and to the S-family module behind it (the bridge's own flash), from
// S-record files and from a firmware package. Waits run on a clock ten times
// faster than the wall.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "main_form.h"
#include "package_maker.h"
#include "path_form.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "sim/cmodule.h"
#include "srec_text.h"
#include "target_form.h"
#include "user_settings.h"
#include "test_scratch.h"

namespace {

namespace fs = std::filesystem;
namespace reg = zym::registry;
using zym::ui::Answer;
using Bytes = std::vector<uint8_t>;

// Ties three places together: SetUp writes the path's registry key under this id, stores it as the
// user's PathId, and download() looks for it as text in the path dialog's grid.
constexpr uint32_t kPathId = 31;
constexpr const char* kPort = "COM11";
// Sits in the 64 KiB page 0x0001; even the largest image here, 20580 bytes, ends at 0x15463, so no
// test image crosses into another page.
constexpr uint32_t kStart = 0x10400;

std::string buildDir() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return b ? b : ".";
}

// The modulus keeps bytes within 0 to 254, so no data byte looks like erased flash (0xFF). The i /
// 256 term moves the sequence on in every 256-byte block: byte 0 is 0, byte 1 is 31, byte 256 is
// 32, byte 512 is 64. A block that is lost, swapped or stored twice therefore shows up in the
// comparison.
Bytes pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 31 + i / 256) % 255);
  return b;
}

std::string vrcHeader(uint8_t moduleId) {
  // Parentheses matter: braces would make a two-byte vector of 29 and 0, and the writes below
  // would run past its end.
  Bytes h(29, 0);
  h[1] = moduleId;
  h[25] = 'V', h[26] = 'R', h[27] = 'C';
  return e2e::srec(0, 0, h);
}

// Contiguous Intel hex with extended linear address records.
std::string intelHex(uint32_t address, const Bytes& bytes) {
  // Adds up the count, both offset bytes, the type and the data, then appends the two's complement
  // of the low byte. For page 1 the sum is 2 + 4 + 1 = 7, giving ":020000040001F9".
  auto record = [](uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
    char b[16];
    unsigned sum = static_cast<unsigned>(n + (offset >> 8) + (offset & 0xFF) + type);
    std::snprintf(b, sizeof b, ":%02X%04X%02X", static_cast<unsigned>(n), offset, type);
    std::string line = b;
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02X", data[i]);
      line += b;
      sum += data[i];
    }
    std::snprintf(b, sizeof b, "%02X\n", static_cast<unsigned>(-static_cast<int>(sum)) & 0xFF);
    return line + b;
  };
  std::string text;
  // No address shifted right by 16 can equal this, so the first pass writes an address record
  // before any data.
  uint32_t page = 0xFFFFFFFF;
  // The page is compared only at the start of a row, so the address must be a multiple of 16 to
  // keep a row from straddling a 64 KiB boundary; kStart is.
  for (size_t off = 0; off < bytes.size(); off += 16) {
    const uint32_t a = address + static_cast<uint32_t>(off);
    if (a >> 16 != page) {
      page = a >> 16;
      const uint8_t p[2] = {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)};
      text += record(4, 0, p, 2);
    }
    // The last row may be short: 2348 bytes make 146 full rows and one of 12 bytes.
    text += record(0, static_cast<uint16_t>(a & 0xFFFF), bytes.data() + off, std::min<size_t>(16, bytes.size() - off));
  }
  // With a count of zero the null data pointer is not read; the result is ":00000001FF".
  return text + record(1, 0, nullptr, 0);
}

// Googletest builds a new fixture for each test, so module, clock and scratch folder are fresh
// every time, while the registry hives are files and have to be deleted in SetUp. A test writes an
// image, passes it to download() and then inspects the simulated module.
class VrcDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
      const fs::path p = reg::hivePath(hive);
      fs::create_directories(p.parent_path());
      fs::remove(p);
    }
    auto list = reg::RegKey::open(reg::Hive::LocalMachine, trelvo::kInterfacesKey, reg::Access::Full, true);
    ASSERT_TRUE(list);
    // The same library path goes into LastInterface below, so the remembered plug-in is one that
    // is also listed.
    ASSERT_EQ(list->writeString("Velmor-C", buildDir() + "/lib/vrc.so"), reg::Status::Ok);
    auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
    ASSERT_TRUE(user);
    user->writeString("LastInterface", buildDir() + "/lib/vrc.so");
    user->writeDWord("EraseDelayTime", 1000);  // the bridge's erase: 1 s
    user->writeDWord("PathId", kPathId);
    auto path = reg::RegKey::open(reg::Hive::LocalMachine,
                                  "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\" + std::to_string(kPathId),
                                  reg::Access::Full, true);
    ASSERT_TRUE(path);
    path->writeString("User Name", "C module");
    path->writeString("Transport provider", "serialpath.dll");
    path->writeBinary("Configuration", {8, 0, 11, 0, 1, 3, 0, 0});  // COM11

    // Information: network 5 and boot loader 2.3 for the S-family header below.
    Bytes info(32, 0);
    // These bytes must agree with the header and package the S-family tests build; change them
    // together.
    info[17] = 0x05;
    info[20] = 0x02, info[21] = 0x03;
    info[25] = 0x01;
    module.setInformation(info);
    std::string error;
    ASSERT_TRUE(module.start(kPort, &error)) << error;
    // Installs a pointer to a fixture member for the whole process, so TearDown has to take it
    // back before the fixture is destroyed.
    zym::setClock(&clock);
  }
  // Googletest also calls this when an assertion in SetUp failed, so stop() may meet a module that
  // never started.
  void TearDown() override {
    zym::setClock(nullptr);
    module.stop();
  }

  std::string write(const std::string& name, const std::string& text) {
    const auto p = (scratch / name).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool opens it. Binary mode keeps the line ends as built.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  static void chooseTarget(zym::ui::ScriptedBackend& ui, int targetIndex) {
    // The handler runs later, when the tool opens the dialog, so the index is captured by value;
    // this function has returned by then.
    ui.expectDialog([targetIndex](zym::ui::DialogLogic& logic) {
      EXPECT_EQ(logic.dialogName(), "TTargetForm");
      auto& target = static_cast<zym::targetform::TTargetForm&>(logic);
      target.ComboBox2.itemIndex = targetIndex;
      target.OkButtonClick();
      return target.ModalResult;
    });
  }

  // Opens the file through the tool, choosing target in the dialog, starts
  // the download and expects finalBox at its end. pathDialog: the host's
  // path is unusable, so the path is chosen in the path dialog on Start.
  void download(const std::string& file, int targetIndex, const char* caption, const std::string& finalBox,
                bool failed = false, bool pathDialog = false) {
    // Declared outside the inner block so that the form is destroyed before the final check that
    // the script was used up cleanly.
    zym::ui::ScriptedBackend ui;
    {
      trelvo::MainForm form;
      ASSERT_TRUE(form.Create());
      form.Startup(trelvo::CommandLine{});
      // Must be queued before OpenFile, which shows the target dialog from inside the call.
      chooseTarget(ui, targetIndex);
      ASSERT_EQ(form.OpenFile(file), 0);
      ASSERT_TRUE(form.state().startEnabled);
      if (pathDialog) {
        // On this route Start asks for the target again before it shows the path dialog, so the
        // answers are queued in that order.
        chooseTarget(ui, targetIndex);
        ui.expectDialog([](zym::ui::DialogLogic& logic) {
          EXPECT_EQ(logic.dialogName(), "TPathForm");
          auto& paths = static_cast<zym::router::TPathForm&>(logic);
          EXPECT_EQ(paths.PathTypeMask, 1);  // serial paths only
          paths.setActiveTab(zym::router::TPathForm::SerialTab);
          // Finds the row by the id in its third column instead of by position; the size check
          // guards rows with fewer columns.
          const auto& rows = paths.SerialGrid.rows;
          for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].size() > 2 && rows[r][2] == std::to_string(kPathId))
              paths.GridSelectCell(zym::router::TPathForm::SerialTab, static_cast<int>(r));
          return paths.OkButtonClick() ? zym::router::TPathForm::mrOk : zym::router::TPathForm::mrCancel;
        });
      }
      // Expectations go in before the click, because the whole download runs inside
      // StartButtonClick. A failing run shows its specific message first and the general failure
      // box second.
      ui.expectBox(caption, finalBox, Answer::Ok);
      if (failed) ui.expectBox("Warning", "Firmware download failed.", Answer::Ok);
      form.StartButtonClick();
      EXPECT_TRUE(form.state().startEnabled);
    }
    EXPECT_UI_CLEAN(ui);
  }

  // Four times the wall: the module's answers keep a quarter of a second or
  // more of wall time inside the library's waits on a busy machine.
  zym::ScaledClock clock{4};
  zym::sim::CModule module;
  zym::testing::ScratchFolder scratchFolder{"vrc-e2e"};
  // Initialised from scratchFolder, so it must stay declared after it.
  fs::path scratch = scratchFolder.path();
};

TEST_F(VrcDownload, CarrierboardThroughTheFlashLoader) {
  // 20580 bytes, not a whole number of kilobytes, are reported as 20; the odd tail also exercises
  // a partly filled last block.
  const Bytes bytes = pattern(20 * 1024 + 100);
  const auto file = write("c.s19", vrcHeader(1) + e2e::dataRecords(kStart, bytes) + e2e::srec(7, 0x20000, {}));
  download(file, 0, "Transfer OK", "20 Kbytes transferred!");
  auto& flash = module.flash();
  EXPECT_EQ(flash.flash(kStart, static_cast<uint32_t>(bytes.size())), bytes);
  auto checksum = flash.lastChecksum();
  ASSERT_TRUE(checksum);
  EXPECT_TRUE(checksum->accepted);
  EXPECT_EQ(module.count(0x12), 1u);
}

TEST_F(VrcDownload, PathWithoutConfigurationIsChosenInThePathDialog) {
  auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
  // Replaces the id from SetUp. The key for path 31 still exists, which is why the dialog can
  // offer it.
  user->writeDWord("PathId", 77);  // no such path
  const Bytes bytes = pattern(2048);
  const auto file = write("c.s19", vrcHeader(1) + e2e::dataRecords(kStart, bytes) + e2e::srec(7, 0x20000, {}));
  download(file, 0, "Transfer OK", "2 Kbytes transferred!", false, true);
  EXPECT_EQ(module.flash().flash(kStart, 2048), bytes);
}

TEST_F(VrcDownload, FieldbusInterfaceThroughTheBridge) {
  const Bytes bytes = pattern(3 * 1024 + 7);
  const auto file = write("s.s19", e2e::headerRecord("VRS", 0x0101, kStart, 0x1FFFF) + e2e::dataRecords(kStart, bytes) +
                                       e2e::srec(7, 0x10000, {}));
  download(file, 1, "Transfer OK", "3 Kbytes transferred!");
  // Target 1 ends in the bridge's own flash, so the comparison reads that and not module.flash().
  EXPECT_EQ(module.bridgeFlash(kStart, static_cast<uint32_t>(bytes.size())), bytes);
  const auto b = module.bridge();
  EXPECT_TRUE(b.checked);
  EXPECT_TRUE(b.accepted);
  EXPECT_EQ(module.resets(), 1u);
}

TEST_F(VrcDownload, FirmwarePackageToTheFieldbusInterface) {
  const Bytes bytes = pattern(2 * 1024 + 300);
  const std::string description = zymtest::packageDescription(
      {{"Velmor-S rev 2", "0x0101", "0x0005", "0x0003",
        {{"Application", "3.1.4", "2024-03-01", {{"app.hex", "ramstage.dll", "", "hexparse.dll", ""}}}}}});
  const std::string package = (scratch / "firmware.fwp").string();
  // Without a package the test is skipped and returns here. Both DLL entries are plain text, so
  // they cannot be loaded as libraries; the names only have to match the description.
  if (!zymtest::makePackage(package, {{"PackageInfo.xml", description},
                                      {"app.hex", intelHex(kStart, bytes)},
                                      {"hexparse.dll", "placeholder"},
                                      {"ramstage.dll", "placeholder"}}))
    GTEST_SKIP() << "gcab is needed to make the package";
  download(package, 1, "Transfer OK", "2 Kbytes transferred!");
  EXPECT_EQ(module.bridgeFlash(kStart, static_cast<uint32_t>(bytes.size())), bytes);
  EXPECT_TRUE(module.bridge().accepted);
}

TEST_F(VrcDownload, PasswordProtectedModuleIsLeftAlone) {
  module.setPassword("secret");
  // An image of the same make as in the path dialog test, which succeeds, so the password is what
  // stops this one.
  const auto file = write("c.s19", vrcHeader(1) + e2e::dataRecords(kStart, pattern(2048)) + e2e::srec(7, 0x20000, {}));
  download(file, 0, "Warning", "Module is password protected!", true);
  // Checks the module's side as well as the message: no 0x10 request counted and no block stored.
  EXPECT_EQ(module.count(0x10), 0u);
  EXPECT_EQ(module.flash().blocksStored(), 0u);
}

}  // namespace
