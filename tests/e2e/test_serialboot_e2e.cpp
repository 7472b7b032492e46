// Firmware packages from the download tool's window logic to a simulated
// serial boot code, through the real serial-boot plug-ins, pathrouter.so and
// serialpath.so on a pseudo-terminal, with the real pkgstore, hexparse,
// bootstage and ramstage, on the real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hex_writer.h"
#include "main_form.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "registry_setup.h"
#include "sim/bootcode.h"
#include "sim/serial_boot_code.h"
#include "tool_runner.h"
#include "user_settings.h"

namespace {

namespace fs = std::filesystem;
namespace reg = zym::registry;
using zym::sim::BootStage;
using zym::ui::Answer;

constexpr uint32_t kPathId = 41;
constexpr const char* kCom = "COM14";

std::string buildDir() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return b ? b : ".";
}

struct PackageFile {
  std::string name;
  std::string moduleDll;
  std::string options;
  zymtest::HexFile hex;
};
struct PackageItem {
  std::string module, network, hwFunc;
  std::vector<PackageFile> files;
};

class SerialBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    gcab = zymtest::findProgram("gcab");
    if (!gcab) GTEST_SKIP() << "gcab is not installed";
    folder = e2e::freshHives();
    e2e::writePath("Serial", kPathId, std::string("Boot code on ") + kCom, "serialpath.so", {8, 0, 14, 0, 1, 2, 0, 0});
  }

  void useInterface(const std::string& library) {
    const std::string lib = buildDir() + "/lib/" + library;
    auto list = reg::RegKey::open(reg::Hive::LocalMachine, trelvo::kInterfacesKey, reg::Access::Full, true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->writeString("Serial boot", lib), reg::Status::Ok);
    auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
    ASSERT_TRUE(user);
    user->writeString("LastInterface", lib);
    user->writeDWord("PathId", kPathId);
  }

  // A .fwp made by gcab from a description and Intel hex files.
  std::string package(const std::vector<PackageItem>& items) {
    const fs::path src = folder / ("pkg" + std::to_string(++packages));
    fs::create_directories(src);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FIRMWARE_PACKAGE>\n";
    std::vector<std::string> members{"PackageInfo.xml", "hexparse.dll", "bootstage.dll", "ramstage.dll"};
    for (const PackageItem& i : items) {
      xml += "<PackageItem HARDWARE_NAME=\"\" MODULE_ID=\"" + i.module + "\" NETWORK_ID=\"" + i.network +
             "\" HARDWARE_FUNC_ID=\"" + i.hwFunc +
             "\">\n <PackageInformation NAME=\"Firmware\" VERSION=\"1.2.3\" RELEASE_DATE=\"2026-12-01\">\n";
      for (const PackageFile& f : i.files) {
        xml += "  <FirmwareFile FILE=\"" + f.name + "\" MODULE_DLL=\"" + f.moduleDll + "\" MODULE_OPTIONS=\"" +
               f.options + "\" FILE_DLL=\"hexparse.dll\" FILE_OPTIONS=\"\"/>\n";
        EXPECT_TRUE(zymtest::writeText((src / f.name).string(), f.hex.text));
        members.push_back(f.name);
      }
      xml += " </PackageInformation>\n</PackageItem>\n";
    }
    xml += "</FIRMWARE_PACKAGE>\n";
    std::ofstream(src / "PackageInfo.xml") << xml;
    // Placeholders: the handlers that run are the toolset's own.
    for (const char* dll : {"hexparse.dll", "bootstage.dll", "ramstage.dll"}) std::ofstream(src / dll) << "placeholder";
    const std::string fwp = (folder / ("package" + std::to_string(packages) + ".fwp")).string();
    std::vector<std::string> args{"-c", "-z", fwp};
    args.insert(args.end(), members.begin(), members.end());
    const fs::path here = fs::current_path();
    fs::current_path(src);
    const int rc = zymtest::runTool(*gcab, args);
    fs::current_path(here);
    EXPECT_EQ(rc, 0);
    return fwp;
  }

  static zymtest::HexFile hexFile(uint32_t seed, uint32_t bytes) {
    zymtest::HexFileShape shape;
    shape.dataBytes = bytes;
    shape.addressSpan = 0x20000;
    shape.maxRecord = 64;
    return zymtest::randomHexFile(seed, shape);
  }

  // The boot code of a two-stage device: it wakes 300 ms after the
  // identify byte, and its RAM loader reports ids of its own.
  static zym::sim::SerialBootOptions twoStageOptions() {
    zym::sim::SerialBootOptions options;
    options.syncDelay = std::chrono::milliseconds(300);
    options.ramLoaderIds = zym::sim::SerialBootIds{0x0801, 0x0005, 0x0001};
    return options;
  }
  // A failed download ends with the plug-in's box and the tool's warning.
  static void expectDownloadFailed(zym::ui::ScriptedBackend& ui) {
    ui.expectBox("Error", "Failed to download firmware", Answer::Ok);
    ui.expectBox(Answer::Ok);  // the tool's own warning
  }

  struct Run {
    std::vector<int> progress;
    std::vector<std::string> status;
  };
  // Loads the package and presses Start, as the engineer does.
  Run download(const std::string& fwp) {
    Run run;
    trelvo::MainForm form;
    EXPECT_TRUE(form.Create());
    form.setOnChanged([&] {
      if (run.progress.empty() || run.progress.back() != form.state().progressPosition)
        run.progress.push_back(form.state().progressPosition);
      if (!form.state().statusText.empty() &&
          (run.status.empty() || run.status.back() != form.state().statusText))
        run.status.push_back(form.state().statusText);
    });
    form.Startup(trelvo::CommandLine{});
    EXPECT_EQ(form.OpenFile(fwp), 0);
    EXPECT_TRUE(form.state().startEnabled);
    form.StartButtonClick();
    return run;
  }

  static std::map<uint32_t, uint8_t> merged(const std::vector<const PackageFile*>& files) {
    std::map<uint32_t, uint8_t> all;
    // In download order: a later file's byte replaces an earlier one's.
    for (const PackageFile* f : files)
      for (const auto& [address, byte] : f->hex.bytes) all[address] = byte;
    return all;
  }
  // The RAM loader never answers, so a download can end while its last
  // packets still wait in the line for the simulated module: wait until it
  // has taken this many end packets.
  static bool waitForEndPackets(zym::sim::BootCode& code, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      size_t ends = 0;
      for (const auto& f : code.frames())
        if (f.size() == 4 && f[0] == 0x01) ++ends;
      if (ends >= n) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static int count(const std::vector<int>& v, int value) { return static_cast<int>(std::count(v.begin(), v.end(), value)); }
  // 100 came once, at the end (before the window reset it to 0).
  static void expectEndsAt100(const std::vector<int>& v) {
    auto hundred = std::find(v.begin(), v.end(), 100);
    ASSERT_NE(hundred, v.end());
    EXPECT_TRUE(std::all_of(hundred + 1, v.end(), [](int p) { return p == 0; }));
  }

  std::optional<std::string> gcab;
  fs::path folder;
  int packages = 0;
};

TEST_F(SerialBoot, VrxComPortLoaderThenTarget) {
  useInterface("vrxcomport.so");
  const PackageItem loader{"0x0101", "0x0003", "0x0001", {{"loader.hex", "bootstage.dll", "", hexFile(1, 3000)}}};
  const PackageItem target{"0x0701",
                           "0x0005",
                           "0x0001",
                           {{"app1.hex", "ramstage.dll", "", hexFile(2, 5000)},
                            {"app2.hex", "ramstage.dll", "", hexFile(3, 2000)}}};
  const std::string fwp = package({loader, target});

  zym::sim::BootCodePeer peer;
  zym::sim::SerialBootOptions options;
  options.syncDelay = std::chrono::milliseconds(300);
  zym::sim::SerialBootCode serial(peer.code(), options);
  std::string error;
  ASSERT_TRUE(peer.start(kCom, &error)) << error;

  zym::ui::ScriptedBackend ui;
  ui.expectBox("Success", "Firmware downloaded.", Answer::Ok);
  Run run = download(fwp);
  EXPECT_UI_CLEAN(ui);
  std::string trail;
  for (const auto& line : run.status) trail += line + " | ";
  SCOPED_TRACE("status texts: " + trail);

  ASSERT_TRUE(waitForEndPackets(peer.code(), 2));
  EXPECT_EQ(peer.code().memory(BootStage::BootLoader), merged({&loader.files[0]}));
  EXPECT_EQ(peer.code().memory(BootStage::RamLoader), merged({&target.files[0], &target.files[1]}));
  ASSERT_TRUE(peer.code().goCount());
  EXPECT_EQ(*peer.code().goCount(), peer.code().dataPackets(BootStage::BootLoader));
  EXPECT_EQ(peer.code().badFrames(), 0u);
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(count(run.progress, 99), 3);  // each file ends at 99 ...
  EXPECT_GE(count(run.progress, 7), 3);   // ... and starts at 7
  expectEndsAt100(run.progress);
  EXPECT_NE(std::find(run.status.begin(), run.status.end(), "1.2 build 3"), run.status.end());
  peer.stop();
}

TEST_F(SerialBoot, VrxModbusTwoStagesWithKeywordsInOrder) {
  useInterface("vrxmodbus.so");
  const PackageItem loader{"0x0701", "0", "0",
                           {{"loader.hex", "bootstage.dll", "GO_TO_RAMLOADER WAIT_FOR_AA", hexFile(4, 2000)}}};
  const PackageItem stage2{"0x0801", "0x0005", "0x0001",
                           {{"stage2.hex", "ramstage.dll", "BRAND=0x1234", hexFile(5, 1500)}}};
  const PackageItem app{"0x0701", "0x0005", "0x0001", {{"app.hex", "ramstage.dll", "", hexFile(6, 4000)}}};
  const std::string fwp = package({loader, stage2, app});

  zym::sim::BootCodePeer peer;
  zym::sim::SerialBootOptions options = twoStageOptions();
  options.readyAfterDownload = 1;  // the loader's end
  zym::sim::SerialBootCode serial(peer.code(), options);
  std::string error;
  ASSERT_TRUE(peer.start(kCom, &error)) << error;

  zym::ui::ScriptedBackend ui;
  ui.expectBox("Success", "Firmware downloaded.", Answer::Ok);
  Run run = download(fwp);
  EXPECT_UI_CLEAN(ui);
  std::string trail;
  for (const auto& line : run.status) trail += line + " | ";
  SCOPED_TRACE("status texts: " + trail);

  ASSERT_TRUE(waitForEndPackets(peer.code(), 2));
  EXPECT_EQ(peer.code().memory(BootStage::BootLoader), merged({&loader.files[0]}));
  EXPECT_EQ(peer.code().memory(BootStage::RamLoader), merged({&stage2.files[0], &app.files[0]}));
  // After the loader the ready byte came, then the RAM-loader frame; after
  // stage 2 the brand query.
  std::vector<std::string> events = serial.events();
  auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(at("ready"), at("ram-loader"));
  EXPECT_LT(at("ram-loader"), at("brand"));
  EXPECT_EQ(count(run.progress, 99), 3);
  EXPECT_GE(count(run.progress, 15), 3);
  expectEndsAt100(run.progress);
  peer.stop();
}

// A byte that waits on the line when vrxmodbus asks the RAM loader or the
// brand is no answer to it: a stray 0x00 as the RAM loader starts is
// dropped, so a refusal stays a refusal and a good reply is read whole.
TEST_F(SerialBoot, VrxModbusTakesNoWaitingByteForTheRamLoadersOrTheBrandsAnswer) {
  useInterface("vrxmodbus.so");
  const PackageItem stage2{"0x0801", "0x0005", "0x0001",
                           {{"stage2.hex", "ramstage.dll", "BRAND=0x1234", hexFile(10, 600)}}};
  const PackageItem app{"0x0701", "0x0005", "0x0001", {{"app.hex", "ramstage.dll", "", hexFile(11, 600)}}};
  struct Case {
    const char* what;
    const char* loaderOptions;  // the keywords after the loader file
    bool ramLoaderRefuses;
    bool done;
  } cases[] = {
      {"RAM-loader frame", "GO_TO_RAMLOADER WAIT_FOR_AA", false, true},
      {"RAM-loader frame refused", "GO_TO_RAMLOADER WAIT_FOR_AA", true, false},
      // Ready byte, then the brand query, then the RAM-loader frame.
      {"brand query", "GO_TO_RAMLOADER BRAND=0x1234 WAIT_FOR_AA", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackageItem loader{"0x0701", "0", "0", {{"loader.hex", "bootstage.dll", c.loaderOptions, hexFile(9, 600)}}};
    const std::string fwp = package({loader, stage2, app});
    zym::sim::BootCodeOptions loaderFaults;
    loaderFaults.strayAfterGo = 0x00;
    zym::sim::BootCodePeer peer(loaderFaults);
    zym::sim::SerialBootOptions options = twoStageOptions();
    options.readyAfterDownload = 1;  // a while after the loader's GO answer, before the stray byte
    if (c.ramLoaderRefuses) options.ramLoaderAnswer = 1;
    zym::sim::SerialBootCode serial(peer.code(), options);
    std::string error;
    ASSERT_TRUE(peer.start(kCom, &error)) << error;

    zym::ui::ScriptedBackend ui;
    if (c.done) {
      ui.expectBox("Success", "Firmware downloaded.", Answer::Ok);
    } else {
      expectDownloadFailed(ui);
    }
    Run run = download(fwp);
    EXPECT_UI_CLEAN(ui);
    const std::vector<std::string> events = serial.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "ram-loader"), events.end());
    if (c.done) {
      ASSERT_TRUE(waitForEndPackets(peer.code(), 2));
      EXPECT_EQ(peer.code().memory(BootStage::RamLoader), merged({&stage2.files[0], &app.files[0]}));
      expectEndsAt100(run.progress);
    } else {
      // Nothing went to the RAM loader that refused to run.
      EXPECT_TRUE(peer.code().memory(BootStage::RamLoader).empty());
    }
    peer.stop();
  }
}

// The RAM loader's one-byte answer names no request: a copy of the boot
// loader's acceptance, or a stray 0x00, that arrives after the drop before the
// RAM-loader frame comes ahead of the RAM loader's own answer, which is
// judged with it.
TEST_F(SerialBoot, VrxModbusTakesNoEarlier0x00ForTheRamLoadersAnswer) {
  useInterface("vrxmodbus.so");
  const PackageItem stage2{"0x0801", "0x0005", "0x0001", {{"stage2.hex", "ramstage.dll", "", hexFile(13, 600)}}};
  const PackageItem app{"0x0701", "0x0005", "0x0001", {{"app.hex", "ramstage.dll", "", hexFile(14, 600)}}};
  const PackageItem loader{"0x0701", "0", "0", {{"loader.hex", "bootstage.dll", "GO_TO_RAMLOADER", hexFile(12, 600)}}};
  struct Case {
    const char* what;
    bool ramLoaderRefuses;
  } cases[] = {
      {"the RAM loader refuses", true},
      {"the RAM loader accepts", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fwp = package({loader, stage2, app});
    zym::sim::BootCodeOptions loaderFaults;
    // A 0x00 well after the boot loader's acceptance: once the boot-loader
    // download has ended and the RAM-loader frame has gone out.
    loaderFaults.strayAfterGo = 0x00;
    loaderFaults.afterMs = std::chrono::milliseconds(150);
    zym::sim::BootCodePeer peer(loaderFaults);
    zym::sim::SerialBootOptions options = twoStageOptions();
    if (c.ramLoaderRefuses) options.ramLoaderAnswer = 1;
    zym::sim::SerialBootCode serial(peer.code(), options);
    std::string error;
    ASSERT_TRUE(peer.start(kCom, &error)) << error;

    zym::ui::ScriptedBackend ui;
    if (c.ramLoaderRefuses) {
      expectDownloadFailed(ui);
    } else {
      ui.expectBox("Success", "Firmware downloaded.", Answer::Ok);
    }
    Run run = download(fwp);
    EXPECT_UI_CLEAN(ui);
    const std::vector<std::string> events = serial.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "ram-loader"), events.end());
    if (c.ramLoaderRefuses) {
      EXPECT_TRUE(peer.code().memory(BootStage::RamLoader).empty());
    } else {
      ASSERT_TRUE(waitForEndPackets(peer.code(), 2));
      EXPECT_EQ(peer.code().memory(BootStage::RamLoader), merged({&stage2.files[0], &app.files[0]}));
      expectEndsAt100(run.progress);
    }
    peer.stop();
  }
}

// When the package has vrxmodbus wait for the started RAM loader's ready
// byte, the boot-loader handler takes its GO_TO_RAMLOADER acceptance at once
// (the RAM loader may report right behind it) and the ready-byte check judges
// what follows: a copy of the last data answer, or a stray 0x00, ahead of the
// boot loader's refusal fails there instead of passing as the acceptance.
TEST_F(SerialBoot, VrxModbusRefusedGoBehindAnEarlier0x00FailsAtTheReadyByte) {
  useInterface("vrxmodbus.so");
  const zymtest::HexFile loaderFile = hexFile(15, 600);
  const PackageItem loader{"0x0701", "0", "0", {{"loader.hex", "bootstage.dll", "GO_TO_RAMLOADER WAIT_FOR_AA", loaderFile}}};
  const PackageItem stage2{"0x0801", "0x0005", "0x0001", {{"stage2.hex", "ramstage.dll", "", hexFile(16, 600)}}};
  const PackageItem app{"0x0701", "0x0005", "0x0001", {{"app.hex", "ramstage.dll", "", hexFile(17, 600)}}};
  const std::string fwp = package({loader, stage2, app});
  struct Case {
    const char* what;
    std::function<void(zym::sim::BootCodeOptions&)> fault;
  } cases[] = {
      {"the last data answer sent twice", [&](zym::sim::BootCodeOptions& o) { o.duplicateAt = loaderFile.records; }},
      {"a stray 0x00 after the last data answer", [&](zym::sim::BootCodeOptions& o) { o.strayAfter = loaderFile.records; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zym::sim::BootCodeOptions loaderFaults;
    c.fault(loaderFaults);
    loaderFaults.afterMs = std::chrono::milliseconds(10);  // after the drop before GO_TO_RAMLOADER
    loaderFaults.nakGo = true;
    zym::sim::BootCodePeer peer(loaderFaults);
    zym::sim::SerialBootOptions options = twoStageOptions();
    options.readyAfterDownload = 1;
    zym::sim::SerialBootCode serial(peer.code(), options);
    std::string error;
    ASSERT_TRUE(peer.start(kCom, &error)) << error;

    zym::ui::ScriptedBackend ui;
    expectDownloadFailed(ui);
    download(fwp);
    EXPECT_UI_CLEAN(ui);
    EXPECT_TRUE(peer.code().memory(BootStage::RamLoader).empty());
    const std::vector<std::string> events = serial.events();
    EXPECT_EQ(std::find(events.begin(), events.end(), "ram-loader"), events.end());
    peer.stop();
  }
}

TEST_F(SerialBoot, FailuresEndWithTheBoxAndTheLineFree) {
  struct Case {
    const char* what;
    const char* plugin;
    std::function<void(zym::sim::SerialBootOptions&)> fault;
  } cases[] = {
      {"silence after the boot version", "vrxcomport.so", [](zym::sim::SerialBootOptions& o) { o.silentIds = true; }},
      {"silence after the boot version", "vrxmodbus.so", [](zym::sim::SerialBootOptions& o) { o.silentIds = true; }},
      {"bad check byte of the module ids", "vrxmodbus.so", [](zym::sim::SerialBootOptions& o) { o.badIdCheck = true; }},
      {"wrong module", "vrxcomport.so", [](zym::sim::SerialBootOptions& o) { o.ids.moduleType = 0x0999; }},
  };
  const PackageItem loader{"0x0101", "0x0003", "0x0001", {{"loader.hex", "bootstage.dll", "", hexFile(7, 500)}}};
  const PackageItem modbusLoader{"0x0701", "0", "0", {{"loader.hex", "bootstage.dll", "", hexFile(7, 500)}}};
  const PackageItem target{"0x0701", "0x0005", "0x0001", {{"app.hex", "ramstage.dll", "", hexFile(8, 500)}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    useInterface(c.plugin);
    const std::string fwp = package({std::string(c.plugin) == "vrxmodbus.so" ? modbusLoader : loader, target});
    zym::sim::BootCodePeer peer;
    zym::sim::SerialBootOptions options;
    c.fault(options);
    zym::sim::SerialBootCode serial(peer.code(), options);
    std::string error;
    ASSERT_TRUE(peer.start(kCom, &error)) << error;
    zym::ui::ScriptedBackend ui;
    expectDownloadFailed(ui);
    download(fwp);
    EXPECT_UI_CLEAN(ui);
    EXPECT_TRUE(peer.code().memory(BootStage::BootLoader).empty());
    peer.stop();
    // The path was destroyed: the port is free for the next peer.
  }
}

}  // namespace
