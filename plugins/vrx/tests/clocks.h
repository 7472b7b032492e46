// A fake clock for tests that talk to a simulated peer on another thread:
// time moves by what is slept, and each sleep also lets a fraction of it pass
// in real time, so the peer gets to answer while a 10-second wait costs half
// a second.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace vrxtest {

class ScaledClock : public zym::Clock {
 public:
  explicit ScaledClock(unsigned divisor = 20) : divisor_(divisor) {}
  uint64_t nowMs() override { return now_.load(); }
  void sleepMs(uint32_t ms) override {
    now_ += ms;
    if (ms == 1000) ++secondSleeps_;
    std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(ms) * 1000 / divisor_));
  }
  // One-second sleeps so far (the XMODEM sender's attempts to see "C").
  unsigned secondSleeps() const { return secondSleeps_.load(); }

 private:
  unsigned divisor_;
  std::atomic<uint64_t> now_{0};
  std::atomic<unsigned> secondSleeps_{0};
};

// Installs a clock for one scope.
class ClockScope {
 public:
  explicit ClockScope(zym::Clock& c) { zym::setClock(&c); }
  ~ClockScope() { zym::setClock(nullptr); }
};

}  // namespace vrxtest
