// The serial-boot plug-ins driven step by step as the host drives them,
// against a scripted device behind a fake router table, with stand-in
// handlers and pkgstore and a fake clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ui_script.h"
#include "vrxcomport/vrxcomport.h"
#include "vrxmodbus/vrxmodbus.h"

namespace fs = std::filesystem;
using namespace zym;
using namespace zym::serialboot;

namespace {

// A boot code as the plug-ins see it through the router: it answers the
// frames they write, byte for byte, from queues the test fills.
struct Device {
  bool running = false;     // answers the first identify byte at once
  int startsToBoot = 3;     // "START_FW_DL" frames before the boot version
  bool silentAfterBoot = false;
  std::vector<uint8_t> version{1, 2, 3, 0xFA};
  std::vector<std::vector<uint8_t>> idReplies;  // one per identify byte after boot
  std::vector<uint8_t> brandReply{0x00, 0x34, 0x12, 0x00, 0x00, 0xBA};
  std::vector<uint8_t> ramLoaderReply{0x00};
  // Bytes that follow the RAM loader's reply, each this many ms after its frame.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> ramLoaderBehind;
  std::optional<uint64_t> ramLoaderAsked;
  // A line that never goes quiet while the plug-in is in this state: every
  // read finds more, up to chatterLeft bytes in all.
  int32_t chatterIn = -1;
  size_t chatterLeft = 1000000;
  size_t chatterRead = 0;
  std::vector<uint8_t> readyAfterFile;  // given when the plug-in first asks for the ready byte
  std::vector<uint8_t> extra;           // appended to every module-id reply

  std::deque<uint8_t> toHost;
  std::vector<std::vector<uint8_t>> frames;  // every write, in order
  int starts = 0;
  size_t idIndex = 0;
  bool booted = false;
  uint32_t openedBaud = 0;
  int destroyed = 0;
  bool readyGiven = false;

  void reply(const std::vector<uint8_t>& bytes) {
    toHost.insert(toHost.end(), bytes.begin(), bytes.end());
    toHost.insert(toHost.end(), extra.begin(), extra.end());
  }
  void write(const uint8_t* b, size_t n) {
    std::vector<uint8_t> f(b, b + n);
    frames.push_back(f);
    if (f == std::vector<uint8_t>{0x04}) {
      if ((running || booted) && !silentAfterBoot && idIndex < idReplies.size()) reply(idReplies[idIndex++]);
    } else if (f == std::vector<uint8_t>(kStartFwDl, kStartFwDl + 11)) {
      if (++starts >= startsToBoot && !booted) {
        booted = true;
        toHost.insert(toHost.end(), version.begin(), version.end());
      }
    } else if (f == std::vector<uint8_t>(std::begin(kGoToRamLoaderFrame), std::end(kGoToRamLoaderFrame))) {
      toHost.insert(toHost.end(), ramLoaderReply.begin(), ramLoaderReply.end());
      ramLoaderAsked = zym::clock().nowMs();
    } else if (f == std::vector<uint8_t>(std::begin(kBrandQueryFrame), std::end(kBrandQueryFrame))) {
      toHost.insert(toHost.end(), brandReply.begin(), brandReply.end());
    }
  }
  bool wrote(const std::vector<uint8_t>& f) const { return std::find(frames.begin(), frames.end(), f) != frames.end(); }
};

Device* g_device = nullptr;
const SerialBootPlugin* g_plugin = nullptr;  // the plug-in under test, for the ready byte
uint8_t g_pathObject;
TpPath* const kPath = reinterpret_cast<TpPath*>(&g_pathObject);

TpResult ZYM_CALL fakeSelect(int32_t*, uint32_t, TpPath** path) {
  *path = kPath;
  return 0;
}
TpResult ZYM_CALL fakeUserSelect(int32_t* mask, uint32_t*, TpPath** path) {
  *mask = 1;
  *path = kPath;
  return 0;
}
TpResult ZYM_CALL fakeDestroy(TpPath*) {
  ++g_device->destroyed;
  return 0;
}
TpResult ZYM_CALL fakeOpen(TpPath*, uint32_t baud, uint8_t, uint8_t, uint8_t) {
  g_device->openedBaud = baud;
  return 0;
}
bool chattering() {
  return g_plugin && g_device->chatterLeft > 0 && g_plugin->state() == g_device->chatterIn;
}
TpResult ZYM_CALL fakeInAmount(TpPath*, uint16_t* n) {
  // The ready byte comes once the plug-in waits for it.
  if (!g_device->readyGiven && !g_device->readyAfterFile.empty() && g_plugin && g_plugin->state() == 14) {
    g_device->readyGiven = true;
    g_device->toHost.insert(g_device->toHost.end(), g_device->readyAfterFile.begin(), g_device->readyAfterFile.end());
  }
  Device& d = *g_device;
  while (d.ramLoaderAsked && !d.ramLoaderBehind.empty() &&
         zym::clock().nowMs() - *d.ramLoaderAsked >= d.ramLoaderBehind.front().first) {
    d.toHost.insert(d.toHost.end(), d.ramLoaderBehind.front().second.begin(), d.ramLoaderBehind.front().second.end());
    d.ramLoaderBehind.erase(d.ramLoaderBehind.begin());
  }
  if (chattering()) {
    *n = 128;
    return 0;
  }
  *n = static_cast<uint16_t>(g_device->toHost.size());
  return 0;
}
TpResult ZYM_CALL fakeRead(TpPath*, uint8_t* buffer, uint16_t* count, uint16_t) {
  if (chattering()) {
    const size_t n = std::min<size_t>(*count, g_device->chatterLeft);
    std::fill(buffer, buffer + n, 0x55);
    g_device->chatterLeft -= n;
    g_device->chatterRead += n;
    *count = static_cast<uint16_t>(n);
    return 0;
  }
  uint16_t n = std::min<uint16_t>(*count, static_cast<uint16_t>(g_device->toHost.size()));
  for (uint16_t i = 0; i < n; ++i) {
    buffer[i] = g_device->toHost.front();
    g_device->toHost.pop_front();
  }
  *count = n;
  return 0;
}
TpResult ZYM_CALL fakeWrite(TpPath*, const uint8_t* buffer, uint16_t* count, uint16_t) {
  g_device->write(buffer, *count);
  return 0;
}

RouterApi fakeRouter() {
  RouterApi api;
  api.SelectPath = fakeSelect;
  api.UserSelectPath = fakeUserSelect;
  api.DestroyPath = fakeDestroy;
  api.SerialOpen = fakeOpen;
  api.SerialGetInAmount = fakeInAmount;
  api.SerialRead = fakeRead;
  api.SerialWrite = fakeWrite;
  return api;
}

std::vector<std::string> g_status;
void ZYM_CALL recordStatus(const char* text) { g_status.push_back(text); }

std::vector<uint8_t> ids(uint16_t module, uint16_t network, uint16_t hwFunc) {
  std::vector<uint8_t> r{static_cast<uint8_t>(module >> 8), static_cast<uint8_t>(module),
                         static_cast<uint8_t>(network >> 8), static_cast<uint8_t>(network),
                         static_cast<uint8_t>(hwFunc >> 8), static_cast<uint8_t>(hwFunc)};
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.push_back(static_cast<uint8_t>(-sum));
  return r;
}

struct Item {
  std::string module, network, hwFunc;
  std::vector<std::pair<std::string, std::string>> files;  // file, module options
};

class SerialBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/serialboot-XXXXXX";
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    g_device = &device_;
    g_status.clear();
    setClock(&clock_);
    router_ = fakeRouter();
  }
  void TearDown() override {
    setClock(nullptr);
    g_device = nullptr;
    fs::remove_all(dir_);
  }

  // A package folder for the stand-in pkgstore: description, and each file
  // of `bytes` bytes.
  std::string package(const std::vector<Item>& items, size_t bytes = 1000) {
    fs::path c = fs::path(dir_) / ("cab" + std::to_string(++packages_));
    fs::create_directories(c);
    std::string xml = "<FIRMWARE_PACKAGE>\n";
    for (const Item& i : items) {
      xml += "<PackageItem HARDWARE_NAME=\"\" MODULE_ID=\"" + i.module + "\" NETWORK_ID=\"" + i.network +
             "\" HARDWARE_FUNC_ID=\"" + i.hwFunc + "\"><PackageInformation NAME=\"fw\" VERSION=\"1.0.0\" " +
             "RELEASE_DATE=\"2026-01-01\">";
      for (const auto& [file, options] : i.files) {
        xml += "<FirmwareFile FILE=\"" + file + "\" MODULE_DLL=\"sbfakemodule.dll\" MODULE_OPTIONS=\"" + options +
               "\" FILE_DLL=\"SbFakeFile.DLL\" FILE_OPTIONS=\"\"/>";
        std::ofstream(c / file, std::ios::binary) << std::string(bytes, 'x');
      }
      xml += "</PackageInformation></PackageItem>\n";
    }
    std::ofstream(c / "PackageInfo.xml") << xml << "</FIRMWARE_PACKAGE>\n";
    return c.string();
  }

  SerialBootPlugin::Options options() { return {"fake_pkgstore.so", {"sbfakefile", "sbfakemodule"}}; }

  void start(SerialBootPlugin& p, const std::string& pkg) {
    ASSERT_EQ(p.InitInterfaceWith(recordStatus, &router_), 0);
    FwdlFileInfo info{};
    ASSERT_EQ(p.LoadFirmwareFile(pkg.c_str(), 1, &info), 0);
    EXPECT_EQ(info.Crc, -1);
    uint32_t id = 1;
    ASSERT_EQ(p.SetPath(&id), 0);
    ASSERT_EQ(p.PrepareFirmwareDownload(), 0);
  }

  // Runs as the host does, stepMs apart, until the end; the results.
  std::vector<int32_t> run(SerialBootPlugin& p, int limit = 200000, uint64_t stepMs = 1) {
    std::vector<int32_t> results;
    for (int i = 0; i < limit; ++i) {
      int32_t r = p.RunFirmwareDownload();
      if (results.empty() || results.back() != r) results.push_back(r);
      if (r < 0 || r >= 100) break;
      clock_.advance(stepMs);
    }
    return results;
  }
  bool statusShown(const std::string& text) const {
    return std::find(g_status.begin(), g_status.end(), text) != g_status.end();
  }

  std::string dir_;
  int packages_ = 0;
  Device device_;
  FakeClock clock_{1000000};
  RouterApi router_;
  ui::ScriptedBackend ui_;
};

std::vector<Item> loaderAndTarget(const std::string& targetOptions = "") {
  return {{"0x0101", "0x0003", "0x0001", {{"loader.hex", ""}}},
          {"0x0701", "0x0005", "0x0001", {{"app1.hex", targetOptions}, {"app2.hex", ""}}}};
}

}  // namespace

TEST_F(SerialBootTest, VrxComPortDownloadsLoaderThenTarget) {
  device_.idReplies = {ids(0x701, 5, 1)};
  ui_.expectBox("Success", "Firmware downloaded.", ui::Answer::Ok);
  VrxComPort p(options());
  start(p, package(loaderAndTarget()));
  std::vector<int32_t> r = run(p);
  ASSERT_EQ(r.back(), 100);
  EXPECT_TRUE(ui_.unexpected().empty());
  EXPECT_EQ(device_.openedBaud, kSerialBaud);
  EXPECT_EQ(device_.starts, 3);
  EXPECT_TRUE(statusShown("Opening COM port"));
  EXPECT_TRUE(statusShown("Waiting for Velmor Brevox to be booted..."));
  EXPECT_TRUE(statusShown("1.2 build 3"));
  EXPECT_TRUE(statusShown("ModuleType 0x701, NetworkType 0x5, HwFuncId 0x1"));
  EXPECT_TRUE(statusShown("InitialiseVRXCOMPORT: 0x0003 0x0001 115200"));  // loader file
  EXPECT_TRUE(statusShown("InitialiseVRXCOMPORT:  115200"));               // target files: no loader text
  EXPECT_TRUE(statusShown("Downloading fw 1.0.0"));
  // Per file: 7 before the first step, up to 99 at 1000 of 1000 bytes.
  EXPECT_EQ(std::count(r.begin(), r.end(), 7), 3);
  EXPECT_EQ(std::count(r.begin(), r.end(), 99), 3);
  EXPECT_EQ(device_.destroyed, 1);
  EXPECT_EQ(p.path(), nullptr);

  // The path is gone: a second Start without a new selection fails at once.
  ui_.expectBox("Error", "Failed to download firmware", ui::Answer::Ok);
  ASSERT_EQ(p.PrepareFirmwareDownload(), 0);
  EXPECT_EQ(p.RunFirmwareDownload(), -1);
  p.CloseInterface(nullptr);
}

TEST_F(SerialBootTest, RunningBootCodeAnswersTheFirstIdentifyByte) {
  device_.running = true;
  device_.idReplies = {ids(0x701, 5, 1)};
  ui_.expectBox(ui::Answer::Ok);
  VrxComPort p(options());
  start(p, package(loaderAndTarget()));
  std::vector<int32_t> r = run(p);
  ASSERT_EQ(r.back(), 100);
  EXPECT_EQ(device_.starts, 0);
  EXPECT_EQ(std::vector<int32_t>(r.begin(), r.begin() + 3), (std::vector<int32_t>{1, 5, 6}));
}

TEST_F(SerialBootTest, VrxComPortReplyTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> version;
    std::vector<uint8_t> idReply;
    std::vector<uint8_t> extra;
    bool ok;
  } cases[] = {
      {"valid replies", {1, 2, 3, 0xFA}, ids(0x701, 5, 1), {}, true},
      {"bad version check byte", {1, 2, 3, 0xFB}, ids(0x701, 5, 1), {}, false},
      {"bad id check byte", {1, 2, 3, 0xFA}, {7, 1, 0, 5, 0, 1, 0xF3}, {}, false},
      {"eight bytes at the id step", {1, 2, 3, 0xFA}, ids(0x701, 5, 1), {0x00}, false},
      {"six bytes wait, then time out", {1, 2, 3, 0xFA}, {7, 1, 0, 5, 0, 1}, {}, false},
      {"no fitting target", {1, 2, 3, 0xFA}, ids(0x702, 5, 1), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device_ = Device{};
    device_.version = c.version;
    device_.idReplies = {c.idReply};
    device_.extra = c.extra;
    ui_.expectBox(ui::Answer::Ok);
    VrxComPort p(options());
    start(p, package(loaderAndTarget()));
    EXPECT_EQ(run(p).back(), c.ok ? 100 : -1);
    EXPECT_EQ(ui_.boxes().back().text, c.ok ? "Firmware downloaded." : "Failed to download firmware");
    EXPECT_EQ(device_.destroyed, 1);
  }
  EXPECT_TRUE(ui_.unexpected().empty());
}

TEST_F(SerialBootTest, WaitLimits) {
  struct Case {
    const char* what;
    int startsToBoot;
    bool silentAfterBoot;
    uint64_t atLeastMs;
  } cases[] = {
      {"boot code never answers START_FW_DL", 1 << 30, false, kBootWaitLimitMs},
      {"no module ids after the boot version", 3, true, kReplyLimitMs},
  };
  for (bool modbus : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (modbus ? " (vrxmodbus)" : " (vrxcomport)"));
      device_ = Device{};
      device_.startsToBoot = c.startsToBoot;
      device_.silentAfterBoot = c.silentAfterBoot;
      device_.idReplies = {ids(0x701, 5, 1)};
      g_status.clear();
      ui_.expectBox("Error", "Failed to download firmware", ui::Answer::Ok);
      std::unique_ptr<SerialBootPlugin> p;
      if (modbus) p = std::make_unique<VrxModbus>(options());
      else p = std::make_unique<VrxComPort>(options());
      start(*p, package(loaderAndTarget()));
      uint64_t t0 = clock_.nowMs();
      EXPECT_EQ(run(*p, 2000000).back(), -1);
      EXPECT_GE(clock_.nowMs() - t0, c.atLeastMs);
      EXPECT_LT(clock_.nowMs() - t0, c.atLeastMs + 2000);
      EXPECT_TRUE(statusShown("No answer from the device"));
    }
  }
}

TEST_F(SerialBootTest, BaudRateDialogChangesTheSettingButNotTheLine) {
  VrxComPort p(options());
  ASSERT_EQ(p.InitInterfaceWith(recordStatus, &router_), 0);
  ui_.expectDialog([](ui::DialogLogic& logic) {
    auto& form = dynamic_cast<TBaudForm&>(logic);
    EXPECT_EQ(form.Caption, "Select Baudrate");
    EXPECT_EQ(form.Items, (std::vector<std::string>{"57600", "115200", "500000"}));
    EXPECT_EQ(form.ItemIndex, 1);  // the current 115200
    form.SelectItem(2);
    return TBaudForm::mrOk;
  });
  uint32_t id = 1;
  ASSERT_EQ(p.ChangePath(&id), 0);
  FwdlSettings s{};
  ASSERT_EQ(p.UpdateSettings(&id, &s), 0);
  EXPECT_STREQ(s.ExtLabel1, "Baudrate:");
  EXPECT_STREQ(s.ExtValue1, "500000");
  EXPECT_EQ(s.SupportedModes, FWDL_SUPPORTS_FIRMWARE);

  // Closing by the close box changes nothing.
  ui_.expectDialog([](ui::DialogLogic& logic) {
    dynamic_cast<TBaudForm&>(logic).SelectItem(0);
    return TBaudForm::mrCancel;
  });
  ASSERT_EQ(p.ChangePath(&id), 0);
  EXPECT_EQ(p.baudRate(), 500000);
  EXPECT_EQ(device_.destroyed, 1);  // the path held before was destroyed first

  device_.idReplies = {ids(0x701, 5, 1)};
  ui_.expectBox(ui::Answer::Ok);
  FwdlFileInfo info{};
  ASSERT_EQ(p.LoadFirmwareFile(package(loaderAndTarget()).c_str(), 1, &info), 0);
  ASSERT_EQ(p.PrepareFirmwareDownload(), 0);
  EXPECT_EQ(run(p).back(), 100);
  EXPECT_EQ(device_.openedBaud, kSerialBaud);
  EXPECT_TRUE(statusShown("InitialiseVRXCOMPORT: 0x0003 0x0001 500000"));
}

TEST_F(SerialBootTest, HandlerFailures) {
  device_.running = true;
  struct Case {
    const char* what;
    std::string options;
    std::string box;
  } cases[] = {
      {"module handler step fails", "FAIL", ""},
  };
  for (const auto& c : cases) {
    device_.idReplies = {ids(0x701, 5, 1)};
    ui_.expectBox("Error", "Failed to download firmware", ui::Answer::Ok);
    VrxComPort p(options());
    start(p, package(loaderAndTarget(c.options)));
    EXPECT_EQ(run(p).back(), -1) << c.what;
    EXPECT_TRUE(statusShown("module handler: refused"));
  }
  // A handler the toolset does not ship is never loaded.
  device_ = Device{};
  device_.running = true;
  device_.idReplies = {ids(0x701, 5, 1)};
  ui_.expectBox("Error", "Download failed, failed to load file handler dll", ui::Answer::Ok);
  ui_.expectBox("Error", "Failed to download firmware", ui::Answer::Ok);
  VrxComPort p({"fake_pkgstore.so", {"hexparse", "sbfakemodule"}});
  start(p, package(loaderAndTarget()));
  EXPECT_EQ(run(p).back(), -1);
  EXPECT_TRUE(ui_.unexpected().empty());
}

TEST_F(SerialBootTest, VrxModbusTwoStageRun) {
  // First ids 0x0701/5/1; the loader item is (0x0701, 0, 0); the loader then
  // reports 0x0801/5/1.
  std::vector<Item> items{
      {"0x0701", "0", "0", {{"loader.hex", "GO_TO_RAMLOADER WAIT_FOR_AA"}}},
      {"0x0801", "0x0005", "0x0001", {{"stage2.hex", "BRAND=0x1234"}}},
      {"0x0701", "0x0005", "0x0001", {{"app.hex", ""}}},
  };
  device_.idReplies = {ids(0x701, 5, 1), ids(0x801, 5, 1)};
  device_.readyAfterFile = {0xAA};
  ui_.expectBox("Success", "Firmware downloaded.", ui::Answer::Ok);
  VrxModbus p(options());
  g_plugin = &p;
  start(p, package(items));
  std::vector<int32_t> r = run(p);
  g_plugin = nullptr;
  ASSERT_EQ(r.back(), 100);
  EXPECT_TRUE(statusShown("Waiting for VRX to be booted..."));
  EXPECT_EQ(std::count(r.begin(), r.end(), 15), 3);
  EXPECT_EQ(std::count(r.begin(), r.end(), 99), 3);
  // After the loader: ready byte awaited (14) before the RAM-loader frame (5).
  auto f14 = std::find(r.begin(), r.end(), 14), f5 = std::find(r.begin(), r.end(), 5);
  ASSERT_NE(f14, r.end());
  ASSERT_NE(f5, r.end());
  EXPECT_LT(f14, f5);
  EXPECT_TRUE(device_.wrote({0x05, 0x00, 0x00, 0xFB}));
  EXPECT_TRUE(device_.wrote({0x09, 0x04, 0x00, 0x04, 0xEF}));
  EXPECT_EQ(device_.idIndex, 2u);
}

namespace {

std::vector<Item> ramLoaderItems(const std::string& loaderOptions) {
  return {{"0x0701", "0", "0", {{"loader.hex", loaderOptions}}},
          {"0x0801", "5", "1", {{"s.hex", ""}}},
          {"0x0701", "5", "1", {{"a.hex", ""}}}};
}

}  // namespace

// The ready byte is awaited for the keyword as a whole word only: the
// boot-loader handler reads it by the same rule and leaves its verdict to
// this check only then.
TEST_F(SerialBootTest, VrxModbusAwaitsTheReadyByteForTheWholeWordOnly) {
  struct Case {
    const char* options;
    bool awaited;
  } cases[] = {
      {"GO_TO_RAMLOADER WAIT_FOR_AA", true},
      {"WAIT_FOR_AA", true},
      {"GO_TO_RAMLOADER NO_WAIT_FOR_AA", false},
      {"GO_TO_RAMLOADER WAIT_FOR_AAA", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    device_ = Device{};
    device_.running = true;
    device_.idReplies = {ids(0x701, 5, 1), ids(0x801, 5, 1)};
    device_.readyAfterFile = {0xAA};
    ui_.expectBox(ui::Answer::Ok);
    VrxModbus p(options());
    g_plugin = &p;
    start(p, package(ramLoaderItems(c.options)));
    const std::vector<int32_t> r = run(p);
    g_plugin = nullptr;
    EXPECT_EQ(r.back(), 100);
    EXPECT_EQ(std::find(r.begin(), r.end(), 14) != r.end(), c.awaited);
  }
}

// On a busy machine the host's steps come late, past a whole reply window.
// Each step reads what waits before it judges a window over, so a reply that
// came in time still counts however late the step that finds it; one that
// never comes still ends the run in the state that waited for it.
TEST_F(SerialBootTest, VrxModbusRepliesHoldWhenTheHostStepsLate) {
  struct Case {
    const char* what;
    uint64_t stepMs;
    bool brandSilent;
    bool readySilent;
    int32_t failsIn;  // 0: the run succeeds
  } cases[] = {
      {"steps a millisecond apart", 1, false, false, 0},
      {"steps 1.5 s apart", 1500, false, false, 0},
      {"steps 1.5 s apart, no ready byte", 1500, false, true, 14},
      {"steps 1.5 s apart, no brand reply", 1500, true, false, 8},
      {"steps a millisecond apart, no ready byte", 1, false, true, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device_ = Device{};
    device_.idReplies = {ids(0x701, 5, 1), ids(0x801, 5, 1)};
    if (!c.readySilent) device_.readyAfterFile = {0xAA};
    if (c.brandSilent) device_.brandReply.clear();
    ui_.expectBox(ui::Answer::Ok);
    VrxModbus p(options());
    g_plugin = &p;
    start(p, package(ramLoaderItems("GO_TO_RAMLOADER BRAND=0x1234 WAIT_FOR_AA")));
    const std::vector<int32_t> r = run(p, 200000, c.stepMs);
    g_plugin = nullptr;
    if (c.failsIn == 0) {
      EXPECT_EQ(r.back(), 100);
      EXPECT_TRUE(device_.wrote({0x09, 0x04, 0x00, 0x04, 0xEF}));
      EXPECT_TRUE(device_.wrote({0x05, 0x00, 0x00, 0xFB}));
      EXPECT_EQ(device_.idIndex, 2u);
    } else {
      EXPECT_EQ(r.back(), -1);
      ASSERT_GE(r.size(), 2u);
      EXPECT_EQ(r[r.size() - 2], c.failsIn);
      EXPECT_TRUE(statusShown("No answer from the device"));
    }
  }
}

TEST_F(SerialBootTest, VrxModbusBrandTable) {
  struct Case {
    const char* options;
    bool ok;
  } cases[] = {{"BRAND=0x1234", true},
               {"BRAND=4660", true},
               {"BRAND=4661", false},
               {"BRAND=0x1234 GO_TO_RAMLOADER", true},
               // Numbers too wide for the brand are for no brand, not for
               // their low bits.
               {"BRAND=0x100001234", false},
               {"BRAND=0x11234", false},
               {"BRAND=4294971956", false},  // 0x100001234
               {"BRAND=0x10000000000001234", false},
               {"BRAND=-60876", false},  // 0x1234 less 2^16
               {"BRAND=x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    device_ = Device{};
    device_.running = true;
    device_.idReplies = {ids(0x701, 5, 1), ids(0x801, 5, 1)};
    g_status.clear();
    std::vector<Item> items{{"0x0701", "0", "0", {{"loader.hex", c.options}}},
                            {"0x0801", "5", "1", {{"s.hex", ""}}},
                            {"0x0701", "5", "1", {{"a.hex", ""}}}};
    ui_.expectBox(ui::Answer::Ok);
    VrxModbus p(options());
    start(p, package(items));
    EXPECT_EQ(run(p).back(), c.ok ? 100 : -1);
    EXPECT_EQ(statusShown("ERROR: Firmware not for this brand."), !c.ok);
  }
}

TEST_F(SerialBootTest, VrxModbusLeavesBytesBeyondAReplyWaiting) {
  device_.running = true;
  device_.idReplies = {ids(0x701, 5, 1)};
  device_.extra = {0x55};
  g_status.clear();
  std::vector<Item> items{{"0x0701", "5", "1", {{"a.hex", ""}}}};  // no (0x0701, 0, 0) item
  ui_.expectBox(ui::Answer::Ok);
  VrxModbus p(options());
  start(p, package(items));
  EXPECT_EQ(run(p).back(), -1);  // fails in state 9, after the ids were shown
  EXPECT_TRUE(statusShown("ModuleType 0x701, NetworkType 0x5, HwFuncId 0x1"));
  EXPECT_EQ(device_.toHost, std::deque<uint8_t>{0x55});
}

// The RAM loader's one-byte answer names no request: a 0x00 that came just
// before its refusal (a second answer to what went before, a line glitch)
// must not pass for its acceptance. It counts once the line has stayed quiet
// for kAcceptanceQuietMs behind the last byte.
TEST_F(SerialBootTest, VrxModbusTakesTheRamLoadersAnswerOnlyWhenNothingFollowsIt) {
  using Behind = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;
  Behind endless;  // a copy every 50 ms for 5 s
  for (uint64_t t = 50; t <= 5000; t += 50) endless.push_back({t, {0x00}});
  Behind stopping;  // the same for 600 ms
  for (uint64_t t = 50; t <= 600; t += 50) stopping.push_back({t, {0x00}});
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;  // at once
    Behind behind;               // ms after the frame, bytes
    bool ok;
  } cases[] = {
      {"accepted", {0x00}, {}, true},
      {"refused", {0x01}, {}, false},
      {"more time asked: the frame has no such answer", {0xFE}, {}, false},
      {"a stray 0x00, the refusal right behind it", {0x00, 0x01}, {}, false},
      {"a stray 0x00, the refusal a few ms later", {0x00}, {{5, {0x01}}}, false},
      {"a stray 0x00, the refusal well inside the window", {0x00}, {{kAcceptanceQuietMs - 5, {0x01}}}, false},
      // The quiet time counts from the last byte, not from the first.
      {"a copy, then the refusal past the first byte's window", {0x00}, {{60, {0x00}}, {150, {0x01}}}, false},
      {"a copy, then more time asked", {0x00}, {{20, {0xFE}}}, false},
      {"a copy of the acceptance behind it", {0x00}, {{3, {0x00}}}, true},
      {"copies for 600 ms, then quiet", {0x00}, stopping, true},
      {"copies without end", {0x00}, endless, false},
      {"the refusal, then a stray 0x00", {0x01, 0x00}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device_ = Device{};
    device_.running = true;
    device_.idReplies = {ids(0x701, 5, 1), ids(0x801, 5, 1)};
    device_.ramLoaderReply = c.reply;
    device_.ramLoaderBehind = c.behind;
    ui_.expectBox(ui::Answer::Ok);
    VrxModbus p(options());
    start(p, package(ramLoaderItems("GO_TO_RAMLOADER")));
    const std::vector<int32_t> r = run(p);
    EXPECT_EQ(r.back(), c.ok ? 100 : -1);
    EXPECT_TRUE(device_.wrote({0x05, 0x00, 0x00, 0xFB}));
    // A refused RAM loader gets no further file: the run ends in state 6.
    if (!c.ok) {
      ASSERT_GE(r.size(), 2u);
      EXPECT_EQ(r[r.size() - 2], 6);
    }
  }
}

// Before the RAM-loader frame and the brand query the plug-in drops what
// waits; a line that never goes quiet is not waited out there.
TEST_F(SerialBootTest, VrxModbusDropsWaitingInputBounded) {
  struct Case {
    const char* options;
    int32_t state;
  } cases[] = {{"GO_TO_RAMLOADER", 5}, {"BRAND=0x1234", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    device_ = Device{};
    device_.running = true;
    device_.idReplies = {ids(0x701, 5, 1), ids(0x801, 5, 1)};
    device_.chatterIn = c.state;
    ui_.expectBox(ui::Answer::Ok);
    VrxModbus p(options());
    g_plugin = &p;
    start(p, package(ramLoaderItems(c.options)));
    const std::vector<int32_t> r = run(p);
    g_plugin = nullptr;
    // The line went on sending: the drop stopped after a bounded number of
    // reads, and the request went out.
    EXPECT_GT(device_.chatterRead, 0u);
    EXPECT_LE(device_.chatterRead, 64u * 1024u);
    EXPECT_NE(std::find(r.begin(), r.end(), c.state + 1), r.end());
  }
}
