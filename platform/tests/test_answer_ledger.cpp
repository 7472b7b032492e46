#include "platform/answer_ledger.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/line_time.h"

namespace {

using zym::AnswerLedger;
using Grant = AnswerLedger::Grant;

// A peer that answers in order: each entry is the clock time at which the
// next owed answer reaches the line.
struct InOrderPeer {
  zym::FakeClock& clock;
  std::vector<uint64_t> arrivals;
  size_t next = 0;
  int waits = 0;
  AnswerLedger::Await operator()(uint64_t deadline) {
    ++waits;
    if (next < arrivals.size() && arrivals[next] <= deadline) {
      clock.set(std::max(clock.nowMs(), arrivals[next]));
      ++next;
      return AnswerLedger::Await::Answer;
    }
    clock.set(deadline);
    return AnswerLedger::Await::Quiet;
  }
};

TEST(AnswerLedger, CleanLinkOwesNothingAndNeverWaits) {
  zym::FakeClock clock(1000);
  AnswerLedger ledger(200);
  for (int i = 0; i < 3; ++i) {
    ledger.sent(clock.nowMs(), Grant{1000});
    clock.advance(20);
    ledger.answered(clock.nowMs());
  }
  InOrderPeer peer{clock, {}};
  EXPECT_EQ(ledger.settle(clock, 10, peer), AnswerLedger::Settle::Settled);
  EXPECT_EQ(peer.waits, 0);
  EXPECT_EQ(clock.nowMs(), 1060u);
  EXPECT_EQ(ledger.paceMs(), 20u);
  // A prompt peer's link keeps the protocol's own wait.
  EXPECT_EQ(ledger.replyWaitMs(1000, 10), 1000u);
}

TEST(AnswerLedger, LateAnswersOfATimedOutRequestAndItsResendAreSettledBeforeTheNextRequest) {
  zym::FakeClock clock(0);
  AnswerLedger ledger(1500);
  // Try 1 at 0 and the resend at 1360 are both still owed when the next
  // request is due at 1400; the peer answers each 1450 ms after it, in order.
  ledger.sent(0, Grant{1360});
  ledger.resent(1360);
  clock.set(1400);
  InOrderPeer peer{clock, {1450, 2810}};
  EXPECT_EQ(ledger.owed(), 2u);
  EXPECT_EQ(ledger.settle(clock, 5, peer), AnswerLedger::Settle::Settled);
  EXPECT_EQ(ledger.owed(), 0u);
  EXPECT_EQ(clock.nowMs(), 2810u);
  // Read while settling: nothing learnt.
  EXPECT_EQ(ledger.paceMs(), 0u);
}

TEST(AnswerLedger, AStalledPeerIsAwaitedABoundFromNowAndEachAnswerRenewsIt) {
  zym::FakeClock clock(0);
  AnswerLedger ledger(1300);
  // A call gave up after three tries; the peer stalls, then answers all
  // three at 5000, 5010 and 5020.
  ledger.sent(0, Grant{1300});
  ledger.resent(1360);
  ledger.resent(2720);
  clock.set(4080);
  InOrderPeer peer{clock, {5000, 5010, 5020}};
  EXPECT_EQ(ledger.settle(clock, 60, peer), AnswerLedger::Settle::Settled);
  EXPECT_EQ(clock.nowMs(), 5020u);
  EXPECT_EQ(ledger.paceMs(), 0u);
}

TEST(AnswerLedger, AnAnswerThatNeverComesIsWrittenOffAfterTheLineStayedQuietForTheBound) {
  zym::FakeClock clock(0);
  AnswerLedger ledger(300);
  ledger.sent(0, Grant{300});
  clock.set(300);
  InOrderPeer peer{clock, {}};
  EXPECT_EQ(ledger.settle(clock, 50, peer), AnswerLedger::Settle::WrittenOff);
  EXPECT_EQ(clock.nowMs(), 650u);
  EXPECT_EQ(ledger.owed(), 0u);
  // The next settle owes nothing again.
  EXPECT_EQ(ledger.settle(clock, 50, peer), AnswerLedger::Settle::Settled);
  EXPECT_EQ(peer.waits, 1);
}

TEST(AnswerLedger, AFailedWaitKeepsWhatIsOwed) {
  zym::FakeClock clock(0);
  AnswerLedger ledger;
  ledger.sent(0, Grant{100});
  EXPECT_EQ(ledger.settle(clock, 0, [](uint64_t) { return AnswerLedger::Await::Failed; }),
            AnswerLedger::Settle::Failed);
  EXPECT_EQ(ledger.owed(), 1u);
  ledger.clear();
  EXPECT_EQ(ledger.owed(), 0u);
}

TEST(AnswerLedger, StrayAnswersTeachNothingAndTheBacklogIsCapped) {
  AnswerLedger ledger(100);
  ledger.answered(5000);
  EXPECT_EQ(ledger.paceMs(), 0u);
  for (uint64_t t = 0; t < 1000; ++t) ledger.sent(t, Grant{100});
  EXPECT_LE(ledger.owed(), 64u);
}

// A caller idle for a minute between calls: the answer its last call left
// owed is read only at the next request. It is settled, and neither it nor
// an answer to an earlier call read in a later call's wait teaches the idle
// minute as the peer's pace.
TEST(AnswerLedger, AnIdleMinuteBetweenCallsTeachesNothing) {
  zym::FakeClock clock(0);
  AnswerLedger ledger(1300, 2);
  ledger.sent(0, Grant{1300});
  ledger.resent(1300);
  clock.set(1320);
  ledger.answered(1320);  // the resend's prompt answer ends the call
  clock.set(61320);       // the caller idles
  InOrderPeer peer{clock, {}};
  const uint64_t before = clock.nowMs();
  EXPECT_EQ(ledger.settle(clock, 10, peer), AnswerLedger::Settle::WrittenOff);
  EXPECT_EQ(clock.nowMs() - before, 1310u);  // one grant, not the minute
  // A request of an earlier call answered inside a later call's wait.
  ledger.sent(clock.nowMs(), Grant{1300});
  clock.advance(60000);
  ledger.sent(clock.nowMs(), Grant{1300});
  ledger.answered(clock.nowMs() + 5);  // the earlier request's answer
  EXPECT_LE(ledger.paceMs(), 1300u);
  EXPECT_LE(ledger.replyWaitMs(1300, 10), 2u * 1300 + 10);
}

// What a request asks of the peer (a mailbox wait, a format) is not the
// peer's pace: a receive answered after 4.9 s of a 5-s mailbox wait teaches
// nothing, and a format answered late is awaited for its whole allowance
// while settling, never written off early.
TEST(AnswerLedger, WhatARequestGrantedIsNotThePeersDelay) {
  zym::FakeClock clock(0);
  AnswerLedger ledger(300);
  ledger.sent(0, Grant{300, 5000});
  ledger.answered(4900);
  EXPECT_EQ(ledger.paceMs(), 0u);
  EXPECT_EQ(ledger.replyWaitMs(Grant{300, 5000}, 20), 5300u);
  // A format (30 s allowed) whose call gave up after 1 s: its answer at 29 s
  // is still settled, not written off at the bound.
  clock.set(10000);
  ledger.sent(10000, Grant{300, 30000});
  clock.set(11000);
  InOrderPeer peer{clock, {39000}};
  EXPECT_EQ(ledger.settle(clock, 20, peer), AnswerLedger::Settle::Settled);
  EXPECT_EQ(ledger.paceMs(), 0u);
  // The next plain request still gets the plain grant.
  EXPECT_EQ(ledger.replyWaitMs(300, 20), 300u);
}

// A peer that loses one frame in a while but answers what it hears at once:
// every loss costs the same resend wait and the same settle bound, the 20th
// as the first, because an answer to a resent request teaches no more than
// the gap between its copies and the ceiling caps what it teaches.
TEST(AnswerLedger, EveryLostFrameCostsTheSameTheTwentiethAsTheFirst) {
  zym::FakeClock clock(0);
  const uint32_t grant = 1000, line = 30;
  AnswerLedger ledger(grant, 2);
  std::vector<uint64_t> resendAt, settleCost;
  for (int loss = 0; loss < 20; ++loss) {
    // Nine clean requests, then one whose first copy is lost.
    for (int i = 0; i < 9; ++i) {
      ledger.sent(clock.nowMs(), Grant{grant});
      clock.advance(20);
      ledger.answered(clock.nowMs());
    }
    InOrderPeer none{clock, {}};
    ASSERT_EQ(ledger.settle(clock, line, none), AnswerLedger::Settle::Settled);
    const uint64_t start = clock.nowMs();
    ledger.sent(start, Grant{grant});
    clock.advance(ledger.replyWaitMs(grant, line));
    resendAt.push_back(clock.nowMs() - start);
    ledger.resent(clock.nowMs());
    clock.advance(20);
    ledger.answered(clock.nowMs());  // the resend's prompt answer
    // The lost copy's entry stays owed: the next request settles it.
    const uint64_t before = clock.nowMs();
    ASSERT_EQ(ledger.settle(clock, line, none), AnswerLedger::Settle::WrittenOff);
    settleCost.push_back(clock.nowMs() - before);
  }
  for (size_t i = 0; i < resendAt.size(); ++i) {
    EXPECT_LE(resendAt[i], grant + line) << "loss " << i + 1;
    EXPECT_EQ(settleCost[i], settleCost[0]) << "loss " << i + 1;
  }
  EXPECT_LE(resendAt.back(), 2u * grant + line);
}

// A slow but honest peer teaches its pace, within the ceiling: the reply
// wait grows to what it did, and no further than the ceiling whatever it
// shows.
TEST(AnswerLedger, APeerSlowerThanTheGrantIsLearntWithinTheCeiling) {
  struct Row {
    uint64_t answerMs;
    uint64_t expectWaitAtLeast;
    uint64_t expectWaitAtMost;
  };
  const Row rows[] = {{1200, 1200, 1300}, {1900, 1900, 2050}, {60000, 2050, 2050}};
  for (const Row& row : rows) {
    zym::FakeClock clock(0);
    AnswerLedger ledger(1000, 2);
    for (int i = 0; i < 30; ++i) {
      const uint64_t start = clock.nowMs();
      ledger.sent(start, Grant{1000});
      clock.set(start + row.answerMs);
      ledger.answered(clock.nowMs());
    }
    const uint64_t wait = ledger.replyWaitMs(1000, 50);
    EXPECT_GE(wait, row.expectWaitAtLeast) << row.answerMs;
    EXPECT_LE(wait, row.expectWaitAtMost) << row.answerMs;
    EXPECT_LE(ledger.boundMs(50), 2050u) << row.answerMs;
  }
}

TEST(AnswerLedger, OneSlowAnswerMovesThePaceAQuarterOfTheWay) {
  AnswerLedger ledger(1000);
  for (int i = 0; i < 5; ++i) {
    ledger.sent(uint64_t(i) * 100, Grant{1000});
    ledger.answered(uint64_t(i) * 100 + 20);
  }
  ledger.sent(1000, Grant{1000});
  ledger.answered(1000 + 580);
  EXPECT_EQ(ledger.paceMs(), 160u);
}

TEST(LineTime, RoundsUpToWholeMilliseconds) {
  EXPECT_EQ(zym::lineTimeMs(0, 57600), 0u);
  EXPECT_EQ(zym::lineTimeMs(1, 57600), 1u);
  EXPECT_EQ(zym::lineTimeMs(600, 57600), 105u);
  EXPECT_EQ(zym::lineTimeMs(290, 38400), 76u);
  EXPECT_EQ(zym::lineTimeMs(10, 9600, 11), 12u);
}

}  // namespace
