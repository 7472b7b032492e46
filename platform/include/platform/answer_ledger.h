// What a request/reply link is still owed, and how long its peer takes.
//
// Real peers answer in order, one request at a time, and answer every request
// they heard, however late. A request whose answer did not come in time (it
// timed out, was sent again, or its call gave up) still has that answer on
// its way, and nothing in most replies names the request they answer. So a
// link books every request it sends and every answer it takes; what was sent
// and never answered is owed, and before the next request goes out the link
// settles it: it waits for the owed answers (and drops them) until the line
// has stayed quiet for a bound, and only then sends. A clean link owes
// nothing and pays nothing: no wait, no extra byte.
//
// The link also learns its peer's pace, the delay beyond what a request
// itself asked of the peer, so that a slow peer is neither resent to while
// its answer is on the way nor written off too early. What it learns must be
// what the peer did, or one bad sample stretches every later wait:
// - only an answer read inside the library's own wait for the request it
//   answers teaches, timed when it arrived; an answer read while settling, or
//   one owed to a request of an earlier call, has idled in a buffer for as
//   long as the caller liked;
// - what a request asks the peer to spend first (a mailbox wait, a format,
//   an install) is not the peer's delay;
// - an answer to a request that went out more than once may be the first
//   copy's late answer or a later copy's prompt one: it teaches no more than
//   the gap between the copies, so resends never feed the pace that times
//   them;
// - one slow answer moves the pace a quarter of the way, not all of it;
// - whatever it has learnt, no wait grows past the ceiling: a small multiple
//   (set per protocol) of the time the protocol grants the request at hand.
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

  // What the protocol gives the answer to one request.
  struct Grant {
    // How long a peer at its normal pace may take to answer: the library's
    // own reply wait for this request.
    uint32_t replyMs = 0;
    // What the request itself asks the peer to spend before it answers (a
    // mailbox wait, a format, an install); 0 for a plain request. The peer
    // may answer anywhere up to it, so none of it is the peer's delay.
    uint32_t allowanceMs = 0;
  };

  // floorMs: the least time the protocol grants an owed answer before it is
  // written off, whatever the link has measured. ceilingFactor: no wait
  // grows past this many times the grant of the request at hand.
  explicit AnswerLedger(uint32_t floorMs = 0, uint32_t ceilingFactor = 2)
      : floorMs_(floorMs), ceilingFactor_(std::max<uint32_t>(ceilingFactor, 1)) {}

  void setFloor(uint32_t floorMs) { floorMs_ = floorMs; }

  // A request went out at nowMs and the library now waits for its answer.
  void sent(uint64_t nowMs, Grant grant) {
    ++request_;
    book({nowMs, grant, request_, 0});
  }

  // Another copy of the request last sent went out at nowMs.
  void resent(uint64_t nowMs) {
    if (request_ == 0) return;
    Booking copy{nowMs, lastGrant_, request_, 0};
    // The copies' gap is what an answer to any of them may teach at most.
    for (auto& b : pending_)
      if (b.request == request_ && b.resendGapMs == 0) b.resendGapMs = gap(b.sentAt, nowMs);
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
      if (it->request == request_) {
        copy.resendGapMs = gap(it->sentAt, nowMs);
        break;
      }
    book(copy);
  }

  // An answer arrived at arrivedMs inside the library's own wait. The peer
  // answers in order, so it answers the oldest request still waiting. It
  // teaches the pace only when that request is the one the library is
  // waiting for (not one a call before left owed). An answer when nothing
  // was owed (a stray or repeated frame) teaches nothing.
  void answered(uint64_t arrivedMs) { take(arrivedMs, true); }

  // An answer that says nothing of the peer's pace (read late from a
  // buffer, or while settling) was taken.
  void answeredUntimed() { take(0, false); }

  // Answers still to come for requests already sent, the current one
  // included while its answer is awaited.
  size_t owed() const { return pending_.size(); }

  // The pace learnt so far: the peer's smoothed delay beyond what its
  // requests granted, in ms (0 before the first sample).
  uint64_t paceMs() const { return paceMs_; }

  // How long the line must stay quiet before the oldest owed answer is
  // written off: what the peer has shown or what the protocol grants,
  // whichever is longer, within the ceiling, plus the request's and the
  // answer's time on the line.
  uint64_t boundMs(uint32_t lineMs) const {
    const uint64_t grant = std::max<uint64_t>(floorMs_, pending_.empty() ? 0 : pending_.front().grant.replyMs);
    return std::min<uint64_t>(std::max<uint64_t>(grant, paceMs_), ceilingFactor_ * grant) + lineMs;
  }

  // A library's reply wait for a request with this grant: its own wait, or
  // longer for a peer that has shown itself slow, so that it is not resent
  // to while its answer is on the way; never past the ceiling.
  uint64_t replyWaitMs(Grant grant, uint32_t lineMs) const {
    const uint64_t own = grant.replyMs;
    return grant.allowanceMs +
           std::min<uint64_t>(std::max<uint64_t>(own, paceMs_ + lineMs), ceilingFactor_ * own + lineMs);
  }
  uint64_t replyWaitMs(uint32_t ownWaitMs, uint32_t lineMs) const { return replyWaitMs(Grant{ownWaitMs, 0}, lineMs); }

  // Forgets every owed answer (a link that was closed or reset). What the
  // link learnt of its peer's pace stays.
  void clear() { pending_.clear(); }

  // Before a request: while answers are owed, awaitOne(deadlineMs) waits for
  // one answer until deadlineMs (on clock c), drops it and returns Answer, or
  // returns Quiet when the deadline passed with none, or Failed. Every answer
  // renews the deadline, as the next queued answer may follow one peer delay
  // behind; an owed request that asked the peer for time (a format) is not
  // given up before that time is over. Nothing owed: returns at once without
  // calling awaitOne. Answers taken here teach nothing: they may have waited
  // in a buffer while the caller was idle.
  template <class AwaitOne>
  Settle settle(Clock& c, uint32_t lineMs, AwaitOne&& awaitOne) {
    while (!pending_.empty()) {
      const Booking& front = pending_.front();
      const uint64_t from = std::max<uint64_t>(c.nowMs(), front.sentAt + front.grant.allowanceMs);
      switch (awaitOne(from + boundMs(lineMs))) {
        case Await::Answer:
          answeredUntimed();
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
  struct Booking {
    uint64_t sentAt;
    Grant grant;
    uint64_t request;      // which request this is a copy of
    uint64_t resendGapMs;  // 0: sent once so far; else the gap to a neighbouring copy
  };

  // A link that never hears back does not grow without bound.
  static constexpr size_t kMaxPending = 64;

  static uint64_t gap(uint64_t a, uint64_t b) { return b > a ? b - a : 1; }

  void book(const Booking& b) {
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.push_back(b);
    lastGrant_ = b.grant;
  }

  void take(uint64_t arrivedMs, bool timed) {
    if (pending_.empty()) return;
    const Booking b = pending_.front();
    pending_.pop_front();
    if (!timed || b.request != request_) return;
    const uint64_t elapsed = arrivedMs > b.sentAt ? arrivedMs - b.sentAt : 0;
    uint64_t sample = elapsed > b.grant.allowanceMs ? elapsed - b.grant.allowanceMs : 0;
    if (b.resendGapMs != 0) sample = std::min(sample, b.resendGapMs);
    sample = std::min<uint64_t>(sample, uint64_t{ceilingFactor_} * std::max(b.grant.replyMs, floorMs_));
    learn(sample);
  }

  void learn(uint64_t sampleMs) {
    if (!learnt_) {
      paceMs_ = sampleMs;
      learnt_ = true;
      return;
    }
    // A quarter of the way towards the new sample: one answer held up by a
    // busy machine does not set the pace for the rest of the link.
    if (sampleMs >= paceMs_)
      paceMs_ += (sampleMs - paceMs_ + 3) / 4;
    else
      paceMs_ -= (paceMs_ - sampleMs) / 4;
  }

  std::deque<Booking> pending_;
  Grant lastGrant_{};
  uint64_t request_ = 0;
  uint64_t paceMs_ = 0;
  bool learnt_ = false;
  uint32_t floorMs_;
  uint32_t ceilingFactor_;
};

}  // namespace zym
