// What a request/reply link is still owed.
//
// Real peers answer in order, one request at a time, and answer every request
// they heard, however late. A request whose answer did not come in time (it
// timed out, was sent again, or its call gave up) still has that answer on
// its way, and nothing in most replies names the request they answer. So a
// link books every request it sends and every answer it takes; what was sent
// and never answered is owed, and before the next request goes out the link
// settles it: it waits for the owed answers (and drops them) until the line
// has stayed quiet for a bound, and only then sends. The bound is what the
// peer has shown: the slowest answer this link has seen, never below what the
// protocol grants, plus the time on the line. A clean link owes nothing and
// pays nothing: no wait, no extra byte.
//
// The ledger knows nothing of bytes or frames: each library keeps its own
// notion of "an answer" and hands settle() a function that waits for one.
// Times are plain milliseconds of a zym::Clock, so tests drive it with a fake
// clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/clock.h"

namespace zym {

class AnswerLedger {
 public:
  // What a library's wait for one answer saw.
  enum class Await { Answer, Quiet, Failed };
  // What settling found: every owed answer came; the line stayed quiet for a
  // bound, so the rest is written off; the wait itself failed (an I/O error).
  enum class Settle { Settled, WrittenOff, Failed };

  // floorMs: the least time the protocol grants a peer for an answer; the
  // settle bound never drops below it, whatever the link has measured.
  explicit AnswerLedger(uint32_t floorMs = 0) : floorMs_(floorMs) {}

  void setFloor(uint32_t floorMs) { floorMs_ = floorMs; }

  // A request (or a copy of one) went out at nowMs: its answer is expected.
  void sent(uint64_t nowMs) {
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.push_back(nowMs);
  }

  // An answer came at nowMs. The peer answers in order, so it answers the
  // oldest request still waiting; its delay teaches the link how slow the
  // peer may be. An answer when nothing was owed (a stray or repeated
  // frame) teaches nothing. An answer that was already waiting when it was
  // read counts as arriving then, so the delay learnt errs on the long side.
  void answered(uint64_t nowMs) {
    if (pending_.empty()) return;
    const uint64_t sentAt = pending_.front();
    pending_.pop_front();
    if (nowMs > sentAt) slowestMs_ = std::max<uint64_t>(slowestMs_, nowMs - sentAt);
  }

  // Answers still to come for requests already sent, the current one
  // included while its answer is awaited.
  size_t owed() const { return pending_.size(); }

  // The slowest answer seen so far, in ms (0 before the first).
  uint64_t slowestMs() const { return slowestMs_; }

  // How long the line must stay quiet before an owed answer is written off:
  // the slowest answer seen or the protocol's grant, whichever is longer,
  // plus the request's and the answer's time on the line.
  uint64_t boundMs(uint32_t lineMs) const { return std::max<uint64_t>(slowestMs_, floorMs_) + lineMs; }

  // The longer of a library's own reply wait and what this link has shown, so
  // that a peer known to be slow is not resent to while its answer is on the
  // way.
  uint64_t replyWaitMs(uint64_t ownWaitMs, uint32_t lineMs) const {
    return std::max<uint64_t>(ownWaitMs, slowestMs_ + lineMs);
  }

  // Forgets every owed answer (a link that was closed or reset).
  void clear() { pending_.clear(); }

  // Before a request: while answers are owed, awaitOne(deadlineMs) waits for
  // one answer until deadlineMs (on clock c), drops it and returns Answer, or
  // returns Quiet when the deadline passed with none, or Failed. Every answer
  // renews the deadline, as the next queued answer may follow one peer delay
  // behind. Nothing owed: returns at once without calling awaitOne.
  template <class AwaitOne>
  Settle settle(Clock& c, uint32_t lineMs, AwaitOne&& awaitOne) {
    while (!pending_.empty()) {
      const uint64_t deadline = c.nowMs() + boundMs(lineMs);
      switch (awaitOne(deadline)) {
        case Await::Answer:
          answered(c.nowMs());
          break;
        case Await::Quiet:
          // The peer had its time and more: what it never answered (a request
          // it did not hear) is not coming.
          pending_.clear();
          return Settle::WrittenOff;
        case Await::Failed:
          return Settle::Failed;
      }
    }
    return Settle::Settled;
  }

 private:
  // A link that never hears back does not grow without bound.
  static constexpr size_t kMaxPending = 64;

  std::deque<uint64_t> pending_;
  uint64_t slowestMs_ = 0;
  uint32_t floorMs_;
};

}  // namespace zym
