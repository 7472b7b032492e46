// The download tool's direct route end to end: the window logic with the real
// pathrouter.so and serialpath.so, a pseudo-terminal as the COM port, and a
// simulated S-family module that takes the 290-byte frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "flash_image.h"
#include "main_form.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "registry_setup.h"
#include "sim/sflash.h"
#include "sim/sflash_serial.h"
#include "sim/smodule_serial.h"
#include "user_settings.h"

namespace {

namespace reg = zym::registry;
using e2e::kFirst;
using e2e::kImageBytes;
using e2e::kWindowEnd;
using zym::ui::Answer;

constexpr uint32_t kSerialPathId = 31;
constexpr const char* kCom = "COM9";

std::string buildDir() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return b ? b : ".";
}

// Real time, except that sleeps run twenty times faster (the 1500-ms start
// pause and a 1000-ms erase wait cost 75 and 50 ms; an answer that comes
// after the erase wait is dropped for its MsgId all the same); with drift
// every reading moves time on as well, so that a reply time-out comes after a
// few hundred polls. Drift is only turned on once the module has heard the
// mail whose answer never comes good: a late scheduler can then not end an
// earlier exchange with a time-out, which it could if every poll moved the
// clock on.
class SkippingClock : public zym::Clock {
 public:
  uint64_t nowMs() override {
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    skipped_ += drift.load();
    return static_cast<uint64_t>(real.count()) + skipped_.load();
  }
  void sleepMs(uint32_t ms) override {
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / kSpeedUp));
    const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    if (ms > slept.count()) skipped_ += ms - static_cast<uint64_t>(slept.count());
  }
  std::atomic<uint32_t> drift{0};
  static constexpr uint32_t kSpeedUp = 20;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<uint64_t> skipped_{0};
};

class DirectRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = e2e::freshHives();
    router = buildDir() + "/lib/pathrouter.so";
    auto list = reg::RegKey::open(reg::Hive::LocalMachine, trelvo::kInterfacesKey, reg::Access::Full, true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->writeString("Velmor-S Serial", router), reg::Status::Ok);
    e2e::writePath("Serial", kSerialPathId, "Module on COM9", "serialpath.so", {8, 0, 9, 0, 1, 2, 0, 0});
    if (HasFatalFailure()) return;
    auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
    ASSERT_TRUE(user);
    user->writeString("LastInterface", router);
    user->writeDWord("PathId", kSerialPathId);
    user->writeDWord("EraseDelayTime", 1000);
    zym::setClock(&clock);
    handler = [this](const Mail& m) { return flash.handle(m); };
    std::string error;
    ASSERT_TRUE(line.startPty(kCom, &error)) << error;
  }
  void TearDown() override {
    line.stopPty();
    zym::setClock(nullptr);
  }

  std::string writeFile(const std::string& name, const std::string& text) {
    const std::string p = (folder / name).string();
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Creates the window on the direct route and loads the file.
  std::unique_ptr<trelvo::MainForm> open(const std::string& file) {
    auto form = std::make_unique<trelvo::MainForm>();
    EXPECT_TRUE(form->Create());
    EXPECT_EQ(form->interfaceKind(), trelvo::kRouterInterface);
    form->Startup(trelvo::CommandLine{});
    EXPECT_EQ(form->OpenFile(file), 0);
    EXPECT_TRUE(form->state().startEnabled);
    return form;
  }

  std::vector<Mail> blockMails() const {
    std::vector<Mail> out;
    for (const Mail& m : line.serial().mails())
      if (m.Header.MsgInfo == 0x4004 && m.Header.Command == 2) out.push_back(m);
    return out;
  }

  void expectImageFlashed() {
    const auto bytes = e2e::imageBytes();
    EXPECT_EQ(flash.flash(kFirst, kImageBytes), bytes);
    const auto c = flash.lastChecksum();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->accepted);
    EXPECT_EQ(c->from, kFirst + 1);
    EXPECT_EQ(c->to, kWindowEnd);
    EXPECT_EQ(c->stamp.rfind("Updated: ", 0), 0u) << c->stamp;
  }

  SkippingClock clock;
  std::filesystem::path folder;
  std::string router;
  zym::sim::SFlashModule flash;
  std::function<std::optional<Mail>(const Mail&)> handler;
  zym::sim::SFlashLine line{[this](const Mail& m) {
    noteHeard(m);
    return handler(m);
  }};
  zym::ui::ScriptedBackend ui;

 public:
  // The reply timer runs out for the mail chosen here (the nth heard from now
  // on) and for nothing before it.
  using Withheld = std::function<bool(const MailHeader& mail, unsigned heard)>;
  void driftFrom(Withheld withheld) {
    std::lock_guard lock(withheldMutex_);
    withheld_ = std::move(withheld);
    heard_ = 0;
  }
  void stopDrift() {
    std::lock_guard lock(withheldMutex_);
    withheld_ = nullptr;
    clock.drift = 0;
  }

 private:
  void noteHeard(const Mail& m) {
    std::lock_guard lock(withheldMutex_);
    ++heard_;
    if (withheld_ && withheld_(m.Header, heard_)) clock.drift = 10;
  }
  std::mutex withheldMutex_;
  Withheld withheld_;
  unsigned heard_ = 0;
};

DirectRoute::Withheld nthMail(unsigned n) {
  return [n](const MailHeader&, unsigned heard) { return heard == n; };
}

TEST_F(DirectRoute, FlashesAnImageWithHeader) {
  auto form = open(writeFile("image.s19", e2e::imageFile()));
  EXPECT_EQ(form->state().progressMax, 6);
  std::vector<int> progress;
  form->setOnChanged([&] {
    if (progress.empty() || progress.back() != form->state().progressPosition)
      progress.push_back(form->state().progressPosition);
  });
  // Five of six blocks go out (the erased second one is no neighbour of the
  // last): 5 * 256 / 1024 = 1.
  ui.expectBox("Transfer OK", "1 Kbytes transferred!", Answer::Ok);
  form->StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  expectImageFlashed();
  // The window's CRC is the one the module computed over its flash.
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", flash.lastChecksum()->flashCrc);
  EXPECT_EQ(form->state().crcText, crc);

  const auto blocks = blockMails();
  ASSERT_EQ(blocks.size(), 5u);
  const uint16_t numbers[] = {1, 3, 4, 5, 6};
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].Header.FrameNumber, numbers[i]);
    EXPECT_EQ(blocks[i].Header.FrameCount, 6);
    EXPECT_EQ(blocks[i].Header.DataSize, 256);
    const uint32_t address = kFirst + 256u * (numbers[i] - 1);
    EXPECT_EQ(blocks[i].Header.OffsetHigh << 16 | blocks[i].Header.OffsetLow, static_cast<int>(address));
  }
  // The skipped block took a message id all the same.
  EXPECT_EQ(static_cast<uint16_t>(blocks[1].Header.MsgId - blocks[0].Header.MsgId), 2);
  EXPECT_EQ(static_cast<uint16_t>(blocks[2].Header.MsgId - blocks[1].Header.MsgId), 1);
  // The mails in order: three preparations, program start, blocks, checksum.
  const auto mails = line.serial().mails();
  ASSERT_EQ(mails.size(), 10u);
  EXPECT_EQ(mails[0].Header.MsgInfo, 0x4006);
  EXPECT_EQ(mails[2].Header.Command, 3);
  EXPECT_EQ(mails[3].Header.MsgInfo, 0x4004);
  EXPECT_EQ(mails[3].Header.Command, 1);
  EXPECT_EQ(mails[9].Header.Command, 3);
  EXPECT_EQ(line.serial().badFrames(), 0u);
  // The bar stepped once per block but the last and was reset at the end.
  EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(form->state().progressPosition, 0);
  EXPECT_TRUE(form->state().startEnabled);
  EXPECT_FALSE(form->route().pathHeld());
  EXPECT_EQ(flash.erases(), 1u);
}

TEST_F(DirectRoute, BlocksGoToTheirFlashAddressesWithoutHeader) {
  // Execution address 0x10000: the first program block is 0x10400, and the
  // bytes below it are not sent.
  std::vector<uint8_t> bytes(0x900);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  auto form = open(writeFile("plain.mot", e2e::dataRecords(0x10000, bytes) + e2e::srec(7, 0x10000, {})));
  ui.expectBox("Transfer OK", "1 Kbytes transferred!", Answer::Ok);
  form->StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  EXPECT_EQ(flash.flash(0x10400, 0x500), std::vector<uint8_t>(bytes.begin() + 0x400, bytes.end()));
  EXPECT_EQ(flash.flash(0x10000, 0x400), std::vector<uint8_t>(0x400, 0xFF));
  ASSERT_TRUE(flash.lastChecksum());
  EXPECT_TRUE(flash.lastChecksum()->accepted);
}

TEST_F(DirectRoute, SplitRepliesAreAssembled) {
  zym::sim::SFlashLineFaults f;
  f.replyPiece = 7;
  line.setFaults(f);
  auto form = open(writeFile("image.s19", e2e::imageFile()));
  ui.expectBox("Transfer OK", "1 Kbytes transferred!", Answer::Ok);
  form->StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  expectImageFlashed();
}

TEST_F(DirectRoute, AMailDuringTheEraseWaitIsDropped) {
  zym::sim::SFlashFaults f;
  f.answerErase = true;
  flash.setFaults(f);
  auto form = open(writeFile("image.s19", e2e::imageFile()));
  ui.expectBox("Transfer OK", "1 Kbytes transferred!", Answer::Ok);
  form->StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  expectImageFlashed();
}

TEST_F(DirectRoute, AFrameWithABadCrcIsIgnoredAndLaterBlocksKeepTheirAddresses) {
  // Replies: preparation 1, 2, program start, block 1, block 3 ...; a
  // corrupted copy comes before the reply to block 1.
  zym::sim::SModuleSerialFaults f;
  f.badCopyBefore = {4};
  line.serial().setFaults(f);
  auto form = open(writeFile("image.s19", e2e::imageFile()));
  ui.expectBox("Transfer OK", "1 Kbytes transferred!", Answer::Ok);
  form->StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  EXPECT_EQ(form->route().crcErrors(), 1);
  expectImageFlashed();
}

TEST_F(DirectRoute, NoGoodReplyEndsWithTimedOut) {
  struct Case {
    const char* name;
    zym::sim::SModuleSerialFaults faults;
    unsigned withheld;  // the mail whose answer never comes good
  };
  std::vector<Case> cases(2);
  cases[0].name = "reply with a bad crc";
  cases[0].faults.corruptReply = {4};
  cases[0].withheld = 4;
  cases[1].name = "silence";
  cases[1].faults.silentRequest = {2};
  cases[1].withheld = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.serial().setFaults(c.faults);
    auto form = open(writeFile("image.s19", e2e::imageFile()));
    driftFrom(nthMail(c.withheld));
    ui.expectBox("Error", "Transfer timed out!", Answer::Ok);
    form->StartButtonClick();
    stopDrift();
    EXPECT_UI_CLEAN(ui);
    EXPECT_FALSE(flash.lastChecksum());
    EXPECT_TRUE(form->state().startEnabled);
    EXPECT_FALSE(form->route().pathHeld());
  }
}

TEST_F(DirectRoute, FiveRefusalsAreResentSixEndTheDownload) {
  for (int refusals : {5, 6}) {
    SCOPED_TRACE(refusals);
    std::mutex m;
    int left = refusals;
    handler = [&](const Mail& mail) -> std::optional<Mail> {
      std::lock_guard lock(m);
      // The program-start mail is refused, the same mail each time.
      if (mail.Header.MsgInfo == 0x4004 && mail.Header.Command == 1 && left > 0) {
        --left;
        Mail r{};
        r.Header = mail.Header;
        r.Header.MsgInfo = 0x8004;
        return r;
      }
      return flash.handle(mail);
    };
    auto form = open(writeFile("image.s19", e2e::imageFile()));
    const size_t before = line.serial().mails().size();
    if (refusals == 5)
      ui.expectBox("Transfer OK", "1 Kbytes transferred!", Answer::Ok);
    else
      ui.expectBox("Error", "Mailbox error. \nCommand: 0x0001\nMessage:  0x8004", Answer::Ok);
    form->StartButtonClick();
    EXPECT_UI_CLEAN(ui);
    std::vector<uint16_t> startIds;
    const auto mails = line.serial().mails();
    for (size_t i = before; i < mails.size(); ++i)
      if (mails[i].Header.MsgInfo == 0x4004 && mails[i].Header.Command == 1) startIds.push_back(mails[i].Header.MsgId);
    ASSERT_EQ(startIds.size(), 6u);  // the first try and five resends
    for (uint16_t id : startIds) EXPECT_EQ(id, startIds.front()) << "a resend keeps its MsgId";
    if (refusals == 5) expectImageFlashed();
    handler = [this](const Mail& mail) { return flash.handle(mail); };
  }
}

TEST_F(DirectRoute, ConfigurationModeOpensAndClosesThePathButSendsNothing) {
  auto form = std::make_unique<trelvo::MainForm>();
  ASSERT_TRUE(form->Create());
  form->Startup(trelvo::CommandLine{});
  form->SetProgramMode(trelvo::ProgramMode::Configuration);
  const std::string header32 = "00 01 40 06 00 10 00 00 00 01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00;\n";
  ASSERT_EQ(form->OpenFile(writeFile("config.dat", "Set\n" + header32 + ";\n")), 0);
  ui.expectBox("Error", "Unable to download configuration with serial path", Answer::Ok);
  form->StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  EXPECT_TRUE(line.serial().mails().empty());
  EXPECT_FALSE(form->route().pathHeld());
}

TEST_F(DirectRoute, RouterFailuresShowTheirText) {
  auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
  user->writeDWord("PathId", 4242);
  auto form = open(writeFile("image.s19", e2e::imageFile()));
  ui.expectBox("Transport Error", "Invalid transport path id", Answer::Ok);
  form->StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  EXPECT_TRUE(line.serial().mails().empty());
  EXPECT_TRUE(form->state().startEnabled);
}

TEST_F(DirectRoute, ChangePathHoldsThePathChosenUntilTheNextStart) {
  auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
  user->writeDWord("PathId", 0);
  auto form = open(writeFile("image.s19", e2e::imageFile()));
  // Cancelled: nothing held, nothing shown.
  ui.expectDialog([](zym::ui::DialogLogic&) { return 2; });
  form->SelectTransportProvider1Click();
  EXPECT_FALSE(form->route().pathHeld());
  EXPECT_EQ(form->settings().pathId, 0u);
  // OK on the only serial path.
  ui.expectDialog([](zym::ui::DialogLogic&) { return 1; });
  form->SelectTransportProvider1Click();
  EXPECT_TRUE(form->route().pathHeld());
  EXPECT_EQ(form->settings().pathId, kSerialPathId);
  EXPECT_EQ(form->state().pathName, "Serial");
  EXPECT_EQ(form->state().userName, "Module on COM9");
  ui.expectBox("Transfer OK", "1 Kbytes transferred!", Answer::Ok);
  form->StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  EXPECT_FALSE(form->route().pathHeld());
  expectImageFlashed();
}

// ------------------------------------------------ answers out of their place

using zym::sim::MailKey;

// Matches as the simulated line does: FrameNumber 0 is any frame.
DirectRoute::Withheld answerTo(MailKey key) {
  return [key](const MailHeader& h, unsigned) {
    const auto [info, command, frame] = key;
    return (info & 0x3FFF) == (h.MsgInfo & 0x3FFF) && command == h.Command && (frame == 0 || frame == h.FrameNumber);
  };
}

// The image's mails: preparations 1 to 3, program start, blocks 1, 3, 4, 5
// and 6 (block 2 is erased and skipped), checksum.
MailKey blockMail(uint16_t frame) { return {0x4004, 2, frame}; }
const MailKey kChecksumMail{0x4004, 3, 0};
constexpr const char* kChecksumRefused = "Mailbox error. \nCommand: 0x0003\nMessage:  0x8004";

struct StaleCase {
  const char* name;
  zym::sim::SFlashLineFaults line;
  bool refuseChecksum;
  const char* caption;
  const char* text;
  std::optional<MailKey> timesOutAt;  // the end comes from the reply timer, waiting for this mail's answer
  unsigned staleDropped;              // answers to other mails the route dropped
};

std::vector<StaleCase> staleCases() {
  std::vector<StaleCase> cases;
  auto add = [&](const char* name, bool refuse, const char* caption, const char* text,
                 std::optional<MailKey> timesOutAt, unsigned stale, auto&& setUp) {
    StaleCase c{name, {}, refuse, caption, text, timesOutAt, stale};
    setUp(c.line);
    cases.push_back(c);
  };
  const char* ok = "1 Kbytes transferred!";
  add("no fault", false, "Transfer OK", ok, std::nullopt, 0, [](auto&) {});
  add("no fault, checksum refused", true, "Error", kChecksumRefused, std::nullopt, 0, [](auto&) {});
  // The copy goes out only after the route has written the next block, so it
  // is still on its way when that block goes: only its MsgId tells it apart.
  add("answer to the second block twice", false, "Transfer OK", ok, std::nullopt, 1,
      [](auto& f) { f.duplicate = {blockMail(3)}; });
  add("answer to the second block twice, checksum refused", true, "Error", kChecksumRefused, std::nullopt, 1,
      [](auto& f) { f.duplicate = {blockMail(3)}; });
  add("answer to the last block twice, checksum refused", true, "Error", kChecksumRefused, std::nullopt, 1,
      [](auto& f) { f.duplicate = {blockMail(6)}; });
  add("answer to program start twice, checksum refused", true, "Error", kChecksumRefused, std::nullopt, 1,
      [](auto& f) { f.duplicate = {MailKey{0x4004, 1, 0}}; });
  // A byte that waits on the line when the next mail goes out is dropped.
  add("stray byte after the answer to block 1", false, "Transfer OK", ok, std::nullopt, 0,
      [](auto& f) { f.strayAfter = {blockMail(1)}; });
  add("stray byte after the answer to block 1, checksum refused", true, "Error", kChecksumRefused, std::nullopt, 0,
      [](auto& f) { f.strayAfter = {blockMail(1)}; });
  // A byte ahead of an answer puts the frame out of step: no good frame
  // comes, the reply timer ends the download.
  add("stray byte ahead of the answer to block 1", false, "Error", "Transfer timed out!", blockMail(1), 0,
      [](auto& f) { f.strayBefore = {blockMail(1)}; });
  add("stray byte ahead of the checksum's answer", false, "Error", "Transfer timed out!", kChecksumMail, 0,
      [](auto& f) { f.strayBefore = {kChecksumMail}; });
  return cases;
}

TEST_F(DirectRoute, AnAnswerToAnotherMailIsNeverTakenForTheNextOne) {
  for (const StaleCase& c : staleCases()) {
    SCOPED_TRACE(c.name);
    zym::sim::SFlashFaults moduleFaults;
    if (c.refuseChecksum) moduleFaults.refuse = {kChecksumMail};
    flash.setFaults(moduleFaults);
    line.setFaults(c.line);
    auto form = open(writeFile("image.s19", e2e::imageFile()));
    const size_t before = line.serial().mails().size();
    if (c.timesOutAt) driftFrom(answerTo(*c.timesOutAt));
    ui.expectBox(c.caption, c.text, Answer::Ok);
    form->StartButtonClick();
    stopDrift();
    EXPECT_UI_CLEAN(ui);
    EXPECT_EQ(form->route().staleReplies(), c.staleDropped);
    EXPECT_FALSE(form->route().pathHeld());
    EXPECT_TRUE(form->state().startEnabled);
    if (c.caption == std::string("Transfer OK")) expectImageFlashed();
    if (c.refuseChecksum) {
      // The first try and five resends, each refused.
      unsigned checksums = 0;
      const auto mails = line.serial().mails();
      for (size_t i = before; i < mails.size(); ++i)
        checksums += mails[i].Header.Command == 3 && mails[i].Header.MsgInfo == 0x4004;
      EXPECT_EQ(checksums, 6u);
    }
  }
}

TEST_F(DirectRoute, AnAnswerAfterTheTimeOutIsNotTakenInTheNextStart) {
  struct Case {
    const char* name;
    bool whileIdle;  // released between the Starts, else ahead of the answer to the second block
    bool refuseChecksum;
  };
  const Case cases[] = {
      {"waiting on the line at the next Start", true, false},
      {"waiting on the line at the next Start, checksum refused", true, true},
      {"arriving during the next Start", false, false},
      {"arriving during the next Start, checksum refused", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flash.setFaults({});
    const unsigned lateBefore = line.lateSent();
    auto form = open(writeFile("image.s19", e2e::imageFile()));
    const size_t before = line.serial().mails().size();
    // The answer to block 1 is held back: the download times out there.
    zym::sim::SFlashLineFaults held;
    held.late = {blockMail(1)};
    line.setFaults(held);
    driftFrom(answerTo(blockMail(1)));
    ui.expectBox("Error", "Transfer timed out!", Answer::Ok);
    form->StartButtonClick();
    stopDrift();
    EXPECT_UI_CLEAN(ui);
    const auto mails = line.serial().mails();
    ASSERT_GT(mails.size(), before);
    EXPECT_EQ(mails.back().Header.Command, 2) << "the download ended at block 1";
    EXPECT_EQ(mails.back().Header.FrameNumber, 1);
    ASSERT_EQ(line.held(), 1u);

    zym::sim::SFlashLineFaults later;
    if (c.whileIdle)
      ASSERT_TRUE(line.releaseLate());
    else
      later.lateUntil = blockMail(3);
    line.setFaults(later);
    zym::sim::SFlashFaults moduleFaults;
    if (c.refuseChecksum) moduleFaults.refuse = {kChecksumMail};
    flash.setFaults(moduleFaults);
    if (c.refuseChecksum)
      ui.expectBox("Error", kChecksumRefused, Answer::Ok);
    else
      ui.expectBox("Transfer OK", "1 Kbytes transferred!", Answer::Ok);
    form->StartButtonClick();
    EXPECT_UI_CLEAN(ui);
    EXPECT_EQ(line.held(), 0u);
    EXPECT_EQ(line.lateSent(), lateBefore + 1);
    if (!c.refuseChecksum) expectImageFlashed();
    // Dropped before the first mail or for its MsgId: never taken as an answer.
    EXPECT_EQ(form->route().staleReplies(), c.whileIdle ? 0u : 1u);
  }
}

}  // namespace
