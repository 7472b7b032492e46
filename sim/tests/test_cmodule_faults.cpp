// The FAULTS argument of "zymsim c-module": its own keys go into the
// module's and its flash's faults, the rest into the line faults, and
// anything malformed is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/registry.h"
#include "platform/serial.h"
#include "sim/cmodule.h"

using namespace zym::sim;

TEST(CModuleFaultKeys, ParsedIntoTheirFaults) {
  CModuleFaults f;
  SFlashFaults flash;
  Faults line;
  bool numbered = false;
  std::string error;
  // A repeated key adds to what is there instead of replacing it: the two after-resend entries are
  // both kept, and late-at=2 with late-at=5 gives the set {2, 5}. Numbers may be decimal or hex,
  // so stray=48 ends up as command 0x30.
  ASSERT_TRUE(parseCModuleFaults("after-resend=0x20:2,after-resend=0x36,after-resend-ms=40,duplicate=0x30,"
                                 "stray=48,late=0x22:300,silent=0x20,silent-times=4,error-reply=0x01:3,bad-crc=1,"
                                 "duplicate-mail=0x4004:2:2,mail-pause=20,refuse-mail=0x4004:3,image=numbered,"
                                 "drop-at=7,seed=3,late-at=2,late-at=5,late-ms=1600,late-all=40,lose=30:11",
                                 f, flash, line, numbered, &error))
      << error;
  // ASSERT, because the next lines index both entries and would read past the end of a shorter
  // list.
  ASSERT_EQ(f.answerAfterResend.size(), 2u);
  EXPECT_EQ(f.answerAfterResend[0].command, 0x20);
  EXPECT_EQ(f.answerAfterResend[0].firstByte, std::optional<uint8_t>(2));
  EXPECT_EQ(f.answerAfterResend[1].command, 0x36);
  // Without the part after the colon the first byte stays unset, which is different from a first
  // byte of 0.
  EXPECT_FALSE(f.answerAfterResend[1].firstByte);
  EXPECT_EQ(f.resentReplyPause, std::chrono::milliseconds(40));
  EXPECT_EQ(f.duplicate, std::set<uint8_t>{0x30});
  EXPECT_EQ(f.noStx, std::set<uint8_t>{0x30});
  EXPECT_EQ(f.lateBy.at(0x22), std::chrono::milliseconds(300));
  EXPECT_EQ(f.silent, std::set<uint8_t>{0x20});
  EXPECT_EQ(f.silentTimes, 4u);
  EXPECT_EQ(f.errorReply.at(0x01), 3);
  EXPECT_EQ(f.badCrc, std::set<uint8_t>{0x01});
  EXPECT_EQ(f.duplicateMail, (std::set<MailKey>{{0x4004, 2, 2}}));
  EXPECT_EQ(f.mailAnswerPause, std::chrono::milliseconds(20));
  // A mail key has three parts and the last may be left out, in which case it is 0: 0x4004:3
  // becomes {0x4004, 3, 0}. This key fills the flash's faults, not the module's.
  EXPECT_EQ(flash.refuse, (std::set<MailKey>{{0x4004, 3, 0}}));
  EXPECT_TRUE(numbered);
  EXPECT_EQ(line.dropAt, 7u);
  EXPECT_EQ(line.seed, 3u);
  EXPECT_EQ(f.lateAt, (std::set<unsigned>{2, 5}));
  EXPECT_EQ(f.lateAtBy, std::chrono::milliseconds(1600));
  EXPECT_EQ(f.lateAll, std::chrono::milliseconds(40));
  EXPECT_EQ(f.loseOneIn, 30u);
  // The seed of lose is kept apart from the line's own seed: 11 here, 3 there.
  EXPECT_EQ(f.loseSeed, 11u);
}

TEST(CModuleFaultKeys, MalformedKeysAreRefused) {
  // Among the reasons for refusal are a command above one byte (0x120), a missing delay
  // (late=0x22), a part too many (late-all=1:2) and a packet position of 0. lose-seed is no key of
  // its own, since the seed is given only as the second half of lose.
  for (const char* spec : {"after-resend=", "after-resend=0x120", "after-resend=1:2:3", "late=0x22", "duplicate=x",
                           "duplicate-mail=0x4004", "image=zeros", "silent=-1", "no-such-key=1", "late-at=0", "late-at=x",
                           "late-ms=", "late-all=1:2", "lose=x", "lose=30:", "lose", "lose-seed=7"}) {
    CModuleFaults f;
    SFlashFaults flash;
    Faults line;
    bool numbered = false;
    std::string error;
    EXPECT_FALSE(parseCModuleFaults(spec, f, flash, line, numbered, &error)) << spec;
    // A refusal must also say why, so the error text may not stay empty.
    EXPECT_FALSE(error.empty()) << spec;
  }
}

TEST(CModuleFaultKeys, NumberedImagePacketsDiffer) {
  const auto image = CModule::numberedImage();
  ASSERT_EQ(image.size(), CModule::kImageSize);
  // The first byte of every 255-byte packet is its own number, 0 to 64, so a packet written to the
  // wrong place can be recognised.
  for (size_t packet = 0; packet < 65; ++packet) {
    EXPECT_EQ(image[packet * 255], packet) << packet;
    // Packet 0 has no neighbour before it, and packet - 1 would wrap round in the unsigned type.
    if (packet > 0) {
      EXPECT_NE(image[packet * 255 + 1], image[(packet - 1) * 255 + 1]) << packet;
    }
  }
}

// A late answer holds up the ones behind it: the module takes one request at
// a time, so whatever was asked meanwhile is answered after it, in order, and
// nothing is dropped.
TEST(CModuleLateAnswers, LaterAnswersWaitBehindALateOne) {
  using namespace std::chrono_literals;
  // Creates the folder that is to hold the registry hive file; a folder that already exists is no
  // error.
  std::filesystem::create_directories(
      std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
  struct Case {
    const char* faults;
    std::chrono::milliseconds least;  // the second reply comes no sooner than this after the requests
  };
  // The second reply is due after 300 ms in each row, by different routes: as the second answer,
  // as the sum of two delays of 150 ms because the first reply is held as well, and through its
  // command 0x30.
  for (const Case c : {Case{"late-at=2,late-ms=300", 300ms}, Case{"late-all=150", 300ms}, Case{"late=0x30:300", 300ms}}) {
    SCOPED_TRACE(c.faults);
    // A new module for each row, so the request counts checked at the end start from 0.
    CModule module;
    CModuleFaults f;
    SFlashFaults flash;
    Faults line;
    bool numbered = false;
    std::string error;
    ASSERT_TRUE(parseCModuleFaults(c.faults, f, flash, line, numbered, &error)) << error;
    module.setFaults(f);
    module.setPollStatus(0x07);
    ASSERT_TRUE(module.start("", &error)) << error;
    zym::serial::Error e;
    auto port = zym::serial::Port::open(module.pty().slavePath(), {}, &e);
    ASSERT_TRUE(port) << e.message;
    // Poll, status, poll in one write: the second request is the late one.
    std::vector<uint8_t> requests;
    for (uint8_t command : {uint8_t{0x00}, uint8_t{0x30}, uint8_t{0x00}}) {
      const auto t = CModule::telegram(command, {});
      requests.insert(requests.end(), t.begin(), t.end());
    }
    // Taken before the write, so the measured time can only come out longer than the real hold,
    // never shorter.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(port->write(requests, 3s).ok());
    std::vector<uint8_t> status(16);
    for (size_t i = 0; i < status.size(); ++i) status[i] = static_cast<uint8_t>(i);  // the module's default status
    std::vector<uint8_t> expected;
    for (const auto& t : {CModule::telegram(0x00, {0x07}), CModule::telegram(0x30, status), CModule::telegram(0x00, {0x07})})
      expected.insert(expected.end(), t.begin(), t.end());
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const size_t firstReply = CModule::telegram(0x00, {0x07}).size();
    std::chrono::steady_clock::time_point secondAt{};
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
      std::vector<uint8_t> buf(512);
      const auto r = port->read(buf, 200ms);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(r.count));
      // One byte beyond the first reply is enough to show that the second has begun. The default
      // time point means "not seen yet", so the moment is recorded once; if nothing ever comes, it
      // stays at that default and the check on the delay fails.
      if (secondAt == std::chrono::steady_clock::time_point{} && got.size() > firstReply)
        secondAt = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(got, expected) << "every reply, in the order of the requests";
    EXPECT_GE(secondAt - sent, c.least) << "the late reply was not held";
    EXPECT_EQ(module.count(0x00), 2u);
    EXPECT_EQ(module.count(0x30), 1u);
  }
}
