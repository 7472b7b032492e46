// Mail telegrams on the line: the library's port sends them, the simulated
// module in its flash loader hands each Mail to its flash model and answers,
// and the receiver finds the answer by counting 290 bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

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

}  // namespace
