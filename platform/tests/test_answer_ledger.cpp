#include "platform/answer_ledger.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zym::AnswerLedger;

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
    ledger.sent(clock.nowMs());
    clock.advance(20);
    ledger.answered(clock.nowMs());
  }
  InOrderPeer peer{clock, {}};
  EXPECT_EQ(ledger.settle(clock, 10, peer), AnswerLedger::Settle::Settled);
  EXPECT_EQ(peer.waits, 0);
  EXPECT_EQ(clock.nowMs(), 1060u);
  EXPECT_EQ(ledger.slowestMs(), 20u);
}

TEST(AnswerLedger, LateAnswersOfATimedOutRequestAndItsResendAreSettledBeforeTheNextRequest) {
  zym::FakeClock clock(0);
  AnswerLedger ledger(1000);
  // Try 1 at 0 and the resend at 1360 are both still owed when the next
  // request is due at 1400; the peer answers each 1450 ms after it, in order.
  ledger.sent(0);
  ledger.sent(1360);
  clock.set(1400);
  InOrderPeer peer{clock, {1450, 2810}};
  EXPECT_EQ(ledger.owed(), 2u);
  EXPECT_EQ(ledger.settle(clock, 5, peer), AnswerLedger::Settle::Settled);
  EXPECT_EQ(ledger.owed(), 0u);
  EXPECT_EQ(clock.nowMs(), 2810u);
  EXPECT_EQ(ledger.slowestMs(), 1450u);
  EXPECT_EQ(ledger.boundMs(5), 1455u);
  EXPECT_EQ(ledger.replyWaitMs(1000, 5), 1455u);
}

TEST(AnswerLedger, AStalledPeerIsAwaitedABoundFromNowAndEachAnswerRenewsIt) {
  zym::FakeClock clock(0);
  AnswerLedger ledger(1300);
  // A call gave up after three tries; the peer stalls, then answers all
  // three at 5000, 5010 and 5020.
  ledger.sent(0);
  ledger.sent(1360);
  ledger.sent(2720);
  clock.set(4080);
  InOrderPeer peer{clock, {5000, 5010, 5020}};
  EXPECT_EQ(ledger.settle(clock, 60, peer), AnswerLedger::Settle::Settled);
  EXPECT_EQ(clock.nowMs(), 5020u);
  EXPECT_EQ(ledger.slowestMs(), 5000u);
}

TEST(AnswerLedger, AnAnswerThatNeverComesIsWrittenOffAfterTheLineStayedQuietForTheBound) {
  zym::FakeClock clock(0);
  AnswerLedger ledger(300);
  ledger.sent(0);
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
  ledger.sent(0);
  EXPECT_EQ(ledger.settle(clock, 0, [](uint64_t) { return AnswerLedger::Await::Failed; }),
            AnswerLedger::Settle::Failed);
  EXPECT_EQ(ledger.owed(), 1u);
  ledger.clear();
  EXPECT_EQ(ledger.owed(), 0u);
}

TEST(AnswerLedger, StrayAnswersTeachNothingAndTheBacklogIsCapped) {
  AnswerLedger ledger(100);
  ledger.answered(5000);
  EXPECT_EQ(ledger.slowestMs(), 0u);
  for (uint64_t t = 0; t < 1000; ++t) ledger.sent(t);
  EXPECT_LE(ledger.owed(), 64u);
}

}  // namespace
