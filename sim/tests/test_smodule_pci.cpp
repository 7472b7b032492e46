#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "sim/smodule.h"
#include "sim/smodule_pci.h"
#include "test_scratch.h"

namespace zym::sim {
namespace {

// Polls until the module has booted `count` times; false after the time-out.
bool waitBoots(SModule& module, unsigned count) {
  for (int i = 0; i < 5000 && module.boots() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return module.boots() >= count;
}

TEST(SModuleResetLine, AHoldReleasedBeforeTheNextTickRestartsOnce) {
  SModule module;
  module.setBootDelayMs(0);
  module.tick();  // power-on boot
  ASSERT_EQ(module.boots(), 1u);
  for (unsigned pulse = 1; pulse <= 3; ++pulse) {
    module.setResetLine(false);
    module.setResetLine(true);
    for (int i = 0; i < 5; ++i) module.tick();
    EXPECT_EQ(module.boots(), 1u + pulse);
    EXPECT_TRUE(module.running());
  }
}

class PciBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    folder_ = createFakePciDevice(root_, FakePciDevice{}, &error);
    ASSERT_FALSE(folder_.empty()) << error;
    ASSERT_TRUE(board_.open(folder_, &error)) << error;
    board_.module().setBootDelayMs(1);
    board_.start();
    ASSERT_TRUE(waitBoots(board_.module(), 1));
    // Opened after start(), as a host opens the board.
    io_ = ::open((folder_ + "/resource1").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(io_, 0);
  }
  void TearDown() override {
    board_.stop();
    if (io_ >= 0) close(io_);
  }
  bool writeLine(bool high) {
    const uint32_t v = high ? SModulePciBoard::kResetLineBit : 0;
    return pwrite(io_, &v, 4, SModulePciBoard::kUserIo) == 4;
  }

  zym::testing::ScratchFolder scratch_{"smodule-pci"};
  std::filesystem::path root_ = scratch_.path();
  std::string folder_;
  SModulePciBoard board_;
  int io_ = -1;
};

TEST_F(PciBoard, EveryBackToBackHoldAndReleaseRestartsTheModuleOnce) {
  if (!board_.seesEveryAccess()) GTEST_SKIP() << "pre-access events are not available here";
  constexpr unsigned kPulses = 200;
  unsigned restarts = 0;
  for (unsigned i = 0; i < kPulses; ++i) {
    // Two writes with nothing between them: the line is low for a few
    // microseconds only, far less than the board's step.
    ASSERT_TRUE(writeLine(false));
    ASSERT_TRUE(writeLine(true));
    if (!waitBoots(board_.module(), 2 + i)) break;
    ++restarts;
  }
  EXPECT_EQ(restarts, kPulses);
  EXPECT_EQ(board_.module().boots(), 1 + kPulses);
  EXPECT_TRUE(board_.module().running());
}

TEST_F(PciBoard, AHeldLineKeepsTheModuleHeldUntilItsRelease) {
  ASSERT_TRUE(writeLine(false));
  for (int i = 0; i < 5000 && board_.module().running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(board_.module().running());
  EXPECT_EQ(board_.module().boots(), 1u);
  ASSERT_TRUE(writeLine(true));
  EXPECT_TRUE(waitBoots(board_.module(), 2));
  EXPECT_TRUE(board_.module().running());
}

TEST_F(PciBoard, EventsWhileTheInterruptIsDisabledLeaveOneInterruptForTheNextWait) {
  const int irq = ::open((folder_ + "/irq").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(irq, 0);
  auto unread = [&] {
    int n = 0;
    return ioctl(irq, FIONREAD, &n) == 0 ? n : -1;
  };
  // The power-on boot raised one already.
  for (int i = 0; i < 5000 && unread() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(board_.interruptEnabled());
  for (int i = 0; i < 6; ++i) board_.module().setControlAreaLocked(i % 2 == 0);
  const uint64_t events = board_.module().indicationEvents();
  // A step that moves the running word also serves the interrupt.
  const uint8_t* word = board_.module().memory() + SModule::kRunningWord;
  const uint8_t before = __atomic_load_n(word + 1, __ATOMIC_ACQUIRE);
  for (int i = 0; i < 5000 && __atomic_load_n(word + 1, __ATOMIC_ACQUIRE) == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(events, 7u);
  EXPECT_EQ(unread(), 4);  // one interrupt stands for all of them
  uint32_t count = 0;
  EXPECT_EQ(read(irq, &count, sizeof count), 4);
  EXPECT_EQ(read(irq, &count, sizeof count), -1);
  close(irq);
}

TEST_F(PciBoard, TheHostsAccessesGoOnAfterTheBoardStops) {
  board_.stop();
  // With the access watch gone nothing waits for the board any more.
  EXPECT_TRUE(writeLine(false));
  uint32_t v = 1;
  EXPECT_EQ(pread(io_, &v, 4, SModulePciBoard::kUserIo), 4);
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(board_.seesEveryAccess());
}

}  // namespace
}  // namespace zym::sim
