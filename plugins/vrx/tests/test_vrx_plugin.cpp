// The plug-in's exports as logic: binding, the COM port lookup, the settings
// block, the target dialog's callers, and switching between the two targets
// of one gateway (each lets go of what the other held).
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "fake_carrier.h"
#include "fake_extractor.h"
#include "fake_module_access.h"
#include "pathrouter/path_keys.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui_script.h"
#include "platform/ui_testing.h"
#include "package_route.h"
#include "plugin.h"
#include "vrx_plugin.h"

namespace zym::vrx {
namespace {

namespace fs = std::filesystem;
namespace reg = zym::registry;
using testing::FakeExtractor;
using testing::FakeKrqcom;
using testing::FakeMonitor;
using ui::Answer;

const char* kInterfaces = "\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces";

std::string buildDir() { return std::getenv("ZYM_BUILD_DIR") ? std::getenv("ZYM_BUILD_DIR") : "."; }

std::vector<std::string> g_status;
void ZYM_CALL recordStatus(const char* text) { g_status.emplace_back(text); }

void writePath(reg::Hive hive, uint32_t id, std::vector<uint8_t> config, bool withValue = true) {
  auto key = reg::RegKey::open(hive, router::pathListKey(PATH_TYPE_SERIAL) + "\\" + router::pathKeyName(id),
                               reg::Access::Full, true);
  ASSERT_TRUE(key);
  key->deleteValue(router::kConfiguration);
  if (withValue) {
    ASSERT_EQ(key->writeBinary(router::kConfiguration, config), reg::Status::Ok);
  }
}

std::vector<uint8_t> serialConfig(uint16_t port) {
  return {8, 0, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 1, 2, 0, 0};
}

class VrxPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
      fs::remove(reg::hivePath(hive));
      fs::create_directories(fs::path(reg::hivePath(hive)).parent_path());
    }
    setClock(&clock);
    ui::clearQuitRequest();
    g_status.clear();
    entry("Velmor-X", buildDir() + "/lib/vrx.so");
    krqcomDisconnects = 0;
    monitorReleases = 0;
    hooks().bindKrqcom = [this](const std::string& folder, FwdlStatusCallback) -> std::unique_ptr<Krqcom> {
      krqcomFolder = folder;
      if (!krqcomBinds) return nullptr;
      auto k = std::make_unique<FakeKrqcom>();
      k->disconnects = &krqcomDisconnects;
      krqcom = k.get();
      return k;
    };
    hooks().bindExtractor = [this](const std::string&) -> std::unique_ptr<PackageExtractor> {
      if (!pkgstoreBinds) return nullptr;
      auto e = std::make_unique<FakeExtractor>();
      extractor = e.get();
      return e;
    };
    hooks().makeMonitor = [this] {
      auto m = std::make_unique<FakeMonitor>();
      m->releases = &monitorReleases;
      monitor = m.get();
      return m;
    };
    hooks().showTargetDialog = [this](std::string& target) {
      dialogs.push_back(target);
      if (targetChoices.empty()) return 1;
      const std::string choice = targetChoices.front();
      targetChoices.pop_front();
      if (choice.empty()) return 1;  // cancelled
      target = choice;
      return 0;
    };
    writePath(reg::Hive::LocalMachine, 1, serialConfig(5));
  }
  void TearDown() override {
    FwdlFileInfo info{};
    CloseInterface(&info);
    state().TargetName = kNotSelected;
    state().ComPortName = "COM1";
    hooks() = VrxHooks{};
    setClock(nullptr);
  }
  void entry(const std::string& name, const std::string& path) {
    auto k = reg::RegKey::open(reg::Hive::LocalMachine, kInterfaces, reg::Access::Full, true);
    ASSERT_TRUE(k);
    k->deleteValue(name);
    ASSERT_EQ(k->writeString(name, path), reg::Status::Ok);
  }
  // Initialises and puts a fake module behind the S-family logic.
  void init() {
    ASSERT_EQ(InitInterface(recordStatus), 0);
    auto fake = std::make_unique<vrsflash::test::FakeModuleAccess>();
    module = fake.get();
    vrsflash::AttachModuleAccess(std::move(fake), recordStatus);
  }

  FakeClock clock{0};
  ui::ScriptedBackend ui;
  bool krqcomBinds = true;
  bool pkgstoreBinds = true;
  std::string krqcomFolder;
  FakeKrqcom* krqcom = nullptr;
  FakeExtractor* extractor = nullptr;
  FakeMonitor* monitor = nullptr;
  vrsflash::test::FakeModuleAccess* module = nullptr;
  int krqcomDisconnects = 0;
  int monitorReleases = 0;
  std::deque<std::string> targetChoices;
  std::vector<std::string> dialogs;
};

TEST_F(VrxPluginTest, InitialisationBindsFromTheLastVrxEntry) {
  entry("Other", "/opt/a/vrx.so");
  entry("Later", buildDir() + "/lib/vrx.so");
  init();
  EXPECT_EQ(krqcomFolder, buildDir() + "/lib/");
  EXPECT_FALSE(ui::quitRequested());
  // The fieldbus interface's packages: the database from this entry's
  // folder, and the mailbox route only.
  EXPECT_EQ(vrsflash::state().packageLibrary, "vrx.dll");
  EXPECT_EQ(vrsflash::state().packageRoutes, vrsflash::kRouteMailbox);
  EXPECT_EQ(vrsflash::PkgStoreFolder(), buildDir() + "/lib/");
  // Bound already: a second initialisation refuses.
  EXPECT_EQ(InitInterface(recordStatus), 1);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(VrxPluginTest, InitialisationFailures) {
  // No entry names vrx: nothing is loaded.
  fs::remove(reg::hivePath(reg::Hive::LocalMachine));
  entry("Velmor-X", "/opt/zym/VRX.so");
  EXPECT_EQ(InitInterface(recordStatus), 1);
  EXPECT_TRUE(krqcomFolder.empty());

  // KRQCOM missing: a silent failure.
  entry("Velmor-X", buildDir() + "/lib/vrx.so");
  krqcomBinds = false;
  EXPECT_EQ(InitInterface(recordStatus), 1);
  EXPECT_UI_CLEAN(ui);

  // No package database: the box, then the host is asked to end, yet the
  // initialisation itself succeeded.
  krqcomBinds = true;
  pkgstoreBinds = false;
  ui.expectBox("Error", "Failed to open Dll, cannot continue!\n(pkgstore)", Answer::Ok);
  EXPECT_EQ(InitInterface(recordStatus), 0);
  EXPECT_TRUE(ui::quitRequested());
  ui::clearQuitRequest();
  EXPECT_UI_CLEAN(ui);
}

TEST_F(VrxPluginTest, ComPortNamesFromThePathConfiguration) {
  struct Case {
    const char* name;
    uint32_t id;
    std::optional<std::vector<uint8_t>> config;
    int32_t result;
    const char* port;
    bool resetsTarget;
  };
  const Case cases[] = {
      {"port 5", 1, serialConfig(5), 0, "COM5", false},
      {"port 1", 2, serialConfig(1), 0, "COM1", false},
      {"port 98", 3, serialConfig(98), 0, "COM98", false},
      {"port 0", 4, serialConfig(0), 0, "-", false},
      {"port 99", 5, serialConfig(99), 0, "-", false},
      {"port 300", 6, serialConfig(300), 0, "-", false},
      {"no value", 7, std::nullopt, 1, "-", true},
      {"too short", 8, std::vector<uint8_t>{2, 0, 5}, 1, "-", true},
      {"user path", 10001, serialConfig(7), 0, "COM7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writePath(c.id >= 10000 ? reg::Hive::CurrentUser : reg::Hive::LocalMachine, c.id,
              c.config.value_or(std::vector<uint8_t>{}), c.config.has_value());
    state().TargetName = kCarrierboard;
    state().ComPortName = "COM1";
    EXPECT_EQ(ReadComPortName(&c.id), c.result);
    EXPECT_EQ(state().ComPortName, c.port);
    EXPECT_EQ(state().TargetName, c.resetsTarget ? kNotSelected : kCarrierboard);
  }
  // No key at all: nothing changes.
  uint32_t missing = 77;
  state().ComPortName = "COM3";
  EXPECT_EQ(ReadComPortName(&missing), 1);
  EXPECT_EQ(state().ComPortName, "COM3");
  // A user path is not looked for among the machine's.
  writePath(reg::Hive::LocalMachine, 10002, serialConfig(9));
  uint32_t user = 10002;
  EXPECT_EQ(ReadComPortName(&user), 1);
}

TEST_F(VrxPluginTest, SettingsShowTheTargetAndTheFieldbusAddsItsOwn) {
  init();
  uint32_t id = 1;
  FwdlSettings s{};
  s.ProgramMode = FWDL_MODE_FIRMWARE;
  s.EraseDelay = 30000;
  EXPECT_EQ(UpdateSettings(&id, &s), 0);
  EXPECT_EQ(s.SupportedModes, FWDL_SUPPORTS_FIRMWARE);
  EXPECT_EQ(s.MinEraseDelay, 0);
  EXPECT_STREQ(s.ExtLabel1, "Target:");
  EXPECT_STREQ(s.ExtValue1, "Not selected");
  EXPECT_EQ(state().ComPortName, "COM5");

  state().TargetName = kFieldbusInterface;
  s = FwdlSettings{};
  s.ProgramMode = FWDL_MODE_CONFIGURATION;
  s.EraseDelay = 30000;
  EXPECT_EQ(UpdateSettings(&id, &s), 0);
  EXPECT_EQ(s.SupportedModes, FWDL_SUPPORTS_BOTH);
  EXPECT_EQ(s.MinEraseDelay, 1000);
  EXPECT_STREQ(s.ExtValue1, "Fieldbus Interface");
  EXPECT_EQ(vrsflash::state().eraseDelayMs, 30000u);
  EXPECT_EQ(vrsflash::state().programMode, FWDL_MODE_CONFIGURATION);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(VrxPluginTest, WithoutATargetTheDialogComesAndTheCallsRefuse) {
  init();
  uint32_t id = 1;
  // The dialog cancelled: SetPath fails and the target stays unset.
  targetChoices = {""};
  EXPECT_EQ(SetPath(&id), 1);
  EXPECT_EQ(dialogs, std::vector<std::string>{"Not selected"});

  ui.expectBox("Error", "Please select a path before attempting to load a firmware file.", Answer::Ok);
  EXPECT_EQ(LoadFirmwareFile("gw.fwp", 1, nullptr), 4);
  EXPECT_EQ(PrepareFirmwareDownload(), 1);
  ui.expectBox("Error", "Incorrect path selected.", Answer::Ok);
  EXPECT_EQ(RunFirmwareDownload(), -1);
  // ChangePath always asks; cancelled it fails.
  targetChoices = {""};
  EXPECT_EQ(ChangePath(&id), 1);
  EXPECT_UI_CLEAN(ui);

  // A confirmed choice: the carrier board opens nothing in SetPath.
  targetChoices = {kCarrierboard};
  EXPECT_EQ(SetPath(&id), 0);
  EXPECT_EQ(state().TargetName, kCarrierboard);
  EXPECT_EQ(module->selects, 0);
  // Asked again only through ChangePath.
  EXPECT_EQ(SetPath(&id), 0);
  EXPECT_EQ(dialogs.size(), 3u);

  ui.expectBox("Error", "No files selected.", Answer::Ok);
  EXPECT_EQ(LoadFirmwareFile(nullptr, 0, nullptr), 4);
  ui.expectBox("Error", "Too many files selected.", Answer::Ok);
  EXPECT_EQ(LoadFirmwareFile("a.fwp", 2, nullptr), 4);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(VrxPluginTest, SwitchingTargetsReleasesWhatTheOtherHeld) {
  init();
  uint32_t id = 1;
  // Fieldbus first: the S-family logic selects its path.
  targetChoices = {kFieldbusInterface};
  ASSERT_EQ(SetPath(&id), 0);
  EXPECT_EQ(module->selects, 1);
  EXPECT_NE(vrsflash::state().handle, nullptr);

  // To the carrier board: the open S-family handle goes first.
  state().TargetName = kCarrierboard;
  EXPECT_EQ(SetPath(&id), 0);
  EXPECT_EQ(module->destroys, 1);
  EXPECT_EQ(vrsflash::state().handle, nullptr);

  // A carrier download that fell back to the boot monitor and failed there
  // leaves the plain port open; KRQCOM keeps its session otherwise.
  {
    FwdlFileInfo info{};
    ui.expectDialog([](ui::DialogLogic& logic) {
      auto& form = dynamic_cast<TFirmwareSelectForm&>(logic);
      form.ComboBoxHwVerChange(0);
      form.ComboBoxSwVerChange(0);
      return form.OkButtonClick() ? TFirmwareSelectForm::mrOk : TFirmwareSelectForm::mrCancel;
    });
    extractor->members = std::map<std::string, std::string>{
        {"PackageInfo.xml", testing::description({{"boot.bin", "BOOT"}, {"appl.bin", "APPL"}})},
        {"boot.bin", "b"},
        {"appl.bin", "a"}};
    ASSERT_EQ(LoadFirmwareFile("gw.fwp", 1, &info), 0);
    ASSERT_NE(info.InfoLines, nullptr);
    EXPECT_EQ(info.InfoLines->Count, 6);
  }
  krqcom->queue("SerialNegotiation", {4, 4});
  ui.expectBox("Connect with version 1?", "", Answer::Yes);
  ui.expectBox("Waiting for bootup", "", Answer::Ok);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  EXPECT_EQ(RunFirmwareDownload(), 10);
  ASSERT_NE(monitor, nullptr);
  monitor->menuResults = {-1};
  ui.expectBox("Error", "Unable to download firmware.", Answer::Ok);
  EXPECT_EQ(RunFirmwareDownload(), -1);
  EXPECT_TRUE(monitor->open);
  const int disconnects = krqcomDisconnects;

  // To the fieldbus interface: KRQCOM and the plain port let go.
  targetChoices = {kFieldbusInterface};
  EXPECT_EQ(ChangePath(&id), 0);
  EXPECT_EQ(krqcomDisconnects, disconnects + 1);
  EXPECT_EQ(monitorReleases, 1);
  EXPECT_EQ(state().monitor, nullptr);
  EXPECT_NE(vrsflash::state().handle, nullptr);
  EXPECT_EQ(id, 42u);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(VrxPluginTest, SettingsRefreshedDuringADownloadDoNotChangeItsTarget) {
  init();
  uint32_t id = 1;
  targetChoices = {kCarrierboard};
  ASSERT_EQ(SetPath(&id), 0);
  ui.expectDialog([](ui::DialogLogic& logic) {
    auto& form = dynamic_cast<TFirmwareSelectForm&>(logic);
    form.ComboBoxHwVerChange(0);
    form.ComboBoxSwVerChange(0);
    return form.OkButtonClick() ? TFirmwareSelectForm::mrOk : TFirmwareSelectForm::mrCancel;
  });
  extractor->members = std::map<std::string, std::string>{
      {"PackageInfo.xml", testing::description({{"boot.bin", "BOOT"}, {"appl.bin", "APPL"}})},
      {"boot.bin", "b"},
      {"appl.bin", "a"}};
  ASSERT_EQ(LoadFirmwareFile("gw.fwp", 1, nullptr), 0);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  EXPECT_EQ(RunFirmwareDownload(), 20);

  // The host refreshes its settings on a path whose configuration is gone:
  // the target reads "Not selected" for the next download, this one goes on
  // on its port.
  writePath(reg::Hive::LocalMachine, 1, {}, false);
  FwdlSettings s{};
  UpdateSettings(&id, &s);
  EXPECT_EQ(state().TargetName, kNotSelected);
  EXPECT_EQ(RunFirmwareDownload(), 30);
  EXPECT_EQ(krqcom->calls.front(), "SerialNegotiation 6 COM5 0");
  EXPECT_EQ(krqcom->count("FwDownload"), 1u);
  for (int i = 0; i < 40; ++i) {
    if (state().carrier.state() == kCarrierComplete) ui.expectBox("Transfer OK  ", "", Answer::Ok);
    const int32_t r = RunFirmwareDownload();
    if (r >= 100 || r < 0) {
      EXPECT_EQ(r, 100);
      break;
    }
  }
  // With the download over, the unset target counts again.
  ui.expectBox("Error", "Incorrect path selected.", Answer::Ok);
  EXPECT_EQ(RunFirmwareDownload(), -1);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(VrxPluginTest, CloseReleasesEverythingOnce) {
  init();
  uint32_t id = 1;
  targetChoices = {kCarrierboard};
  ASSERT_EQ(SetPath(&id), 0);
  FwdlFileInfo info{};
  ui.expectDialog([](ui::DialogLogic& logic) {
    auto& form = dynamic_cast<TFirmwareSelectForm&>(logic);
    form.ComboBoxHwVerChange(0);
    form.ComboBoxSwVerChange(0);
    return form.OkButtonClick() ? TFirmwareSelectForm::mrOk : TFirmwareSelectForm::mrCancel;
  });
  extractor->members = std::map<std::string, std::string>{
      {"PackageInfo.xml", testing::description({{"boot.bin", "BOOT"}, {"appl.bin", "APPL"}})},
      {"boot.bin", "b"},
      {"appl.bin", "a"}};
  ASSERT_EQ(LoadFirmwareFile("gw.fwp", 1, &info), 0);
  const std::string folder = state().load.folder->path();
  krqcom->queue("SerialNegotiation", {4, 4});
  ui.expectBox("Connect with version 1?", "", Answer::Yes);
  ui.expectBox("Waiting for bootup", "", Answer::Ok);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  ASSERT_EQ(RunFirmwareDownload(), 10);

  EXPECT_EQ(CloseInterface(&info), 0);
  EXPECT_EQ(info.InfoLines, nullptr);
  EXPECT_EQ(monitorReleases, 1);
  EXPECT_EQ(krqcomDisconnects, 2);
  EXPECT_EQ(state().krqcom, nullptr);
  EXPECT_TRUE(vrsflash::state().infoList.lines().empty());
  EXPECT_FALSE(fs::exists(folder));
  // A second close finds nothing left to free.
  EXPECT_EQ(CloseInterface(&info), 0);
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
}  // namespace zym::vrx
