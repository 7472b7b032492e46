// The simulated S-family flash module's answers name their mail (MsgId and
// Command echoed), and the faults of its serial line in 290-byte frames put
// copies, late answers and stray bytes where a test asks for them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/serial.h"
#include "sim/modbus_crc.h"
#include "sim/sflash.h"
#include "sim/sflash_serial.h"

using namespace std::chrono_literals;
using zym::sim::MailKey;

namespace {

constexpr auto kWait = 3000ms;

// Builds a single-frame mail; data, DataSize and offsets stay zero unless the caller sets them
// afterwards.
Mail mail(uint16_t id, uint16_t info, uint16_t command, uint16_t frame = 1) {
  Mail m{};
  m.Header.MsgId = id;
  m.Header.MsgInfo = info;
  m.Header.Command = command;
  m.Header.FrameCount = 1;
  m.Header.FrameNumber = frame;
  return m;
}

TEST(SFlashAnswers, EchoTheMailsMsgIdAndCommand) {
  struct Case {
    const char* name;
    Mail request;
    uint16_t msgInfo;
  };
  Mail block = mail(0x1234, 0x4004, 2, 1);
  block.Header.DataSize = 256;
  block.Header.OffsetLow = 0x0400;
  // The last column is the MsgInfo expected back: the request's 0x4000 bit is cleared, so 0x4004
  // gives 0x0004, and a refusal sets 0x8000 instead, so 0x4006 gives 0x8006. MsgId 0xFFFF tries
  // the top of the 16-bit range.
  const Case cases[] = {
      {"preparation 1", mail(7, 0x4006, 1), 0x0006},
      {"preparation 2", mail(8, 0x4006, 2), 0x0006},
      {"program start", mail(0xFFFF, 0x4004, 1), 0x0004},
      {"program block", block, 0x0004},
      {"module information", mail(1, 0x4006, 18), 0x0006},
      {"software reset", mail(1, 0x4005, 1), 0x0005},
      {"unknown command, refused", mail(42, 0x4006, 77), 0x8006},
  };
  // One module takes all the cases in table order, so the preparation mails come before the
  // program mails.
  zym::sim::SFlashModule module;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = module.handle(c.request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Header.MsgId, c.request.Header.MsgId);
    EXPECT_EQ(answer->Header.Command, c.request.Header.Command);
    EXPECT_EQ(answer->Header.FrameNumber, c.request.Header.FrameNumber);
    EXPECT_EQ(answer->Header.MsgInfo, c.msgInfo);
  }
}

TEST(SFlashLineFaults, ParsesKeysAndRefusesWhatItDoesNotKnow) {
  zym::sim::SFlashLineFaults line;
  zym::sim::SFlashFaults module;
  std::string why;
  // A key reads MsgInfo in hex, then Command, then frame: "4004:2:3" becomes {0x4004, 2, 3}. One
  // text fills both structures, the line's faults and the module's refuse and silent sets.
  ASSERT_TRUE(zym::sim::parseSFlashLineFaults(
      "duplicate=4004:2:3,late=4004:3:0,late-ms=20000,late-until=4004:2:5,stray-before=4006:1:0,"
      "stray-after=4004:1:1,refuse=4004:3:0,silent=4006:2:0",
      line, module, &why))
      << why;
  EXPECT_EQ(line.duplicate, (std::set<MailKey>{{0x4004, 2, 3}}));
  EXPECT_EQ(line.late, (std::set<MailKey>{{0x4004, 3, 0}}));
  EXPECT_EQ(line.lateBy, 20000ms);
  EXPECT_EQ(line.lateUntil, (MailKey{0x4004, 2, 5}));
  EXPECT_EQ(line.strayBefore, (std::set<MailKey>{{0x4006, 1, 0}}));
  EXPECT_EQ(line.strayAfter, (std::set<MailKey>{{0x4004, 1, 1}}));
  EXPECT_EQ(module.refuse, (std::set<MailKey>{{0x4004, 3, 0}}));
  EXPECT_EQ(module.silent, (std::set<MailKey>{{0x4006, 2, 0}}));
  // Missing value, too few or too many parts, zero or non-numeric values and an unknown name are
  // all refused. So is 10000, which in hex is one more than 16 bits can hold.
  for (const char* bad : {"duplicate", "duplicate=4004:2", "duplicate=4004:2:3:4", "late-ms=0", "late-ms=x",
                          "duplicate=x:2:3", "echo=4004:2:3", "refuse=10000:1:1"}) {
    zym::sim::SFlashLineFaults l;
    zym::sim::SFlashFaults m;
    EXPECT_FALSE(zym::sim::parseSFlashLineFaults(bad, l, m, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// --- the line over a pseudo-terminal

std::vector<uint8_t> frame(const Mail& m) {
  // 290 bytes are 16 of header, 272 of data and 2 of CRC. The mail's data is not copied and goes
  // out as zeros, so use this only for mails without data.
  std::vector<uint8_t> f(290, 0);
  const MailHeader& h = m.Header;
  const uint16_t w[8] = {h.MsgId, h.MsgInfo, h.Command, h.DataSize, h.FrameCount, h.FrameNumber, h.OffsetHigh, h.OffsetLow};
  // Each word goes high byte first: MsgId 0x1234 becomes 12 34.
  for (int i = 0; i < 8; ++i) f[2 * i] = static_cast<uint8_t>(w[i] >> 8), f[2 * i + 1] = static_cast<uint8_t>(w[i]);
  // The CRC covers all but its own two bytes and is sent high byte first, the reverse of the usual
  // Modbus order.
  const uint16_t crc = zym::sim::modbusCrc(f.data(), 288);
  f[288] = static_cast<uint8_t>(crc >> 8);
  f[289] = static_cast<uint8_t>(crc);
  return f;
}

class SFlashLineOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(
        std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
    std::string error;
    ASSERT_TRUE(line.startPty("COM6", &error)) << error;
    zym::serial::Error e;
    port = zym::serial::Port::open("COM6", {}, &e);
    ASSERT_TRUE(port) << e.message;
  }
  void TearDown() override {
    // The port is closed before the pseudo-terminal behind it goes away.
    port.reset();
    line.stopPty();
  }
  void send(const Mail& m) {
    const auto f = frame(m);
    ASSERT_TRUE(port->write(f, kWait).ok());
  }
  // Exactly n bytes, or what came within the wait.
  std::vector<uint8_t> take(size_t n) {
    std::vector<uint8_t> buf(n);
    const auto r = port->read(buf, kWait);
    // Cut to what arrived, so a test's size check exposes a short read before it indexes the
    // buffer.
    buf.resize(r.count);
    return buf;
  }
  // Nothing more within a short wait (only for lines that must stay quiet).
  bool quiet() {
    std::vector<uint8_t> b(1);
    // Costs the full 200 ms when the line is quiet, and swallows a byte when it is not.
    return port->read(b, 200ms).count == 0;
  }
  // The line holds n answers back (it takes the mail on a thread of its own).
  bool waitHeld(unsigned n) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (line.held() != n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return line.held() == n;
  }
  // The offset picks a frame out of a longer read: 290 for the second of two, 1 for a frame behind
  // a stray byte.
  static uint16_t msgId(const std::vector<uint8_t>& f, size_t at = 0) {
    return static_cast<uint16_t>(f[at] << 8 | f[at + 1]);
  }

  zym::sim::SFlashModule flash;
  // The handler calls flash, so flash must be declared first: members are destroyed in reverse
  // order, and the line then goes before the module it uses.
  zym::sim::SFlashLine line{[this](const Mail& m) { return flash.handle(m); }};
  std::unique_ptr<zym::serial::Port> port;
};

TEST_F(SFlashLineOnPty, ACopyGoesAheadOfTheAnswerToTheNextMail) {
  zym::sim::SFlashLineFaults f;
  // Frame 0 in the key also matches this mail, whose FrameNumber is 1.
  f.duplicate = {MailKey{0x4006, 1, 0}};
  line.setFaults(f);
  send(mail(10, 0x4006, 1));
  auto a = take(290);
  ASSERT_EQ(a.size(), 290u);
  EXPECT_EQ(msgId(a), 10);
  EXPECT_TRUE(quiet()) << "the copy waits for the next mail";
  send(mail(11, 0x4006, 2));
  // Two frames of 290 bytes: the copy of answer 10, then answer 11.
  a = take(580);
  ASSERT_EQ(a.size(), 580u);
  EXPECT_EQ(msgId(a), 10);
  EXPECT_EQ(msgId(a, 290), 11);
  EXPECT_EQ(line.duplicatesSent(), 1u);
}

TEST_F(SFlashLineOnPty, StrayBytesGoBeforeOrAfterTheirAnswer) {
  zym::sim::SFlashLineFaults f;
  f.strayBefore = {MailKey{0x4006, 1, 0}};
  f.strayAfter = {MailKey{0x4006, 2, 0}};
  line.setFaults(f);
  send(mail(20, 0x4006, 1));
  // One frame and one stray byte make 291.
  auto a = take(291);
  ASSERT_EQ(a.size(), 291u);
  EXPECT_EQ(a[0], 0x00);
  EXPECT_EQ(msgId(a, 1), 20);
  send(mail(21, 0x4006, 2));
  a = take(291);
  ASSERT_EQ(a.size(), 291u);
  EXPECT_EQ(msgId(a), 21);
  EXPECT_EQ(a[290], 0x00);
  EXPECT_EQ(line.straysSent(), 2u);
}

TEST_F(SFlashLineOnPty, AHeldAnswerGoesOutWhenReleasedOrAheadOfTheNamedMail) {
  zym::sim::SFlashLineFaults f;
  f.late = {MailKey{0x4006, 1, 0}};
  line.setFaults(f);
  send(mail(30, 0x4006, 1));
  ASSERT_TRUE(waitHeld(1));
  EXPECT_TRUE(quiet());
  ASSERT_TRUE(line.releaseLate());
  auto a = take(290);
  ASSERT_EQ(a.size(), 290u);
  EXPECT_EQ(msgId(a), 30);

  // The faults set above still apply, so this answer is held as well.
  send(mail(31, 0x4006, 1));
  ASSERT_TRUE(waitHeld(1));
  zym::sim::SFlashLineFaults until;
  until.lateUntil = MailKey{0x4004, 1, 0};
  // The new faults no longer list the mail as late, yet the answer already held must survive the
  // change.
  line.setFaults(until);
  send(mail(32, 0x4006, 2));  // not the named mail: the held answer stays
  a = take(290);
  ASSERT_EQ(a.size(), 290u);
  EXPECT_EQ(msgId(a), 32);
  EXPECT_EQ(line.held(), 1u);
  // This mail matches lateUntil, so answer 31 leaves first and 33 follows it.
  send(mail(33, 0x4004, 1));
  a = take(580);
  ASSERT_EQ(a.size(), 580u);
  EXPECT_EQ(msgId(a), 31);
  EXPECT_EQ(msgId(a, 290), 33);
  // Both ways out count: one answer released by hand, one by the named mail.
  EXPECT_EQ(line.lateSent(), 2u);
}

}  // namespace
