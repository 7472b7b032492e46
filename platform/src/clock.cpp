// The steady clock, the replaceable clock of protocol code, and periodic timers.
#include "platform/clock.h"

namespace zym {

namespace {

class SteadyClock : public Clock {
 public:
  uint64_t nowMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::atomic<Clock*> installedClock{nullptr};

}  // namespace

Clock& systemClock() {
  static SteadyClock steady;
  return steady;
}

Clock& clock() {
  Clock* c = installedClock.load(std::memory_order_acquire);
  return c != nullptr ? *c : systemClock();
}

void setClock(Clock* c) { installedClock.store(c, std::memory_order_release); }

void PeriodicTimer::start(std::chrono::milliseconds period, std::function<void()> fn) {
  stop();
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  if (period.count() <= 0) period = std::chrono::milliseconds(1);
  thread_ = std::thread([this, period, fn = std::move(fn)] {
    // Fixed rate like a multimedia timer: each call is due one period after
    // the previous due time; a late call does not cause a burst of catch-ups.
    auto due = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (cv_.wait_until(lock, due, [this] { return stop_; })) break;
      lock.unlock();
      fn();
      lock.lock();
      due += period;
      const auto now = std::chrono::steady_clock::now();
      if (due <= now) due = now + period;
    }
  });
}

void PeriodicTimer::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Called from fn: joining would deadlock; the loop ends once fn returns.
    thread_.detach();
    return;
  }
  thread_.join();
}

}  // namespace zym
