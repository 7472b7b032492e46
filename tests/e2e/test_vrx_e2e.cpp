// An X-family gateway from the download tool's window logic, through the real
// vrx.so, on one COM port where the simulated gateway unit answers: the
// carrier board through krqcom.so, the boot monitor's XMODEM fallback, the
// fieldbus interface module through vrsgate.so, pathrouter.so and
// serialpath.so, and back to the carrier board, all in one run of the tool.
// The packages are made with gcab.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "carrier_package.h"
#include "firmware_package.h"
#include "main_form.h"
#include "package_maker.h"
#include "path_form.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "sim/xgateway_unit.h"
#include "srec_text.h"
#include "target_form.h"
#include "test_scratch.h"
#include "user_settings.h"

namespace {

namespace fs = std::filesystem;
namespace reg = zym::registry;
using namespace std::chrono_literals;
using zym::ui::Answer;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPathId = 51;
constexpr const char* kCom = "COM51";
// The fieldbus interface module's firmware: five blocks and a short one.
constexpr uint32_t kFirst = 0x10400;
constexpr uint32_t kImageBytes = 5 * 256 + 17;
constexpr uint32_t kWindowEnd = 0x10FFF;

std::string buildDir() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return b ? b : ".";
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 7)) & 0xFF);
  return s;
}
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes moduleImage() {
  Bytes b(kImageBytes);
  for (uint32_t i = 0; i < kImageBytes; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}
// The fieldbus interface module's package: one application as Intel hex,
// inside one 64 KiB page.
constexpr uint32_t kAppFirst = 0x12000;
constexpr uint32_t kAppBytes = 0x900;
Bytes appBytes() {
  Bytes b(kAppBytes);
  for (uint32_t i = 0; i < kAppBytes; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}
std::string intelHex(uint32_t first, const Bytes& data) {
  auto record = [](uint8_t type, uint16_t address, const Bytes& d) {
    char b[16];
    uint8_t sum = static_cast<uint8_t>(d.size() + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(b, sizeof b, ":%02X%04X%02X", static_cast<unsigned>(d.size()), address, type);
    std::string line = b;
    for (uint8_t x : d) {
      std::snprintf(b, sizeof b, "%02X", x);
      line += b;
      sum = static_cast<uint8_t>(sum + x);
    }
    std::snprintf(b, sizeof b, "%02X\n", static_cast<uint8_t>(-sum));
    return line + b;
  };
  std::string text = record(4, 0, {static_cast<uint8_t>(first >> 24), static_cast<uint8_t>(first >> 16)});
  for (size_t off = 0; off < data.size(); off += 32) {
    const size_t n = std::min<size_t>(32, data.size() - off);
    text += record(0, static_cast<uint16_t>(first + off),
                   Bytes(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + n)));
  }
  return text + record(1, 0, {});
}

std::string moduleFirmwareFile() {
  return e2e::headerRecord("VRS", 0x0101, kFirst, kWindowEnd) + e2e::dataRecords(kFirst, moduleImage()) +
         e2e::srec(7, 0x10000, {});
}

// Real time, except that a wait of a second or more (the gateway's reboot
// wait, the XMODEM sender's pause for the receiver's request) passes in a
// tenth of it; the clock jumps ahead by the rest, so every deadline measured
// on it stays consistent.
class ShortWaits : public zym::Clock {
 public:
  uint64_t nowMs() override { return zym::systemClock().nowMs() + skipped_; }
  void sleepMs(uint32_t ms) override {
    if (ms < 1000) return zym::systemClock().sleepMs(ms);
    zym::systemClock().sleepMs(ms / 10);
    skipped_ += ms - ms / 10;
  }

 private:
  std::atomic<uint64_t> skipped_{0};
};

// The engineer: answers as scripted, and switches the gateway off and on
// when asked to reboot it.
class Engineer : public zym::ui::ScriptedBackend {
 public:
  explicit Engineer(zym::sim::XGatewayUnit& unit) : unit_(unit) {}
  Answer messageBox(std::string_view caption, std::string_view text, zym::ui::Buttons buttons, zym::ui::Icon icon,
                    Answer defaultButton) override {
    if (caption == "Waiting for bootup") unit_.board().powerCycle();
    return ScriptedBackend::messageBox(caption, text, buttons, icon, defaultButton);
  }

 private:
  zym::sim::XGatewayUnit& unit_;
};

class VrxDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zymtest::findProgram("gcab")) GTEST_SKIP() << "gcab is not installed; the packages are made with it";
    for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
      const fs::path p = reg::hivePath(hive);
      fs::create_directories(p.parent_path());
      fs::remove(p);
    }
    fs::create_directories(scratch / "tmp");
    setenv("TMPDIR", (scratch / "tmp").c_str(), 1);

    auto list = reg::RegKey::open(reg::Hive::LocalMachine, trelvo::kInterfacesKey, reg::Access::Full, true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->writeString("Velmor-X", buildDir() + "/lib/vrx.so"), reg::Status::Ok);
    auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
    ASSERT_TRUE(user);
    user->writeString("LastInterface", buildDir() + "/lib/vrx.so");
    user->writeDWord("EraseDelayTime", 1000);
    user->writeDWord("PathId", kPathId);
    // COM51, gateway slot 1 ("Upper"), 5 s (room for a busy test machine).
    auto path = reg::RegKey::open(reg::Hive::LocalMachine,
                                  "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\" + std::to_string(kPathId),
                                  reg::Access::Full, true);
    ASSERT_TRUE(path);
    path->writeString("User Name", "Gateway");
    path->writeString("Transport provider", "serialpath.dll");
    path->writeBinary("Configuration", {8, 0, kPathId, 0, 1, 5, 0, 0});

    carrierPackage = (scratch / "gateway.fwp").string();
    const std::string description = zymtest::packageDescription(
        {{"X gateway", "0x0701", "0x0000", "0x0000",
          {{"Release", "2.05.01", "2024-05-01",
            {{"boot.bin", "", "BOOT", "", ""},
             {"appl.bin", "", "APPL", "", ""},
             {"index.html", "", "CONFIG\\web\\", "", ""},
             {"logo.gif", "", "CONFIG\\web\\img\\", "", ""},
             {"readme.txt", "", "FTP", "", ""}}}}}});
    ASSERT_TRUE(zymtest::makePackage(carrierPackage, {{"PackageInfo.xml", description},
                                                      {"boot.bin", boot},
                                                      {"appl.bin", appl},
                                                      {"index.html", page},
                                                      {"logo.gif", logo},
                                                      {"readme.txt", "not sent"}}));

    // The gateway boots its firmware a second after its monitor shows the
    // menu, and soon after a transfer.
    boardOptions.autoboot = 1000ms;
    boardOptions.bootAfterTransfer = 300ms;
    std::string error;
    ASSERT_TRUE(unit.start(kCom, boardOptions, &error)) << error;
    zym::setClock(&clock);
  }
  void TearDown() override {
    zym::setClock(nullptr);
    unit.stop();
    setenv("TMPDIR", scratchFolder.base().c_str(), 1);
  }

  static void chooseTarget(zym::ui::ScriptedBackend& ui, const char* target) {
    ui.expectDialog([target](zym::ui::DialogLogic& logic) {
      EXPECT_EQ(logic.dialogName(), "TTargetForm");
      auto& form = static_cast<zym::targetform::TTargetForm&>(logic);
      form.ComboBox2.itemIndex = std::string(target) == zym::targetform::kCarrierboard ? 0 : 1;
      form.OkButtonClick();
      return form.ModalResult;
    });
  }
  static void cancelPathDialog(zym::ui::ScriptedBackend& ui) {
    ui.expectDialog([](zym::ui::DialogLogic& logic) {
      EXPECT_EQ(logic.dialogName(), "TPathForm");
      return zym::router::TPathForm::mrCancel;
    });
  }
  static void chooseFirstCarrierVersion(zym::ui::ScriptedBackend& ui) {
    ui.expectDialog([](zym::ui::DialogLogic& logic) {
      EXPECT_EQ(logic.dialogName(), "TFirmwareSelectForm");
      auto& form = static_cast<zym::vrx::TFirmwareSelectForm&>(logic);
      form.ComboBoxHwVerChange(0);
      form.ComboBoxSwVerChange(0);
      return form.OkButtonClick() ? zym::vrx::TFirmwareSelectForm::mrOk : zym::vrx::TFirmwareSelectForm::mrCancel;
    });
  }

  // The Change Path command: the target dialog, then the path dialog, which
  // the engineer cancels (the configured path stays).
  void switchTarget(trelvo::MainForm& form, zym::ui::ScriptedBackend& ui, const char* target) {
    chooseTarget(ui, target);
    cancelPathDialog(ui);
    form.SelectTransportProvider1Click();
  }

  // Loads the carrier package and runs Start to the end.
  std::vector<int> carrierDownload(trelvo::MainForm& form, zym::ui::ScriptedBackend& ui) {
    chooseFirstCarrierVersion(ui);
    EXPECT_EQ(form.OpenFile(carrierPackage), 0);
    EXPECT_TRUE(form.state().startEnabled);
    ui.expectBox("Transfer OK  ", "Transfer OK  ", Answer::Ok);
    std::vector<int> progress;
    form.setOnChanged([&] {
      if (progress.empty() || progress.back() != form.state().progressPosition)
        progress.push_back(form.state().progressPosition);
    });
    form.StartButtonClick();
    form.setOnChanged(nullptr);
    return progress;
  }

  void expectCarrierContents() {
    EXPECT_EQ(unit.board().firmware().at("appl.bin"), bytes(appl));
    const auto files = unit.board().files();
    ASSERT_EQ(files.count("\\web\\index.html"), 1u);
    ASSERT_EQ(files.count("\\web\\img\\logo.gif"), 1u);
    EXPECT_EQ(files.at("\\web\\index.html"), bytes(page));
    EXPECT_EQ(files.at("\\web\\img\\logo.gif"), bytes(logo));
    EXPECT_EQ(files.size(), 2u);  // the FTP file is listed, not sent
    EXPECT_EQ(unit.board().folders(), (std::set<std::string>{"\\web", "\\web\\img"}));
  }

  const std::string boot = pattern(3000, 1), appl = pattern(70000, 2), page = pattern(1500, 3),
                    logo = pattern(900, 4);
  ShortWaits clock;
  zym::sim::XBoardOptions boardOptions;
  zym::testing::ScratchFolder scratchFolder{"vrx-e2e"};
  fs::path scratch = scratchFolder.path();
  std::string carrierPackage;
  zym::sim::XGatewayUnit unit;
};

TEST_F(VrxDownload, CarrierBoardFieldbusInterfaceAndBackInOneRunOfTheTool) {
  Engineer ui(unit);
  trelvo::MainForm form;
  ASSERT_TRUE(form.Create());
  form.Startup(trelvo::CommandLine{});

  // (1) The carrier board: a package through KRQCOM.
  switchTarget(form, ui, zym::targetform::kCarrierboard);
  const std::vector<int> progress = carrierDownload(form, ui);
  EXPECT_UI_CLEAN(ui);
  EXPECT_EQ(unit.board().firmware().at("boot.bin"), bytes(boot));
  expectCarrierContents();
  EXPECT_EQ(unit.board().formats(), 1u);
  EXPECT_EQ(unit.board().reboots(), 1u);
  EXPECT_TRUE(unit.board().monitorImages().empty());
  for (int state : {20, 30, 40, 50, 60, 70, 80, 85, 90, 99})
    EXPECT_NE(std::find(progress.begin(), progress.end(), state), progress.end()) << state;

  // (3) The fieldbus interface module in slot "Upper", on the same port: an
  // S-record image, then a package.
  ASSERT_TRUE(unit.board().waitForMode(zym::sim::XGatewayBoard::Mode::Firmware, 5s));
  switchTarget(form, ui, zym::targetform::kFieldbusInterface);
  const std::string image = (scratch / "module.s19").string();
  std::ofstream(image, std::ios::binary) << moduleFirmwareFile();
  ASSERT_EQ(form.OpenFile(image), 0);
  ui.expectBox("Transfer OK", "", Answer::Ok);
  form.StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  zym::sim::SFlashModule& flash = unit.flash(1);
  EXPECT_EQ(flash.flash(kFirst, kImageBytes), moduleImage());
  auto checksum = flash.lastChecksum();
  ASSERT_TRUE(checksum);
  EXPECT_TRUE(checksum->accepted);
  EXPECT_EQ(unit.flash(0).erases(), 0u);

  const std::string modulePackage = (scratch / "module.fwp").string();
  const std::string description = zymtest::packageDescription(
      {{"Velmor-S rev 2", "0x0101", "0x0005", "0x0000",
        {{"Application", "3.1.4", "2024-03-01", {{"app.hex", "ramstage.dll", "", "hexparse.dll", ""}}}}}});
  ASSERT_TRUE(zymtest::makePackage(modulePackage, {{"PackageInfo.xml", description},
                                                   {"app.hex", intelHex(kAppFirst, appBytes())},
                                                   {"hexparse.dll", "placeholder"},
                                                   {"ramstage.dll", "placeholder"}}));
  ui.expectDialog([](zym::ui::DialogLogic& logic) {
    EXPECT_EQ(logic.dialogName(), "TFirmwarePackage");
    auto& choice = static_cast<vrsflash::TFirmwarePackage&>(logic);
    choice.OkButtonClick();
    return choice.modalResult();
  });
  ASSERT_EQ(form.OpenFile(modulePackage), 0);
  ui.expectBox("Transfer OK", "", Answer::Ok);
  form.StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  EXPECT_EQ(flash.flash(kAppFirst, kAppBytes), appBytes());
  EXPECT_EQ(flash.erases(), 2u);

  // (4) Back to the carrier board, without reopening the tool.
  switchTarget(form, ui, zym::targetform::kCarrierboard);
  carrierDownload(form, ui);
  EXPECT_UI_CLEAN(ui);
  EXPECT_EQ(unit.board().formats(), 2u);
  expectCarrierContents();
}

TEST_F(VrxDownload, AGatewaySlowToGreetTakesTheCarrierPackage) {
  // A loaded gateway answers the first two greetings 2.2 s late: the first
  // negotiation gives up after its 1.5 s and the second takes that answer;
  // the second answer comes while the version is asked and is no answer to
  // it.
  zym::sim::XBoardFaults faults;
  faults.late["HELLO"] = 2;
  faults.lateBy = 2200ms;
  unit.board().setFaults(faults);
  Engineer ui(unit);
  trelvo::MainForm form;
  ASSERT_TRUE(form.Create());
  form.Startup(trelvo::CommandLine{});
  switchTarget(form, ui, zym::targetform::kCarrierboard);
  carrierDownload(form, ui);
  EXPECT_UI_CLEAN(ui);
  EXPECT_EQ(unit.board().firmware().count("boot.bin"), 1u);
  expectCarrierContents();
}

TEST_F(VrxDownload, AGatewaySlowToChangeFolderKeepsEveryFileInItsFolder) {
  // The gateway answers in turn, however late; an answer past the library's
  // 3-s wait is still on its way when the next command goes out.
  struct Case {
    const char* name;
    unsigned times, after;
    std::chrono::milliseconds by;
  } cases[] = {
      // The change into "web" for the second file (the fourth CD, into a
      // folder the first file made) is answered after the wait ran out. The
      // gateway did go in: nothing may be made inside it.
      {"a late change into an existing folder", 1, 3, 3500ms},
      // Slow but within the wait: the missing folder's refusal, the change
      // after making it and the return to the root.
      {"an honest slow gateway", 3, 0, 2800ms},
  };
  Engineer ui(unit);
  trelvo::MainForm form;
  ASSERT_TRUE(form.Create());
  form.Startup(trelvo::CommandLine{});
  switchTarget(form, ui, zym::targetform::kCarrierboard);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The gateway rebooted at the end of the download before.
    ASSERT_TRUE(unit.board().waitForMode(zym::sim::XGatewayBoard::Mode::Firmware, 5s));
    zym::sim::XBoardFaults faults;
    faults.late["CD"] = c.times;
    faults.lateAfter["CD"] = c.after;
    faults.lateBy = c.by;
    unit.board().setFaults(faults);
    carrierDownload(form, ui);
    EXPECT_UI_CLEAN(ui);
    expectCarrierContents();
  }
}

TEST_F(VrxDownload, AFolderStepWithoutAnAnswerNeverStoresTheFileInAnotherFolder) {
  // A page for CONFIG\site\pages\ on a formatted gateway: site is made
  // first, and whether it was made or entered is unknown when its answer
  // does not come. The walk starts again from the root.
  carrierPackage = (scratch / "pages.fwp").string();
  const std::string description = zymtest::packageDescription(
      {{"X gateway", "0x0701", "0x0000", "0x0000",
        {{"Release", "2.05.01", "2024-05-01",
          {{"boot.bin", "", "BOOT", "", ""},
           {"appl.bin", "", "APPL", "", ""},
           {"index.html", "", "CONFIG\\site\\pages\\", "", ""}}}}}});
  ASSERT_TRUE(zymtest::makePackage(carrierPackage, {{"PackageInfo.xml", description},
                                                    {"boot.bin", boot},
                                                    {"appl.bin", appl},
                                                    {"index.html", page}}));
  struct Case {
    const char* name;
    std::function<void(zym::sim::XBoardFaults&)> fault;
  } cases[] = {
      {"site made, its OK lost", [](zym::sim::XBoardFaults& f) { f.lost["MKDIR site"] = 1; }},
      {"site made, its OK 3.5 s late",
       [](zym::sim::XBoardFaults& f) {
         f.late["MKDIR site"] = 1;
         f.lateBy = 3500ms;
       }},
      {"the making of site never heard", [](zym::sim::XBoardFaults& f) { f.silent["MKDIR site"] = 1; }},
      {"the change into site just made never heard",
       [](zym::sim::XBoardFaults& f) {
         f.silent["CD site"] = 1;
         f.skip["CD site"] = 1;
       }},
  };
  Engineer ui(unit);
  trelvo::MainForm form;
  ASSERT_TRUE(form.Create());
  form.Startup(trelvo::CommandLine{});
  switchTarget(form, ui, zym::targetform::kCarrierboard);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(unit.board().waitForMode(zym::sim::XGatewayBoard::Mode::Firmware, 5s));
    zym::sim::XBoardFaults faults;
    c.fault(faults);
    unit.board().setFaults(faults);
    carrierDownload(form, ui);
    EXPECT_UI_CLEAN(ui);
    EXPECT_EQ(unit.board().files(), (std::map<std::string, Bytes>{{"\\site\\pages\\index.html", bytes(page)}}));
    EXPECT_EQ(unit.board().folders(), (std::set<std::string>{"\\site", "\\site\\pages"}));
  }
}

TEST_F(VrxDownload, AGatewayWhoseFirmwareDoesNotAnswerTakesTheBootLoaderThroughItsMonitor) {
  // The running firmware is too old for KRQCOM: it stays silent to both
  // negotiations, so the engineer is asked to reboot into the boot monitor.
  zym::sim::XBoardFaults faults;
  faults.silent["HELLO"] = 2;
  unit.board().setFaults(faults);
  Engineer ui(unit);
  trelvo::MainForm form;
  ASSERT_TRUE(form.Create());
  form.Startup(trelvo::CommandLine{});
  switchTarget(form, ui, zym::targetform::kCarrierboard);
  ui.expectBox("Connect with version 1?", "Connect with version 1?", Answer::Yes);
  ui.expectBox("Waiting for bootup", "Press OK and reboot the gateway.", Answer::Ok);
  const std::vector<int> progress = carrierDownload(form, ui);
  EXPECT_UI_CLEAN(ui);
  EXPECT_NE(std::find(progress.begin(), progress.end(), 10), progress.end());
  // The boot loader landed through the monitor, padded to whole blocks; the
  // rest came through KRQCOM.
  ASSERT_EQ(unit.board().monitorImages().size(), 1u);
  const Bytes landed = unit.board().monitorImages()[0];
  ASSERT_GE(landed.size(), boot.size());
  EXPECT_EQ(Bytes(landed.begin(), landed.begin() + static_cast<long>(boot.size())), bytes(boot));
  EXPECT_EQ(unit.board().firmware().count("boot.bin"), 0u);
  expectCarrierContents();
}

// The sender's wait for an answer and the monitor's wait for the next block
// are ten seconds each, here both on the real clock: a busy machine could let
// the monitor's run out first, so it waits a little longer. (What a lost
// answer costs against the monitor's own ten seconds is shown on the fake
// clock.)
class VrxDownloadPatientMonitor : public VrxDownload {
 protected:
  VrxDownloadPatientMonitor() { boardOptions.monitorPatience = 15s; }
};

TEST_F(VrxDownloadPatientMonitor, ALostAnswerInTheMonitorsTransferCostsOneResend) {
  // As above, and the monitor's ACK of one block is lost on the way: the
  // sender sends that block again after its wait for the answer, and the
  // next block as soon as the copy is acknowledged.
  zym::sim::XBoardFaults faults;
  faults.silent["HELLO"] = 2;
  faults.lostAckBlock = 5;
  unit.board().setFaults(faults);
  Engineer ui(unit);
  trelvo::MainForm form;
  ASSERT_TRUE(form.Create());
  form.Startup(trelvo::CommandLine{});
  switchTarget(form, ui, zym::targetform::kCarrierboard);
  ui.expectBox("Connect with version 1?", "Connect with version 1?", Answer::Yes);
  ui.expectBox("Waiting for bootup", "Press OK and reboot the gateway.", Answer::Ok);
  carrierDownload(form, ui);
  EXPECT_UI_CLEAN(ui);
  ASSERT_EQ(unit.board().monitorImages().size(), 1u);
  const Bytes landed = unit.board().monitorImages()[0];
  ASSERT_GE(landed.size(), boot.size());
  EXPECT_EQ(Bytes(landed.begin(), landed.begin() + static_cast<long>(boot.size())), bytes(boot));
  // Block 5 went out twice, every other block once.
  const auto frames = unit.board().monitorFrames();
  EXPECT_EQ(frames.size(), (boot.size() + 127) / 128 + 1);
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const Bytes& f) { return f[1] == 5; }), 2);
  expectCarrierContents();
}

}  // namespace
