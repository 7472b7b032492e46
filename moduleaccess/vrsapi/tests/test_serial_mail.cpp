// The serial mail exchange over a scripted router: how the library waits for
// its output to drain, reads replies in pieces, and passes router failures up.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial_frame.h"
#include "serial_mail.h"

using namespace zym;
using namespace zym::vrsapi;

namespace {

struct Script {
  std::vector<std::string> calls;
  std::deque<std::vector<uint8_t>> reads;  // each read hands out one piece
  std::vector<uint8_t> stale;               // waits on the line before the next write
  int32_t readResult = 0;
  uint16_t outPending = 0;                  // what the out amount keeps saying
  int outPolls = 0;
  uint16_t writeTakes = 0xFFFF;             // at most this many bytes per write
};
Script* g = nullptr;

int32_t ZYM_CALL open(TpPath*, uint32_t, uint8_t, uint8_t, uint8_t) {
  g->calls.push_back("open");
  return 0;
}
int32_t ZYM_CALL close(TpPath*) {
  g->calls.push_back("close");
  return 0;
}
int32_t ZYM_CALL destroy(TpPath*) {
  g->calls.push_back("destroy");
  return 0;
}
int32_t ZYM_CALL inAmount(TpPath*, uint16_t* amount) {
  *amount = static_cast<uint16_t>(g->stale.size());
  return 0;
}
int32_t ZYM_CALL write(TpPath*, const uint8_t*, uint16_t* count, uint16_t) {
  g->calls.push_back("write");
  *count = std::min(*count, g->writeTakes);
  return 0;
}
int32_t ZYM_CALL outAmount(TpPath*, uint16_t* amount) {
  ++g->outPolls;
  *amount = g->outPending;
  return 0;
}
int32_t ZYM_CALL read(TpPath*, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  if (g->readResult) {
    *count = 0;
    return g->readResult;
  }
  if (!g->stale.empty()) {
    g->calls.push_back("read stale");
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(*count, g->stale.size()));
    std::copy_n(g->stale.begin(), n, buffer);
    g->stale.erase(g->stale.begin(), g->stale.begin() + n);
    *count = n;
    return 0;
  }
  if (g->reads.empty()) {
    zym::clock().sleepMs(timeoutMs);
    *count = 0;
    return 0;
  }
  auto& piece = g->reads.front();
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(*count, piece.size()));
  std::copy_n(piece.begin(), n, buffer);
  piece.erase(piece.begin(), piece.begin() + n);
  if (piece.empty()) g->reads.pop_front();
  *count = n;
  return 0;
}

std::vector<uint8_t> openReply(uint16_t value) {
  std::vector<uint8_t> f = {0x00, 0x0A, 0xFF, 0xF5, 0x00, 0x00, static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value)};
  const uint16_t crc = Crc16Modbus(f);
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

class SerialMail : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &script;
    api.SerialOpen = open;
    api.SerialClose = close;
    api.DestroyPath = destroy;
    api.SerialWrite = write;
    api.SerialGetOutAmount = outAmount;
    api.SerialGetInAmount = inAmount;
    api.SerialRead = read;
    setClock(&fake);
    h.Path = reinterpret_cast<TpPath*>(&script);
    h.PathType = 1;
  }
  void TearDown() override {
    setClock(nullptr);
    g = nullptr;
  }
  Script script;
  RouterApi api;
  FakeClock fake{100};
  VrsHandle h{};
};

std::vector<uint8_t> statusReply(uint16_t status) {
  std::vector<uint8_t> f = {0x00, 0x08, 0xFF, 0xF7, static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
  const uint16_t crc = Crc16Modbus(f);
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

// A reply of an earlier exchange (here: a second copy of a delivered send's
// reply) waits when the next send goes out: it is dropped, and the refusal
// that answers this send is what the caller gets.
TEST_F(SerialMail, BytesWaitingBeforeARequestAreDroppedNotTakenAsItsReply) {
  script.reads = {openReply(1)};
  ASSERT_EQ(openSerialPath(api, h), VRS_OK);
  script.calls.clear();
  script.stale = statusReply(0);
  script.stale.push_back(0x00);  // and a stray byte
  script.reads = {statusReply(0x0F01)};
  Mail m{};
  EXPECT_EQ(serialSendMail(api, h, &m, 10), 0x0F01);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"read stale", "write"}));
  EXPECT_TRUE(script.stale.empty());
}

std::vector<uint8_t> mailReply(uint16_t msgId) {
  std::vector<uint8_t> f(6 + 32 + 2, 0);
  f[0] = 0;
  f[1] = static_cast<uint8_t>(f.size());
  f[2] = 0xFF;
  f[3] = static_cast<uint8_t>(~f.size());
  f[6] = static_cast<uint8_t>(msgId >> 8);
  f[7] = static_cast<uint8_t>(msgId);
  const uint16_t crc = Crc16Modbus(std::span<const uint8_t>(f.data(), f.size() - 2));
  f[f.size() - 2] = static_cast<uint8_t>(crc >> 8);
  f[f.size() - 1] = static_cast<uint8_t>(crc);
  return f;
}

// A far end that answers in order but late: the call that waited in vain
// still has its reply coming, and it comes only after the next request was
// written. It is waited for and dropped before that request goes out, and
// the next call gets its own reply. On the test's clock.
TEST_F(SerialMail, AReplyStillOwedIsDroppedBeforeTheNextRequest) {
  struct Case {
    const char* name;
    bool receive;
    std::vector<uint8_t> late, own;  // the reply owed, the next call's own
    VrsResult expected;
    uint16_t msgId;
  } cases[] = {
      {"receive", true, mailReply(1), mailReply(2), VRS_OK, 2},
      {"send refused", false, statusReply(0), statusReply(0x0F01), 0x0F01, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script{};
    script.reads = {openReply(1)};
    ASSERT_EQ(openSerialPath(api, h), VRS_OK);
    Mail m{};
    // Nothing comes within the caller's 100 + 100 ms.
    EXPECT_EQ(c.receive ? serialReceiveMail(api, h, &m, 100) : serialSendMail(api, h, &m, 100), VRS_TIMEOUT);
    // Then the late reply and the next call's own, in order.
    script.reads = {c.late, c.own};
    m = Mail{};
    EXPECT_EQ(c.receive ? serialReceiveMail(api, h, &m, 100) : serialSendMail(api, h, &m, 100), c.expected);
    EXPECT_EQ(m.Header.MsgId, c.msgId);
    EXPECT_TRUE(script.reads.empty());
  }
}

// A link that owes nothing sends the next request at once: no read before
// it beyond the drop of what waits, no wait on the clock.
TEST_F(SerialMail, ACleanLinkSendsAtOnce) {
  script.reads = {openReply(1)};
  ASSERT_EQ(openSerialPath(api, h), VRS_OK);
  const uint64_t before = fake.nowMs();
  script.calls.clear();
  script.reads = {statusReply(0), mailReply(7)};
  Mail m{};
  EXPECT_EQ(serialSendMail(api, h, &m, 100), VRS_OK);
  EXPECT_EQ(serialReceiveMail(api, h, &m, 100), VRS_OK);
  EXPECT_EQ(m.Header.MsgId, 7);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"write", "write"}));
  EXPECT_EQ(fake.nowMs(), before);
}

TEST_F(SerialMail, OutputThatNeverDrainsFailsAfterTheFramesLineTimeAndASecond) {
  script.outPending = 8;
  EXPECT_EQ(openSerialPath(api, h), VRS_TIMEOUT);
  // Eight bytes at 57600 baud take 2 ms; the wait gives up after 1002.
  EXPECT_GE(fake.nowMs(), 100u + 1002);
  EXPECT_LE(fake.nowMs(), 100u + 1010);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"open", "write", "close", "destroy"}));
  EXPECT_EQ(h.Path, nullptr);
}

TEST_F(SerialMail, AWriteThatTakesPartOfTheFrameFails) {
  script.writeTakes = 4;
  EXPECT_EQ(openSerialPath(api, h), VRS_TIMEOUT);
  EXPECT_EQ(h.Path, nullptr);
}

TEST_F(SerialMail, RepliesArriveInPieces) {
  auto reply = openReply(1);
  script.reads = {std::vector<uint8_t>(reply.begin(), reply.begin() + 3),
                  std::vector<uint8_t>(reply.begin() + 3, reply.end())};
  ASSERT_EQ(openSerialPath(api, h), VRS_OK);
  EXPECT_EQ(h.SerialLinkOpen, 1);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"open", "write"}));
}

TEST_F(SerialMail, RouterFailuresPassUpUnchanged) {
  script.readResult = 10;
  EXPECT_EQ(openSerialPath(api, h), 10);
  EXPECT_EQ(h.Path, nullptr);
}

TEST_F(SerialMail, MailsOnAHandleWithoutOpenLinkAreRefused) {
  Mail m{};
  EXPECT_EQ(serialSendMail(api, h, &m, 10), VRS_NOT_AVAILABLE);
  EXPECT_EQ(serialReceiveMail(api, h, &m, 10), VRS_NOT_AVAILABLE);
  EXPECT_TRUE(script.calls.empty());
}

}  // namespace
