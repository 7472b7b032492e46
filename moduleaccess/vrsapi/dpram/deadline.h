// One deadline per call: noted at the call's entry, shared by every step of
// it. Elapsed time is taken from the 32-bit tick count, so it stays right
// across the count's wrap.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace zym::dpram {

class Deadline {
 public:
  Deadline(Clock& clock, uint16_t timeoutMs) : clock_(clock), start_(clock.tickCount()), timeout_(timeoutMs) {}

  uint32_t elapsed() const { return ticksSince(start_, clock_.tickCount()); }
  // A check point: the deadline has passed when elapsed is not below the time-out.
  bool passed() const { return elapsed() >= timeout_; }
  // Time-out minus elapsed, as the 16-bit count the next step takes.
  uint16_t remaining() const { return static_cast<uint16_t>(timeout_ - elapsed()); }
  uint16_t timeout() const { return timeout_; }

 private:
  Clock& clock_;
  uint32_t start_;
  uint16_t timeout_;
};

}  // namespace zym::dpram
