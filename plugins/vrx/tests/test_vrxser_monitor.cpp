// The boot-monitor dialogue and the XMODEM-CRC transfer against the simulated
// carrier board over a pseudo-terminal, with the board's faults.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "boot_dialogue.h"
#include "clocks.h"
#include "platform/registry.h"
#include "platform/ui_script.h"
#include "ser.h"
#include "sim/xgateway_board.h"
#include "xmodem_send.h"
#include "test_scratch.h"

using namespace std::chrono_literals;
using namespace zym::vrx;
using zym::sim::XBoardFaults;
using zym::sim::XGatewayBoard;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr char kCom[] = "COM7";

// The receiver asks for the file every 200 ms of real time, so the sender's
// one-second attempts (a tenth of that in real time here) see it soon.
zym::sim::XBoardOptions boardOptions() {
  zym::sim::XBoardOptions o;
  o.requestInterval = std::chrono::milliseconds(200);
  // The sender's clock here counts its sleeps, and a busy machine stretches
  // every one of them: its ten-second answer wait may take longer in real
  // time than a monitor with a ten-second patience waits for the copy of a
  // block whose answer was lost. The monitor's exact patience is its own;
  // that a sender at the protocol's wait still meets a ten-second monitor is
  // shown on the fake clock (test_vrxser_logic.cpp).
  o.monitorPatience = std::chrono::seconds(30);
  return o;
}

class VrxserMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(
        std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
    std::ofstream out(boot_, std::ios::binary);
    for (int i = 0; i < 300; ++i) content_.push_back(static_cast<uint8_t>(i * 13 + 5));
    out.write(reinterpret_cast<const char*>(content_.data()), static_cast<std::streamsize>(content_.size()));
  }

  // Boots the board's monitor with the port already open, and waits until
  // its first text is on the line.
  void powerUp(XGatewayBoard& board) {
    const unsigned before = board.menusShown();
    board.powerCycle();
    for (int i = 0; i < 500 && board.menusShown() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(board.menusShown(), before);
  }

  Bytes expectedImage() const {
    Bytes b = content_;
    b.resize(384, 0x1A);
    return b;
  }

  zym::testing::ScratchFolder scratch_{"vrxser_monitor"};
  std::filesystem::path dir_ = scratch_.path();
  std::string boot_ = (dir_ / "boot.bin").string();
  Bytes content_;
};

}  // namespace

TEST_F(VrxserMonitor, TransfersWithTheBoardsFaults) {
  struct Case {
    const char* name;
    std::function<void(XBoardFaults&)> faults;
    int result;
    std::function<void(const XGatewayBoard&, const VrxserMonitor&)> check;
    // The sender's clock runs this many times faster than real time; at 2 a
    // ten-second wait for an answer is five real seconds, which a busy
    // machine's scheduler keeps.
    unsigned speed = 2;
  };
  auto blockSentTwice = [](unsigned number) {
    return [number](const XGatewayBoard& board, const VrxserMonitor&) {
      const auto frames = board.monitorFrames();
      unsigned copies = 0;
      for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].size() == kXmodemBlock && frames[i][1] == number) {
          ++copies;
          if (copies > 1) {
            EXPECT_EQ(frames[i], frames[i - 1]) << "the same 133 bytes again";
          }
        }
      }
      EXPECT_GE(copies, 2u);
    };
  };
  // Each block went out once: no answer was lost on the way.
  auto everyBlockOnce = [](const XGatewayBoard& board, const VrxserMonitor&) {
    const auto frames = board.monitorFrames();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i][1], i);
  };
  const Case cases[] = {
      {"clean", [](XBoardFaults&) {}, kStateAfterTransfer, everyBlockOnce},
      {"a late C in one read with the ACK of block 0", [](XBoardFaults& f) { f.requestWithAckBlock = 0; },
       kStateAfterTransfer, everyBlockOnce},
      {"one NAK", [](XBoardFaults& f) { f.nakBlock = 1; f.nakTimes = 1; }, kStateAfterTransfer, blockSentTwice(1)},
      {"lost ACK", [](XBoardFaults& f) { f.lostAckBlock = 1; }, kStateAfterTransfer, blockSentTwice(1)},
      {"one CAN", [](XBoardFaults& f) { f.canBlock = 1; f.canCount = 1; }, kStateAfterTransfer, nullptr},
      {"the first EOT NAKed", [](XBoardFaults& f) { f.nakFirstEot = true; }, kStateAfterTransfer, everyBlockOnce},
      {"two CANs", [](XBoardFaults& f) { f.canBlock = 1; f.canCount = 2; }, kStepFailed,
       [](const XGatewayBoard& board, const VrxserMonitor&) {
         for (int i = 0; i < 2000 && !board.senderAckedCancel(); ++i) std::this_thread::sleep_for(10ms);
         EXPECT_TRUE(board.senderAckedCancel());
       }},
      {"ten NAKs", [](XBoardFaults& f) { f.nakBlock = 0; f.nakTimes = 10; }, kStepFailed,
       [](const XGatewayBoard& board, const VrxserMonitor&) {
         for (int i = 0; i < 2000 && !board.senderCancelled(); ++i) std::this_thread::sleep_for(10ms);
         EXPECT_EQ(board.monitorFrames().size(), 11u);
         EXPECT_TRUE(board.senderCancelled());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XGatewayBoard board;
    XBoardFaults faults;
    c.faults(faults);
    board.setFaults(faults);
    std::string error;
    ASSERT_TRUE(board.start(kCom, boardOptions(), &error)) << error;
    zym::ui::ScriptedBackend ui;
    vrxtest::ScaledClock clock(c.speed);
    vrxtest::ClockScope scope(clock);
    bool ok = false;
    SER ser(kCom, ok);
    ASSERT_TRUE(ok) << ser.OpenError().message;
    powerUp(board);
    EXPECT_EQ(BootMonitorMenuStep(ser, boot_), c.result);
    EXPECT_EQ(board.monitorKeys().substr(0, 2), "dy");
    if (c.result == kStateAfterTransfer) {
      ASSERT_EQ(board.monitorImages().size(), 1u);
      EXPECT_EQ(board.monitorImages()[0], expectedImage());
    } else {
      EXPECT_TRUE(board.monitorImages().empty());
    }
    if (c.check) c.check(board, *this);
    EXPECT_TRUE(ui.unexpected().empty());
  }
}

TEST_F(VrxserMonitor, NoRequestEndsAfterThirtyAttempts) {
  XGatewayBoard board;
  XBoardFaults faults;
  faults.noC = true;
  board.setFaults(faults);
  ASSERT_TRUE(board.start(kCom, boardOptions()));
  vrxtest::ScaledClock clock(10);
  vrxtest::ClockScope scope(clock);
  bool ok = false;
  SER ser(kCom, ok);
  ASSERT_TRUE(ok);
  powerUp(board);
  EXPECT_EQ(BootMonitorMenuStep(ser, boot_), kStepFailed);
  EXPECT_EQ(clock.secondSleeps(), 30u);
  for (int i = 0; i < 2000 && !board.senderCancelled(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(board.senderCancelled());
}

TEST_F(VrxserMonitor, PromptInsteadOfMenu) {
  XGatewayBoard board;
  XBoardFaults faults;
  faults.promptInsteadOfMenu = true;
  board.setFaults(faults);
  ASSERT_TRUE(board.start(kCom, boardOptions()));
  vrxtest::ScaledClock clock(2);  // answer waits of seconds a busy machine keeps
  vrxtest::ClockScope scope(clock);
  bool ok = false;
  SER ser(kCom, ok);
  ASSERT_TRUE(ok);
  powerUp(board);
  ASSERT_EQ(BootMonitorMenuStep(ser, boot_), kStatePrompt);
  ASSERT_EQ(BootMonitorPromptStep(ser, boot_), kStateAfterTransfer);
  EXPECT_EQ(board.monitorKeys(), "\x1bnnfwdownload\n");
  ASSERT_EQ(board.monitorImages().size(), 1u);
  EXPECT_EQ(board.monitorImages()[0], expectedImage());
}

TEST_F(VrxserMonitor, PortFailures) {
  {  // No device behind the name.
    zym::registry::RegKey::open(zym::registry::Hive::LocalMachine, "\\SOFTWARE\\ZYM\\Platform\\Serial Ports",
                                zym::registry::Access::Full, true)
        ->writeString("COM8", (dir_ / "no-such-tty").string());
    bool ok = true;
    SER ser("COM8", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ser.OpenError().kind, zym::serial::ErrorKind::NoSuchPort);
  }
  {  // The device goes away: one "Programfel COM" box per step, and the step ends.
    XGatewayBoard board;
    ASSERT_TRUE(board.start(kCom, boardOptions()));
    zym::ui::ScriptedBackend ui;
    ui.expectBox("Programfel COM", "", zym::ui::Answer::Ok);
    vrxtest::ScaledClock clock(10);
    vrxtest::ClockScope scope(clock);
    bool ok = false;
    SER ser(kCom, ok);
    ASSERT_TRUE(ok);
    board.pty().hangUp();
    EXPECT_EQ(BootMonitorMenuStep(ser, boot_), kStepFailed);
    EXPECT_TRUE(ser.Vanished());
    ser.WriteText("d");
    EXPECT_TRUE(ser.ReadPending().empty());
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].icon, zym::ui::Icon::Error);
    EXPECT_TRUE(ui.unexpected().empty());
    const unsigned before = clock.secondSleeps();
    EXPECT_EQ(XmodemSendFile(ser, boot_), XmodemPortLost);
    EXPECT_EQ(clock.secondSleeps(), before + 1);  // one attempt, not thirty
  }
}

// ACK and NAK do not name their block. A sender one answer behind the
// receiver (a repeated ACK, or the ACK of a copy sent again after the wait)
// would take the NAK of its last block for the EOT's: the receiver then takes
// the EOT with a block missing and ACKs it. The file arrives whole, or the
// step fails; it never ends "done" a block short.
TEST_F(VrxserMonitor, AnAnswerBehindNeverEndsDoneABlockShort) {
  struct Case {
    const char* name;
    std::function<void(XBoardFaults&)> faults;
    unsigned speed;
  } cases[] = {
      {"a repeated ACK", [](XBoardFaults& f) { f.repeatAckBlock = 0; }, 2},
      // Block 0 is answered after the sender's ten seconds (one real second
      // at this speed), and the copy sent meanwhile is answered behind it.
      {"an ACK after the resend", [](XBoardFaults& f) { f.lateBlock = 0; f.lateBlockBy = 1500ms; }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XGatewayBoard board;
    XBoardFaults faults;
    c.faults(faults);
    faults.nakBlock = 2;  // the last of the three blocks, once
    faults.nakTimes = 1;
    faults.nakFirstEot = true;
    board.setFaults(faults);
    // At the line rate a copy's answer comes a block's time behind the
    // first, in a read of its own.
    auto options = boardOptions();
    options.paced = true;
    std::string error;
    ASSERT_TRUE(board.start(kCom, options, &error)) << error;
    zym::ui::ScriptedBackend ui;
    vrxtest::ScaledClock clock(c.speed);
    vrxtest::ClockScope scope(clock);
    bool ok = false;
    SER ser(kCom, ok);
    ASSERT_TRUE(ok) << ser.OpenError().message;
    powerUp(board);
    const int result = BootMonitorMenuStep(ser, boot_);
    if (result == kStateAfterTransfer) {
      ASSERT_EQ(board.monitorImages().size(), 1u);
      EXPECT_EQ(board.monitorImages()[0], expectedImage());
    } else {
      EXPECT_EQ(result, kStepFailed);
    }
    EXPECT_TRUE(ui.unexpected().empty());
  }
}

// A noisy line that loses one block or answer in 30 (seeded, in order): the
// file arrives whole, and each loss costs no more than one resend and one
// answer time-out on top of the same transfer on a clean line.
TEST_F(VrxserMonitor, ANoisyLineCostsOneResendAndOneTimeOutPerLoss) {
  // The sender's clock runs five times faster than real time, so a
  // ten-second wait for an answer is two real seconds, well inside the
  // monitor's ten (real) seconds for the next block on a busy machine.
  constexpr unsigned kSpeed = 5;
  constexpr size_t kBlocks = 120;
  const std::string file = (dir_ / "noisy.bin").string();
  Bytes content(kBlocks * kXmodemData);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 29 + (i >> 8));
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

  auto transfer = [&](unsigned loseOneIn, uint64_t& elapsedMs, unsigned& lost) {
    XGatewayBoard board;
    XBoardFaults faults;
    faults.loseOneIn = loseOneIn;
    faults.loseSeed = 7;
    board.setFaults(faults);
    auto options = boardOptions();
    options.paced = true;
    std::string error;
    ASSERT_TRUE(board.start(kCom, options, &error)) << error;
    zym::ui::ScriptedBackend ui;
    zym::ScaledClock clock(kSpeed);
    vrxtest::ClockScope scope(clock);
    bool ok = false;
    SER ser(kCom, ok);
    ASSERT_TRUE(ok) << ser.OpenError().message;
    powerUp(board);
    const uint64_t start = clock.nowMs();
    EXPECT_EQ(BootMonitorMenuStep(ser, file), kStateAfterTransfer);
    elapsedMs = clock.nowMs() - start;
    lost = board.lostFrames();
    ASSERT_EQ(board.monitorImages().size(), 1u);
    EXPECT_EQ(board.monitorImages()[0], content);
    EXPECT_TRUE(ui.unexpected().empty());
  };

  uint64_t clean = 0, noisy = 0;
  unsigned none = 0, lost = 0;
  {
    SCOPED_TRACE("clean");
    transfer(0, clean, none);
  }
  {
    SCOPED_TRACE("one in 30 lost");
    transfer(30, noisy, lost);
  }
  ASSERT_EQ(none, 0u);
  // The seed loses several blocks and answers of the 240 frames.
  ASSERT_GE(lost, 4u);
  // One resend (a block and its answer on the line, at the sender's speed)
  // and one answer time-out per loss; the margin is for a busy machine,
  // whose delays the sender's clock multiplies.
  const uint64_t perLoss = kAnswerTimeoutMs + kSpeed * kLineMs;
  const uint64_t margin = 5000 + clean / 2;
  EXPECT_LE(noisy, clean + lost * perLoss + margin) << lost << " frames lost; clean " << clean << " ms";
}
