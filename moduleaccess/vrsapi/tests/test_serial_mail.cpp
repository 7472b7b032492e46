// The serial mail exchange over a scripted router: how the library waits for
// its output to drain, reads replies in pieces, and passes router failures up.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/line_time.h"
#include "serial_frame.h"
#include "serial_mail.h"

using namespace zym;
using namespace zym::vrsapi;

namespace {

// How a far end on the test's clock answers one request: this long after
// it, or never (the request or its answer was lost).
struct Answer {
  std::optional<uint32_t> afterMs;
  std::vector<uint8_t> reply;
};
Answer answerAfter(uint32_t ms, std::vector<uint8_t> reply) { return {ms, std::move(reply)}; }
Answer lost() { return {}; }

struct Script {
  std::vector<std::string> calls;
  std::deque<std::vector<uint8_t>> reads;  // each read hands out one piece
  std::deque<Answer> answers;               // one per request written, in order
  struct Due {
    uint64_t atMs;
    std::vector<uint8_t> bytes;
  };
  std::deque<Due> due;                      // answers on their way, in order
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
  size_t n = g->stale.size();
  for (const auto& d : g->due)
    if (d.atMs <= zym::clock().nowMs()) n += d.bytes.size();
  *amount = static_cast<uint16_t>(n);
  return 0;
}
int32_t ZYM_CALL write(TpPath*, const uint8_t*, uint16_t* count, uint16_t) {
  g->calls.push_back("write");
  *count = std::min(*count, g->writeTakes);
  if (!g->answers.empty()) {
    // The far end answers in order: never ahead of an answer still on its way.
    Answer a = std::move(g->answers.front());
    g->answers.pop_front();
    if (a.afterMs) {
      uint64_t at = zym::clock().nowMs() + *a.afterMs;
      if (!g->due.empty()) at = std::max(at, g->due.back().atMs);
      g->due.push_back({at, std::move(a.reply)});
    }
  }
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
  if (g->reads.empty() && !g->due.empty()) {
    // The next answer arrives when it is due, if that is within the read's time-out.
    auto& d = g->due.front();
    const uint64_t now = zym::clock().nowMs();
    if (d.atMs > now + timeoutMs) {
      zym::clock().sleepMs(timeoutMs);
      *count = 0;
      return 0;
    }
    if (d.atMs > now) zym::clock().sleepMs(static_cast<uint32_t>(d.atMs - now));
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(*count, d.bytes.size()));
    std::copy_n(d.bytes.begin(), n, buffer);
    d.bytes.erase(d.bytes.begin(), d.bytes.begin() + n);
    if (d.bytes.empty()) g->due.pop_front();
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

// The library's figures: a call waits the mailbox wait its request granted
// and 100 ms; no wait ends later than 900 ms past that mailbox wait plus the
// time of a full request and reply on the line (298 bytes each way at 57600
// baud), and an answer still owed is waited for that long before it is
// written off.
constexpr uint32_t kMarginMs = 100;
constexpr uint32_t kLineMs = 2 * lineTimeMs(298, 57600);
constexpr uint32_t kCeilingMs = 900 + kLineMs;
constexpr uint32_t kSettleBoundMs = 900 + kLineMs;

// Mails on the test's clock with a far end that answers each request at a
// set time (script.answers) or never.
class SerialMailOnTime : public SerialMail {
 protected:
  // Opens the path, the far end then answering the requests as given.
  void openWith(std::vector<Answer> answers) {
    script = Script{};
    script.answers.push_back(answerAfter(0, openReply(1)));
    for (auto& a : answers) script.answers.push_back(std::move(a));
    ASSERT_EQ(openSerialPath(api, h), VRS_OK);
  }
  struct Call {
    VrsResult result;
    uint16_t msgId;   // of the mail received
    uint64_t tookMs;  // on the test's clock
  };
  Call receive(uint16_t timeoutMs) {
    Mail m{};
    const uint64_t start = fake.nowMs();
    const VrsResult r = serialReceiveMail(api, h, &m, timeoutMs);
    return {r, m.Header.MsgId, fake.nowMs() - start};
  }
};

// A receive whose answer came after its caller gave up, or never came; then
// the caller idles. The next call with a short time-out gives up (or gets
// its own mail) within its own wait and one settle, whatever the idle time:
// an answer that waited in a buffer all that while says nothing of how slow
// the far end is.
TEST_F(SerialMailOnTime, AnIdleCallerCostsTheNextCallNoMoreThanItsWaitAndOneSettle) {
  struct Case {
    const char* name;
    Answer first;  // to a receive with 500 ms
    uint64_t idleMs;
    Answer second;  // to the next receive with 500 ms
    VrsResult expected;
    uint16_t msgId;
  } cases[] = {
      {"late answer, 45 s idle, the next lost", answerAfter(800, mailReply(1)), 45000, lost(), VRS_TIMEOUT, 0},
      {"late answer, a minute idle, the next comes", answerAfter(800, mailReply(1)), 60000,
       answerAfter(5, mailReply(2)), VRS_OK, 2},
      {"lost answer, a minute idle, the next lost", lost(), 60000, lost(), VRS_TIMEOUT, 0},
      {"lost answer, 45 s idle, the next comes", lost(), 45000, answerAfter(5, mailReply(2)), VRS_OK, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    openWith({c.first, c.second});
    EXPECT_EQ(receive(500).result, VRS_TIMEOUT);
    fake.advance(c.idleMs);
    const Call next = receive(500);
    EXPECT_EQ(next.result, c.expected);
    EXPECT_EQ(next.msgId, c.msgId);
    EXPECT_LE(next.tookMs, 500 + kCeilingMs + kSettleBoundMs);
    if (c.expected == VRS_TIMEOUT) {
      EXPECT_GE(next.tookMs, 500 + kMarginMs);
    }
  }
}

// A far end that spends most of the mailbox wait its request granted did
// what it was asked: none of that is its delay. A later call whose answer
// is lost gives up after its own wait, not after the mailbox wait learnt.
TEST_F(SerialMailOnTime, ALongMailboxWaitTeachesNothing) {
  struct Case {
    const char* name;
    bool receive;
    uint32_t answeredAfterMs;  // of a 5-s mailbox wait
  } cases[] = {
      {"a receive's mail after 4.9 s", true, 4900},
      {"a receive's mail at the end of the wait", true, 5000},
      {"a send taken after 4.9 s", false, 4900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openWith({answerAfter(c.answeredAfterMs, c.receive ? mailReply(1) : statusReply(0)), lost()});
    Mail m{};
    EXPECT_EQ(c.receive ? serialReceiveMail(api, h, &m, 5000) : serialSendMail(api, h, &m, 5000), VRS_OK);
    const Call next = receive(500);
    EXPECT_EQ(next.result, VRS_TIMEOUT);
    EXPECT_EQ(next.tookMs, 500 + kMarginMs);
  }
}

// What a far end's slow answers teach moves a later call's wait a little,
// never past the ceiling, and one slow answer among prompt ones does not set
// the pace for the rest of the link.
TEST_F(SerialMailOnTime, SlowAnswersDoNotStretchLaterCallsPastTheirCeiling) {
  struct Step {
    uint32_t afterMs;  // the answer to a receive with 500 ms
    VrsResult expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> before;
    uint64_t lostCallAtMost;  // then a receive with 500 ms whose answer is lost
  };
  std::vector<Case> cases;
  // 57 ms past the mailbox wait moves the pace a quarter of the way (and the
  // prompt answers behind it move it back): the call waits its own 600 ms,
  // the line time and at most that quarter.
  cases.push_back({"one answer at 557 ms, then prompt ones",
                   {{557, VRS_OK}, {2, VRS_OK}, {2, VRS_OK}, {2, VRS_OK}},
                   500 + kMarginMs + kLineMs + 57 / 4});
  // A second behind every mailbox wait: the first call gives up, its answer
  // comes while the next one settles, and from then on every call waits up
  // to the ceiling and gets its answer.
  Case slow{"every answer a second past its mailbox wait, twenty times", {{1500, VRS_TIMEOUT}}, 500 + kCeilingMs};
  for (int i = 0; i < 20; ++i) slow.before.push_back({1500, VRS_OK});
  cases.push_back(slow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> answers;
    for (uint16_t i = 0; i < c.before.size(); ++i) answers.push_back(answerAfter(c.before[i].afterMs, mailReply(i + 1)));
    answers.push_back(lost());
    openWith(std::move(answers));
    for (size_t i = 0; i < c.before.size(); ++i) EXPECT_EQ(receive(500).result, c.before[i].expected) << "call " << i + 1;
    const Call last = receive(500);
    EXPECT_EQ(last.result, VRS_TIMEOUT);
    EXPECT_LE(last.tookMs, c.lostCallAtMost);
  }
}

// On a link that loses an answer now and then but answers every request it
// hears at once, each loss costs the call's own wait and one settle before
// the next request, the twentieth the same as the first.
TEST_F(SerialMailOnTime, TheTwentiethLostAnswerCostsWhatTheFirstDid) {
  std::vector<Answer> answers;
  for (uint16_t i = 1; i <= 20; ++i) {
    answers.push_back(lost());
    answers.push_back(answerAfter(2, mailReply(i)));
  }
  openWith(std::move(answers));
  std::vector<uint64_t> costs;
  for (uint16_t i = 1; i <= 20; ++i) {
    const Call gone = receive(500);
    const Call next = receive(500);
    EXPECT_EQ(gone.result, VRS_TIMEOUT) << "loss " << i;
    EXPECT_EQ(next.result, VRS_OK) << "loss " << i;
    EXPECT_EQ(next.msgId, i) << "loss " << i;
    costs.push_back(gone.tookMs + next.tookMs);
  }
  EXPECT_LE(costs.front(), 500 + kMarginMs + kSettleBoundMs + 2);
  for (size_t i = 1; i < costs.size(); ++i) EXPECT_EQ(costs[i], costs.front()) << "loss " << i + 1;
}

}  // namespace
