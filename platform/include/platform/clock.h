// Time for protocol code: tick counts, sleeps and periodic timers, behind one
// interface that tests replace with a fake clock (a 30-second wait then costs
// no real time).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zym {

class Clock {
 public:
  virtual ~Clock() = default;
  // Steady milliseconds since an arbitrary start.
  virtual uint64_t nowMs() = 0;
  virtual void sleepMs(uint32_t ms) = 0;
  // 32-bit tick count that wraps like the Windows one.
  uint32_t tickCount() { return static_cast<uint32_t>(nowMs()); }
};

// The steady clock.
Clock& systemClock();
// The clock protocol code uses: the system clock unless a test installed another.
Clock& clock();
// Installs c (nullptr restores the system clock). Not for use while other
// threads run protocol code.
void setClock(Clock* c);

// A clock that only moves when told to; sleepMs advances it at once.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint64_t startMs = 0) : now_(startMs) {}
  uint64_t nowMs() override { return now_.load(); }
  void sleepMs(uint32_t ms) override { now_ += ms; }
  void advance(uint64_t ms) { now_ += ms; }
  void set(uint64_t ms) { now_ = ms; }

 private:
  std::atomic<uint64_t> now_;
};

// A clock that runs factor times faster than the steady clock: sleeps last
// 1/factor of their time. For tests of code that waits on threads of its own
// (a FakeClock would let such a thread spin), so a 30-s wait costs 3 s at 10.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(unsigned factor, uint64_t startMs = 1000000)
      : factor_(factor == 0 ? 1 : factor), startMs_(startMs), origin_(std::chrono::steady_clock::now()) {}
  uint64_t nowMs() override {
    const auto real = std::chrono::steady_clock::now() - origin_;
    return startMs_ +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(real).count()) * factor_ / 1000;
  }
  void sleepMs(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<uint64_t>(ms) * 1000 / factor_));
  }

 private:
  unsigned factor_;
  uint64_t startMs_;
  std::chrono::steady_clock::time_point origin_;
};

// Elapsed time between two 32-bit tick counts, correct across the wrap.
inline uint32_t ticksSince(uint32_t start, uint32_t now) { return now - start; }

// Calls fn every period on a thread of its own until stopped or destroyed.
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  PeriodicTimer(std::chrono::milliseconds period, std::function<void()> fn) { start(period, std::move(fn)); }
  ~PeriodicTimer() { stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  void start(std::chrono::milliseconds period, std::function<void()> fn);
  // Waits for a running call of fn to return; never call from fn itself.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zym
