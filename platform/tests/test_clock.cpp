/*
 * Checks the replaceable clock and the periodic timer. The clock cases read time through the Clock
 * interface, whose global instance can be swapped for a fake and put back. The timer cases get
 * their calls on another thread than the test's, so the counts they share are guarded by a mutex
 * and announced through a condition variable.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;

TEST(Clock, SystemClockIsSteadyAndSleeps) {
  zym::Clock& c = zym::systemClock();
  const uint64_t before = c.nowMs();
  c.sleepMs(20);
  EXPECT_GE(c.nowMs(), before + 20);
}

TEST(Clock, FakeClockReplacesTheGlobalClock) {
  EXPECT_EQ(&zym::clock(), &zym::systemClock());
  zym::FakeClock fake(1000);
  zym::setClock(&fake);
  zym::clock().sleepMs(30000);  // costs no real time
  // A sleep on the fake only moves its own time: 1000 + 30000 = 31000.
  EXPECT_EQ(zym::clock().nowMs(), 31000u);
  fake.advance(5);
  fake.set(fake.nowMs() + 1);
  EXPECT_EQ(zym::clock().nowMs(), 31006u);
  // Null brings the system clock back; otherwise the global clock would still be the local fake
  // after this test has returned.
  zym::setClock(nullptr);
  EXPECT_EQ(&zym::clock(), &zym::systemClock());
}

TEST(Clock, ScaledClockRunsFaster) {
  zym::ScaledClock fast(1000);
  const auto realStart = std::chrono::steady_clock::now();
  const uint64_t start = fast.nowMs();
  fast.sleepMs(60000);  // 60 ms of real time; a clock that did not scale would take a minute
  EXPECT_GE(fast.nowMs() - start, 60000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
}

TEST(Clock, TickCountWrapsAnd32BitElapsedTimeSurvivesTheWrap) {
  // 16 ms short of 2^32: adding 0x20 leaves 0x10 in the low 32 bits, and the unsigned difference
  // 0x10 - 0xFFFFFFF0 is 0x20 again.
  zym::FakeClock fake(0xFFFFFFF0ull);
  const uint32_t start = fake.tickCount();
  fake.advance(0x20);
  EXPECT_EQ(fake.tickCount(), 0x10u);
  EXPECT_EQ(zym::ticksSince(start, fake.tickCount()), 0x20u);
  struct Case { uint32_t start, now, elapsed; };
  for (const Case& c : {Case{0, 0, 0}, Case{100, 250, 150}, Case{0xFFFFFFFF, 0, 1}, Case{0x80000000, 0x7FFFFFFF, 0xFFFFFFFF}})
    EXPECT_EQ(zym::ticksSince(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
}

// Waits up to a generous limit for pred; tests never hang.
template <class Pred>
bool waitFor(std::mutex& m, std::condition_variable& cv, Pred pred) {
  // The predicate runs with m held, so it may read what the timer's callback writes.
  std::unique_lock lock(m);
  return cv.wait_for(lock, 10s, pred);
}

TEST(PeriodicTimer, CallsRepeatedlyUntilStopped) {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  zym::PeriodicTimer timer(1ms, [&] {
    std::lock_guard lock(m);
    ++calls;
    cv.notify_all();
  });
  EXPECT_TRUE(timer.running());
  ASSERT_TRUE(waitFor(m, cv, [&] { return calls >= 3; }));
  timer.stop();
  EXPECT_FALSE(timer.running());
  int after;
  {
    std::lock_guard lock(m);
    after = calls;
  }
  // Twenty periods of the 1 ms timer: a thread that outlived stop would raise the count in this
  // time.
  std::this_thread::sleep_for(20ms);
  std::lock_guard lock(m);
  EXPECT_EQ(calls, after);
}

TEST(PeriodicTimer, StopWaitsForARunningCall) {
  std::promise<void> entered;
  std::atomic<bool> done{false};
  std::atomic<bool> first{true};
  zym::PeriodicTimer timer(1ms, [&] {
    // Later calls return at once, because setting a promise a second time throws.
    if (!first.exchange(false)) return;
    entered.set_value();
    std::this_thread::sleep_for(50ms);
    done = true;
  });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  // Comes while the first call is in its 50 ms sleep, so done is true afterwards only if stop
  // waited for that call.
  timer.stop();
  EXPECT_TRUE(done);
}

TEST(PeriodicTimer, StopFromAnotherThreadEndsALongWait) {
  zym::PeriodicTimer timer(std::chrono::hours(1), [] {});
  auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
  // A stop that sat out the period would take an hour.
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(timer.running());
}

TEST(PeriodicTimer, RestartsAfterStop) {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  zym::PeriodicTimer timer;
  EXPECT_FALSE(timer.running());
  timer.stop();  // stopping an idle timer is harmless
  for (int round = 1; round <= 2; ++round) {
    timer.start(1ms, [&] {
      std::lock_guard lock(m);
      ++calls;
      cv.notify_all();
    });
    ASSERT_TRUE(waitFor(m, cv, [&] { return calls >= round * 2; }));
    timer.stop();
  }
}

}  // namespace
