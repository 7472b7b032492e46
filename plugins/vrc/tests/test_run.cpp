// The run against a fake protocol library: detection, the password test,
// the download request and the boxes of every ending.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "firmware_files.h"
#include "path_form.h"
#include "platform/registry.h"
#include "platform/clock.h"
#include "platform/ui_testing.h"
#include "plugin.h"

namespace {

using zym::ui::Answer;

// What the fake library answers; each request's outcome is returned by
// CommandResponse after one busy answer.
struct Fake {
  std::deque<int16_t> pollStarts;   // PollRequest results (0 when empty)
  std::deque<int16_t> pollAnswers;  // outcome of each accepted poll (0 when empty)
  // For each request, Start is what the call itself returns, where anything but 0 refuses it, and
  // Answer is what CommandResponse reports later.
  int16_t infoStart = 0, infoAnswer = 0;
  std::vector<uint8_t> info = std::vector<uint8_t>(32, 0);
  int16_t passwordStart = 0, passwordAnswer = 0;
  std::vector<uint8_t> passwordReply{0, 0};
  int16_t downloadStart = 0, downloadAnswer = 0;
  // Now answering.
  int16_t outcome = 0;
  // Kept here because fResponse hands out a pointer into it, which holds until the next accepted
  // request replaces the bytes.
  std::vector<uint8_t> reply;
  bool busyOnce = false;
  // Requests and port calls in order; CommandResponse is not logged, so the number of waits does
  // not matter to the expectations.
  std::vector<std::string> calls;
  std::string password;
};
// Global because the library's entry points are plain function pointers with no context argument.
Fake fake;

// Only an accepted request sets up an answer; a refused one leaves outcome and reply as they were.
int16_t begin(int16_t started, int16_t outcome, std::vector<uint8_t> reply = {}) {
  if (started == 0) {
    fake.outcome = outcome;
    fake.reply = std::move(reply);
    fake.busyOnce = true;
  }
  return started;
}
void ZYM_CALL fInit(int, int) { fake.calls.push_back("Init"); }
void ZYM_CALL fClose() { fake.calls.push_back("Close"); }
uint8_t ZYM_CALL fOpen(const char* name) {
  fake.calls.push_back(std::string("Open ") + name);
  return 1;
}
uint8_t ZYM_CALL fClosePort() {
  fake.calls.push_back("ClosePort");
  return 1;
}
int16_t ZYM_CALL fFirmware(const char* path) {
  fake.calls.push_back(std::string("Firmware ") + path);
  return begin(fake.downloadStart, fake.downloadAnswer);
}
// Shares its outcome with fFirmware, so only the logged name tells which request the plug-in
// chose.
int16_t ZYM_CALL fFirmwareVrs(const char* path) {
  fake.calls.push_back(std::string("FirmwareVrs ") + path);
  return begin(fake.downloadStart, fake.downloadAnswer);
}
int16_t ZYM_CALL fInformation() {
  fake.calls.push_back("Information");
  return begin(fake.infoStart, fake.infoAnswer, fake.info);
}
int16_t ZYM_CALL fReset() {
  fake.calls.push_back("Reset");
  return 0;
}
int16_t ZYM_CALL fPoll() {
  fake.calls.push_back("Poll");
  int16_t started = 0;
  // A refused poll uses up an entry of pollStarts but none of pollAnswers. With both queues empty
  // a poll is accepted and answered with 0, so detection succeeds by default.
  if (!fake.pollStarts.empty()) {
    started = fake.pollStarts.front();
    fake.pollStarts.pop_front();
  }
  if (started != 0) return started;
  int16_t answer = 0;
  if (!fake.pollAnswers.empty()) {
    answer = fake.pollAnswers.front();
    fake.pollAnswers.pop_front();
  }
  return begin(0, answer, {0});
}
int16_t ZYM_CALL fResponse(uint8_t* length, uint8_t** data) {
  // The busy answer leaves length and data unset, so a caller may read them only after another
  // result.
  if (fake.busyOnce) {
    fake.busyOnce = false;
    return 1;
  }
  *length = static_cast<uint8_t>(fake.reply.size());
  *data = fake.reply.empty() ? nullptr : fake.reply.data();
  return fake.outcome;
}
int16_t ZYM_CALL fPassword(int, const char* password) {
  fake.calls.push_back("Password");
  fake.password = password;
  return begin(fake.passwordStart, fake.passwordAnswer, fake.passwordReply);
}

// SetFlashEraseTimer stays null, so the runs here also cover a library without the optional entry.
vrc::VrcwireApi fakeApi() {
  vrc::VrcwireApi a;
  a.Init = fInit;
  a.Close = fClose;
  a.OpenComPort = fOpen;
  a.CloseComPort = fClosePort;
  a.FirmwareDownloadRequest = fFirmware;
  a.FirmwareDownloadToVRSRequest = fFirmwareVrs;
  a.MonReadInformationRequest = fInformation;
  a.CtlResetRequest = fReset;
  a.PollRequest = fPoll;
  a.CommandResponse = fResponse;
  a.PasswordCfgRequest = fPassword;
  return a;
}

// Records the sleeps of one-second pauses; every sleep advances at once.
class PauseClock : public zym::FakeClock {
 public:
  void sleepMs(uint32_t ms) override {
    // Sleeps of other lengths advance the clock without being counted, which keeps short waits
    // apart from the pauses.
    if (ms == 1000) ++seconds;
    FakeClock::sleepMs(ms);
  }
  int seconds = 0;
};

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = Fake{};
    // The reset comes first, since it would undo the binding made by AttachVrcwire.
    vrc::ResetState();
    vrc::AttachVrcwire(fakeApi());
    zym::setClock(&clock);
    zym::ui::installBackend(&ui);
    file = vrcwire_test::writeFile("run.s19", vrcwire_test::firmwareText("", 0x4400, vrcwire_test::pattern(20480), 0x6000));
  }
  void TearDown() override {
    zym::ui::installBackend(nullptr);
    // The clock is a member of this fixture, so the global pointer to it must be cleared before
    // the fixture goes away.
    zym::setClock(nullptr);
    EXPECT_UI_CLEAN(ui);
  }
  // Loads a file for the target (header record given or none).
  void loadFor(const char* target, const std::string& header = "") {
    vrc::state().TargetName = target;
    // 20480 bytes from the window base 0x4400 are exactly the 20 Kbytes named in the success box.
    file = vrcwire_test::writeFile("run.s19", vrcwire_test::firmwareText(header, 0x4400, vrcwire_test::pattern(20480), 0x6000));
    FwdlFileInfo info{};
    ASSERT_EQ(vrc::LoadFirmwareFile(file.c_str(), 1, &info), 0);
  }
  // Runs steps until the result leaves 0; the results seen.
  std::vector<int32_t> runAll() {
    // Puts the run back to its beginning, which lets one test run several cases in a row.
    vrc::PrepareFirmwareDownload();
    std::vector<int32_t> results;
    // A successful run takes five steps; the bound of ten keeps a run that never ends from hanging
    // the test.
    for (int i = 0; i < 10; ++i) {
      results.push_back(vrc::RunFirmwareDownload());
      if (results.back() != 0) break;
    }
    return results;
  }
  PauseClock clock;
  zym::ui::ScriptedBackend ui;
  std::string file;
};

// Four steps return 0 and the fifth ends with 100. The file has no header, so no information
// request appears between the poll and the password test, which is made with an empty password.
TEST_F(Run, SuccessfulDownloadReportsTheKilobytes) {
  loadFor(vrc::kCarrierboard);
  ui.expectBox("Transfer OK", "20 Kbytes transferred!", Answer::Ok);
  EXPECT_EQ(runAll(), (std::vector<int32_t>{0, 0, 0, 0, 100}));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"Poll", "Password", "Firmware " + file, "ClosePort"}));
  EXPECT_EQ(fake.password, "");
  EXPECT_EQ(clock.seconds, 0);
}

TEST_F(Run, FieldbusInterfacePausesAfterStarting) {
  loadFor(vrc::kFieldbusInterface);
  ui.expectBox("Transfer OK", "20 Kbytes transferred!", Answer::Ok);
  EXPECT_EQ(runAll().back(), 100);
  // Index 2 follows the poll and the password test, so it is the download request, here the one
  // for the VRS target.
  EXPECT_EQ(fake.calls[2], "FirmwareVrs " + file);
  EXPECT_EQ(clock.seconds, 1);
}

// Each failed attempt costs a one-second pause, whether the poll was refused or answered with an
// error. Four bad answers make 4 seconds before the fifth succeeds. In the last row 15 bad answers
// use up the attempts; a sixteenth poll would find the queue empty and succeed.
TEST_F(Run, DetectionAttempts) {
  struct Case {
    const char* name;
    std::deque<int16_t> starts, answers;
    int seconds;
    bool detected;
  };
  const Case cases[] = {
      {"fifth attempt", {}, {2, 2, 7, 3}, 4, true},
      {"refused first request", {1}, {}, 1, true},
      {"never", {}, std::deque<int16_t>(15, 2), 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = Fake{};
    fake.pollStarts = c.starts;
    fake.pollAnswers = c.answers;
    // The fixture's clock serves all rows, so the count must restart with each.
    clock.seconds = 0;
    loadFor(vrc::kCarrierboard);
    if (c.detected) ui.expectBox("Transfer OK", "20 Kbytes transferred!", Answer::Ok);
    else ui.expectBox("Warning", "Unable to detect module!", Answer::Ok);
    EXPECT_EQ(runAll().back(), c.detected ? 100 : -1);
    EXPECT_EQ(clock.seconds, c.seconds);
    EXPECT_EQ(fake.calls.back(), "ClosePort");
  }
}

TEST_F(Run, IdentityCheck) {
  // Builds a reply of zeros with single bytes set; at() throws if a row names an index beyond its
  // size.
  auto info = [](std::initializer_list<std::pair<int, uint8_t>> bytes, size_t size = 32) {
    std::vector<uint8_t> v(size, 0);
    for (auto [i, b] : bytes) v.at(static_cast<size_t>(i)) = b;
    return v;
  };
  // VRS header: module 0x0101, network 5, boot loader "02"."03" read as decimal.
  const std::string vrs = e2e::headerRecord("VRS", 0x0101, 0x4400, 0x1FFFF);
  struct Case {
    const char* name;
    const char* target;
    std::string header;
    std::vector<uint8_t> reply;
    int16_t answer;
    int expected;
  };
  // Byte 25 carries the module for the carrier board; for the fieldbus interface byte 17 is the
  // network, where 0 fits any header, and bytes 20 and 21 are the boot loader. The error row would
  // fail a comparison, 0 against 9, yet gives 0 because an error answer is not compared.
  const Case cases[] = {
      {"carrier board, same module", vrc::kCarrierboard, vrcwire_test::vrcHeader(9), info({{25, 9}}), 0, 0},
      {"carrier board, other module", vrc::kCarrierboard, vrcwire_test::vrcHeader(9), info({{25, 1}}), 0, 4},
      {"fieldbus, network 0", vrc::kFieldbusInterface, vrs, info({{20, 2}, {21, 3}}), 0, 0},
      {"fieldbus, same network", vrc::kFieldbusInterface, vrs, info({{17, 5}, {20, 2}, {21, 3}}), 0, 0},
      {"fieldbus, other network", vrc::kFieldbusInterface, vrs, info({{17, 6}, {20, 2}, {21, 3}}), 0, 4},
      {"fieldbus, other boot loader", vrc::kFieldbusInterface, vrs, info({{20, 2}, {21, 4}}), 0, 4},
      {"reply shorter than 26 bytes", vrc::kCarrierboard, vrcwire_test::vrcHeader(9), info({{24, 0}}, 25), 0, 4},
      {"error answer skips the check", vrc::kCarrierboard, vrcwire_test::vrcHeader(9), info({}), 5, 0},
      {"no header, no check", vrc::kCarrierboard, "", info({}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = Fake{};
    fake.info = c.reply;
    fake.infoAnswer = c.answer;
    loadFor(c.target, c.header);
    EXPECT_EQ(vrc::DetectModule(), c.expected);
  }
  // A refused information request counts as no module, unlike an accepted one that is answered
  // with an error.
  fake = Fake{};
  fake.infoStart = 4;
  loadFor(vrc::kCarrierboard, vrcwire_test::vrcHeader(9));
  EXPECT_EQ(vrc::DetectModule(), 1);
}

// Only two zero bytes or an error answer count as unprotected; an empty reply and a refused
// request count as protected. No file is loaded, as the test does not depend on one.
TEST_F(Run, PasswordStates) {
  struct Case {
    const char* name;
    int16_t start, answer;
    std::vector<uint8_t> reply;
    int protectedResult;
  };
  const Case cases[] = {
      {"two zero bytes", 0, 0, {0, 0}, 0},   {"empty reply", 0, 0, {}, 1},
      {"a set byte", 0, 0, {1, 0}, 1},       {"error answer", 0, 5, {}, 0},
      {"request refused", 4, 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = Fake{};
    fake.passwordStart = c.start;
    fake.passwordAnswer = c.answer;
    fake.passwordReply = c.reply;
    EXPECT_EQ(vrc::CheckPasswordProtection(), c.protectedResult);
  }
}

TEST_F(Run, EndingsAndTheirBoxes) {
  struct Case {
    const char* name;
    // Runs after the load and the matching identity byte, so each row spoils just one condition of
    // a run that would otherwise succeed.
    std::function<void()> arrange;
    const char* caption;
    const char* text;
    bool portClosed;
  };
  // The file is removed only after it was loaded, so the run itself has to notice. For the unknown
  // target the header is cleared too, which skips the identity check and lets the run get as far
  // as the target.
  const Case cases[] = {
      {"protected module", [] { fake.passwordReply = {1, 0}; }, "Warning", "Module is password protected!", true},
      {"download refused", [] { fake.downloadStart = 4; }, "Error", "Transfer error!", true},
      {"download failed", [] { fake.downloadAnswer = 2; }, "Error", "Transfer error!", true},
      {"wrong module", [] { fake.info.at(25) = 2; }, "Warning", "Unable to download file!", true},
      {"file gone", [this] { std::filesystem::remove(file); }, "Warning", "Can't find download file!", true},
      {"unknown target", [] {
         vrc::state().TargetName = "Other";
         vrc::state().header = zym::S0Header{};
       }, "Warning", "Unknown target!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = Fake{};
    loadFor(vrc::kCarrierboard, vrcwire_test::vrcHeader(1));
    // Matches module 1 of the header; the wrong-module row overwrites it with 2.
    fake.info.at(25) = 1;
    c.arrange();
    ui.expectBox(c.caption, c.text, Answer::Ok);
    EXPECT_EQ(runAll().back(), -1);
    EXPECT_EQ(fake.calls.back() == "ClosePort", c.portClosed);
  }
  // A state no step knows.
  vrc::state().VrcState = 55;
  // Set without preparing a run, so the step meets 55 directly and must end with a box instead of
  // going on.
  ui.expectBox("Warning", "Unable to download firmware.", Answer::Ok);
  EXPECT_EQ(vrc::RunFirmwareDownload(), -1);
}

TEST_F(Run, ChangePathChoosesASerialPathAndTestsItsPort) {
  namespace reg = zym::registry;
  // Empties both hives, so path 42 written below is the only one the dialog can list.
  for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
    const std::filesystem::path p = reg::hivePath(hive);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::remove(p);
  }
  auto k = reg::RegKey::open(reg::Hive::LocalMachine, "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\42",
                             reg::Access::Full, true);
  ASSERT_TRUE(k);
  k->writeString("User Name", "C module");
  k->writeString("Transport provider", "serialpath.dll");
  k->writeBinary("Configuration", {8, 0, 6, 0, 1, 3, 0, 0});

  int targetAnswers = 0;
  vrc::state().showTargetDialog = [&](std::string& name) {
    if (targetAnswers-- <= 0) return 1;
    name = vrc::kCarrierboard;
    return 0;
  };
  uint32_t id = 5;
  // The target dialog cancelled: nothing else happens.
  EXPECT_EQ(vrc::ChangePath(&id), 1);
  // The path dialog cancelled, twice: each time the router is bound anew.
  for (int i = 0; i < 2; ++i) {
    targetAnswers = 1;
    ui.expectDialog([](zym::ui::DialogLogic& logic) {
      EXPECT_EQ(logic.dialogName(), "TPathForm");
      return zym::router::TPathForm::mrCancel;
    });
    EXPECT_EQ(vrc::ChangePath(&id), 1);
  }
  // Cancelling either dialog must leave the caller's path id alone.
  EXPECT_EQ(id, 5u);
  targetAnswers = 1;
  ui.expectDialog([](zym::ui::DialogLogic& logic) {
    auto& paths = static_cast<zym::router::TPathForm&>(logic);
    EXPECT_EQ(paths.PathTypeMask, 1);
    paths.setActiveTab(zym::router::TPathForm::SerialTab);
    const auto& rows = paths.SerialGrid.rows;
    // Finds the row by the path id in its third column rather than by position; the size test
    // keeps shorter rows from being read past their end.
    for (size_t r = 0; r < rows.size(); ++r)
      if (rows[r].size() > 2 && rows[r][2] == "42") paths.GridSelectCell(zym::router::TPathForm::SerialTab, static_cast<int>(r));
    // A selection the form does not accept ends as a cancel, which the result check below would
    // show.
    return paths.OkButtonClick() ? zym::router::TPathForm::mrOk : zym::router::TPathForm::mrCancel;
  });
  EXPECT_EQ(vrc::ChangePath(&id), 0);
  EXPECT_EQ(id, 42u);
  // Bytes 6 and 0 of the configuration give COM6. The port is opened once and closed again at
  // once, and the cancelled calls before it reached the library not at all.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"Open COM6", "ClosePort"}));
}

}  // namespace
