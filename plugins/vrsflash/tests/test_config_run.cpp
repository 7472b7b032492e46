// The configuration download against a fake VRS_ layer: pacing of the
// progress, the order of the commands, and every way a command can fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config_route.h"
#include "fake_module_access.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "plugin.h"

namespace vrsflash::test {
namespace {

using zym::ui::Answer;

// Drives whole configuration downloads: a generated command file is written to disk, loaded and
// prepared, then the run is stepped until it returns a negative value or at least 100. The tests
// compare the returned progress values, the scripted message boxes and the mails logged by the
// fake module layer. The plug-in keeps its state module-wide, so the fixture attaches a fresh fake
// before each test and closes the interface afterwards. Failures are injected through the fake's
// policy hooks, and each expected box is scripted before the step that raises it.
std::string writeFile(const std::string& name, const std::string& text) {
  // The test's own folder (beside its registry hives), not the shared temp folder.
  const auto dir = std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::CurrentUser)).parent_path() / "files";
  std::filesystem::create_directories(dir);
  const auto path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string hexBytes(const std::vector<uint8_t>& b) {
  std::string t;
  // Two digits, a space and the terminating zero fill these four bytes exactly.
  char x[4];
  for (uint8_t v : b) {
    std::snprintf(x, sizeof x, "%02X ", v);
    t += x;
  }
  return t;
}

// count commands; command i carries MsgId i, Command 0x20, DataSize
// dataSize (as written) and i % 5 data bytes.
std::string datFile(int count, uint16_t dataSize = 0) {
  std::string text = "# generated\n";
  for (int i = 0; i < count; ++i) {
    // The header is sixteen 16-bit words, high byte first: command 258 gets 01 02 as its MsgId.
    std::vector<uint8_t> h(32, 0);
    h[0] = static_cast<uint8_t>(i >> 8), h[1] = static_cast<uint8_t>(i);
    h[2] = 0x40, h[3] = 0x02;  // MsgInfo
    h[5] = 0x20;               // Command
    // A nonzero dataSize changes only the size the header declares. With 300, command 2 declares
    // 300 bytes but still carries two.
    const uint16_t size = dataSize ? dataSize : static_cast<uint16_t>(i % 5);
    h[6] = static_cast<uint8_t>(size >> 8), h[7] = static_cast<uint8_t>(size);
    text += "Command " + std::to_string(i) + "\n" + hexBytes(h) + ";\n";
    std::vector<uint8_t> data(static_cast<size_t>(i % 5));
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i + k);
    // A command without data still writes its second semicolon, so each command has a header block
    // and a data block.
    text += data.empty() ? ";\n" : hexBytes(data) + ";\n";
  }
  return text;
}

class ConfigRun : public ::testing::Test {
 protected:
  void SetUp() override {
    zym::setClock(&clock);
    auto fake = std::make_unique<FakeModuleAccess>();
    // The raw pointer is taken before the move, since ownership passes to the plug-in; the tests
    // use it to set policy and read the log.
    vrs = fake.get();
    AttachModuleAccess(std::move(fake), nullptr);
    FwdlSettings s{};
    s.ProgramMode = FWDL_MODE_CONFIGURATION;
    s.EraseDelay = 1000;
    ASSERT_EQ(UpdateSettings(nullptr, &s), 0);
  }
  void TearDown() override {
    FwdlFileInfo info{};
    CloseInterface(&info);
    // The mode lives in the module-wide state and would otherwise carry over into later tests.
    state().programMode = 0;
    // The installed clock is a member of this fixture, so it is taken out before that member is
    // destroyed.
    zym::setClock(nullptr);
  }
  void prepare(const std::string& text) {
    FwdlFileInfo info{};
    const std::string path = writeFile("config.dat", text);
    ASSERT_EQ(LoadFirmwareFile(path.c_str(), 1, &info), 0);
    uint32_t id = 3;
    ASSERT_EQ(SetPath(&id), 0);
    ASSERT_EQ(PrepareFirmwareDownload(), 0);
  }
  std::vector<int32_t> runAll() {
    std::vector<int32_t> out;
    // The bound only stops a run that never ends; the longest one here, 1024 commands, takes 1026
    // steps. The final value is kept in the result.
    for (int i = 0; i < 5000; ++i) {
      out.push_back(RunFirmwareDownload());
      if (out.back() < 0 || out.back() >= 100) break;
    }
    return out;
  }

  zym::FakeClock clock{1000};
  zym::ui::ScriptedBackend ui;
  FakeModuleAccess* vrs = nullptr;
};

TEST_F(ConfigRun, EveryCommandInOrderAndTheProgressNeverFullEarly) {
  for (int count : {1, 99, 199, 250, 1024}) {
    SCOPED_TRACE(count);
    vrs->log.clear();
    prepare(datFile(count));
    ui.expectBox("Transfer OK", "Configuration download done", Answer::Ok);
    const auto results = runAll();
    EXPECT_UI_CLEAN(ui);
    // One step for reset and identification, one per command, one for the
    // final message.
    ASSERT_EQ(results.size(), static_cast<size_t>(count) + 2);
    EXPECT_EQ(results.front(), 1);
    EXPECT_EQ(results.back(), 100);
    EXPECT_EQ(results[results.size() - 2], 99);
    // With 199 commands two make a percent, so the 198th would give 1 + 198 / 2 = 100 and is held
    // at 98. With 1024 commands eleven make a percent, and the bar reaches only 94 before the last
    // command takes it to 99.
    const int perPercent = count / 100 + 1;
    for (int i = 0; i + 1 < count; ++i) {
      // After command i (from 0) the bar stands at 1 + (i + 1) / perPercent,
      // but never above 98 while commands remain.
      const int expected = std::min(1 + (i + 1) / perPercent, 98);
      ASSERT_EQ(results[static_cast<size_t>(i) + 1], expected) << "after command " << i;
    }
    ASSERT_EQ(vrs->log.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const Mail& m = vrs->log[static_cast<size_t>(i)].mail;
      ASSERT_EQ(m.Header.MsgId, i);
      ASSERT_EQ(m.Header.MsgInfo, 0x4002);
      ASSERT_EQ(m.Header.DataSize, i % 5);
      for (int k = 0; k < i % 5; ++k) ASSERT_EQ(m.Data[k], static_cast<uint8_t>(i + k));
      ASSERT_EQ(m.Data[i % 5], 0) << "bytes beyond the command's data are zero";
    }
    // Reset in the preparation and again in the first run step.
    EXPECT_EQ(vrs->resets.size(), 2u);
    // The fake serves all counts, so its resets are cleared for the next round's check of two.
    vrs->resets.clear();
  }
}

TEST_F(ConfigRun, DataSizeTravelsAsTheFileSays) {
  prepare(datFile(3, 300));
  ui.expectBox("Transfer OK", "Configuration download done", Answer::Ok);
  runAll();
  ASSERT_EQ(vrs->log.size(), 3u);
  for (const auto& l : vrs->log) EXPECT_EQ(l.mail.Header.DataSize, 300);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(ConfigRun, RefusalsAndTransferErrorsEndTheRun) {
  // A nonzero replyInfo replaces the MsgInfo of the third reply; text is the box that must follow.
  struct Case {
    const char* name;
    uint16_t replyInfo;  // 0: no refusal
    bool sendFails, receiveFails;
    const char* text;
  } const cases[] = {
      {"bit 15", 0x8002, false, false, "Mailbox error. \nCommand: 0x0020\nMessage:  0x8002"},
      {"bit 14", 0x4002, false, false, "Mailbox error. \nCommand: 0x0020\nMessage:  0x4002"},
      {"bits 8 to 11", 0x0F01, false, false, "Mailbox error. \nCommand: 0x0020\nMessage:  0x0F01"},
      {"send", 0, true, false, "Transfer error while sending mailbox"},
      {"receive", 0, false, true, "Transfer error while receiving mailbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vrs->log.clear();
    // Hooks stay set in the fake, so the previous case's must go, also because its reply lambda
    // refers to that case's c.
    vrs->reply = nullptr;
    vrs->sendResult = nullptr;
    vrs->receiveResult = nullptr;
    // The third command fails.
    if (c.replyInfo)
      vrs->reply = [&](const Mail& r) {
        Mail m = FakeModuleAccess::defaultReply(r);
        if (r.Header.MsgId == 2) m.Header.MsgInfo = c.replyInfo;
        return m;
      };
    // Each lambda counts its own calls because the index the fake passes keeps growing across
    // cases. The third call belongs to the third command only because preparation and the first
    // run step send no mail while the hardware reset succeeds.
    if (c.sendFails) vrs->sendResult = [k = 0](size_t) mutable { return k++ == 2 ? 8 : 0; };
    if (c.receiveFails) vrs->receiveResult = [k = 0](size_t) mutable { return k++ == 2 ? 0x1001 : 0; };
    prepare(datFile(5));
    ui.expectBox("Error", c.text, Answer::Ok);
    const uint64_t before = clock.nowMs();
    const auto results = runAll();
    // The first step gives 1, two commands add a percent each (5 / 100 + 1 = 1 command per
    // percent), and the third fails.
    EXPECT_EQ(results, (std::vector<int32_t>{1, 2, 3, -1}));
    EXPECT_GE(clock.nowMs() - before, 1000u) << "the message comes a second after the failure";
    // A failed run stays failed: another step returns -1 again, with a different message.
    ui.expectBox("Error", "Unable to download Configuration.", Answer::Ok);
    EXPECT_EQ(RunFirmwareDownload(), -1);
    EXPECT_UI_CLEAN(ui);
  }
  // A reply of 0x0F04 refuses nothing here: bits 8 to 11 are not all set.
  vrs->reply = [](const Mail& r) {
    Mail m = FakeModuleAccess::defaultReply(r);
    m.Header.MsgInfo = 0x0E04;
    return m;
  };
  prepare(datFile(2));
  ui.expectBox("Transfer OK", "Configuration download done", Answer::Ok);
  EXPECT_EQ(runAll().back(), 100);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(ConfigRun, ResetOrIdentificationFailing) {
  prepare(datFile(2));
  // Set only after prepare, because the preparation resets the module too and would already fail
  // there.
  vrs->resetResult = 1;
  vrs->sendResult = [](size_t) { return 1; };  // and the software reset fails too
  ui.expectBox("Error", "Unable to reset Velmor!", Answer::Ok);
  EXPECT_EQ(RunFirmwareDownload(), -1);
  EXPECT_UI_CLEAN(ui);
  vrs->resetResult = 0;
  vrs->sendResult = nullptr;
  prepare(datFile(2));
  vrs->info.ModuleType = 0x0999;
  ui.expectBox("Error", "Unable to detect module!", Answer::Ok);
  EXPECT_EQ(RunFirmwareDownload(), -1);
  // No command went out in either half: the refused sends return before the fake logs them, and
  // the unknown module type ends the run in its first step.
  EXPECT_TRUE(vrs->log.empty());
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
}  // namespace vrsflash::test
