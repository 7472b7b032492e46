// Mail telegrams on the line: the library's port sends them, the simulated
// module in its flash loader hands each Mail to its flash model and answers,
// and the receiver finds the answer by counting 290 bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

#include <atomic>

#include "library.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "sim/cmodule.h"
#include "telegram.h"

using namespace std::chrono_literals;
using namespace zym::vrcwire;

namespace {

std::optional<Mail> awaitAnswer(Library& lib, MailFrameReceiver& rx) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    switch (lib.pollMail(rx)) {
      case Library::MailPoll::Answer:
        return decodeMail(std::span<const uint8_t, kMailSize>(rx.buffer().data(), kMailSize));
      case Library::MailPoll::Nothing: break;
      default: return std::nullopt;
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

TEST(MailTelegrams, ModuleInLoaderAnswersThroughItsFlash) {
  std::filesystem::create_directories(
      std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
  zym::sim::CModule module;
  std::string error;
  ASSERT_TRUE(module.start("COM8", &error)) << error;
  module.setInLoader(true);
  auto lib = Library::create(false);
  ASSERT_TRUE(lib->openComPort("COM8"));
  MailFrameReceiver rx;
  lib->clearMailInput(rx);

  Mail erase{};
  erase.Header.MsgId = 1;
  erase.Header.MsgInfo = 0x4006;
  erase.Header.Command = 1;
  erase.Header.FrameCount = 1;
  erase.Header.FrameNumber = 1;
  ASSERT_TRUE(lib->sendMail(erase));
  auto answer = awaitAnswer(*lib, rx);
  ASSERT_TRUE(answer);
  // An answer names its mail by MsgId and Command, which the library checks.
  EXPECT_EQ(answer->Header.MsgId, 1);
  EXPECT_EQ(answer->Header.Command, 1);
  EXPECT_EQ(answer->Header.MsgInfo & 0xC000, 0) << "not an error answer";

  Mail block{};
  block.Header.MsgId = 2;
  block.Header.MsgInfo = 0x4004;
  block.Header.Command = 2;
  block.Header.DataSize = 256;
  block.Header.OffsetHigh = 0x0001;
  block.Header.OffsetLow = 0x0400;
  for (int i = 0; i < 256; ++i) block.Data[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(lib->sendMail(block));
  answer = awaitAnswer(*lib, rx);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Header.MsgId, 2);
  EXPECT_EQ(answer->Header.Command, 2);
  EXPECT_EQ(module.flash().flash(0x10400, 4), (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(module.mailFrames(), 2u);
  EXPECT_EQ(module.badMailFrames(), 0u);
  lib->close();
}

// A clock whose pauses, taken on the tester's thread, are the time in which
// the line brings more bytes: each of the first `busyPauses` pauses puts ten
// bytes at the port and waits until they are there. Other threads (the
// library's tick) sleep for real.
class LineClock : public zym::Clock {
 public:
  LineClock(zym::sim::PtyPeer& line, int busyPauses) : line_(line), busy_(busyPauses) {}
  uint64_t nowMs() override { return now_.load(); }
  void sleepMs(uint32_t ms) override {
    if (std::this_thread::get_id() != tester_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    now_ += ms;
    if (pauses_++ < busy_) push();
  }
  void push() {
    const uint8_t bytes[10] = {0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(::write(line_.masterFd(), bytes, sizeof bytes), 10);
    ASSERT_TRUE(line_.waitForWaiting(10));
  }
  int pauses() const { return pauses_; }

 private:
  zym::sim::PtyPeer& line_;
  const int busy_;
  int pauses_ = 0;
  std::atomic<uint64_t> now_{1000};
  const std::thread::id tester_ = std::this_thread::get_id();
};

// Before a mail goes out, what waits at the port is dropped and the rest of
// a frame still arriving is let in and dropped too, a bounded number of
// times; the last pause is followed by a drop like every other.
TEST(MailTelegrams, ClearingTheInputEndsWithADrop) {
  std::filesystem::create_directories(
      std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
  struct Case {
    int busyPauses;
    int pauses;
  };
  for (const Case c : {Case{0, 1}, Case{2, 3}, Case{4, 5}, Case{5, 5}, Case{9, 5}}) {
    SCOPED_TRACE("bytes in " + std::to_string(c.busyPauses) + " pauses");
    zym::sim::PtyPeer line;
    std::string error;
    ASSERT_TRUE(line.open(&error)) << error;
    ASSERT_TRUE(line.mapTo("COM9", &error)) << error;
    LineClock clock(line, c.busyPauses);
    zym::setClock(&clock);
    {
      auto lib = Library::create(false);
      ASSERT_TRUE(lib->openComPort("COM9"));
      clock.push();  // the tail of a stale frame waits already
      MailFrameReceiver rx;
      lib->clearMailInput(rx);
      EXPECT_EQ(clock.pauses(), c.pauses);
      std::vector<uint8_t> left;
      ASSERT_TRUE(lib->readPort(left));
      EXPECT_TRUE(left.empty()) << left.size() << " bytes left at the port";
      lib->close();
    }
    zym::setClock(nullptr);
  }
}

}  // namespace
