#include "alive_thread.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "platform/files.h"

namespace zym::ethpath {

using namespace std::chrono;

namespace {
constexpr milliseconds kLeastPeriod{10};
// The thread never waits longer than this for the send lock: the caller holds
// it only around one send, and a busy lock means a request is going out anyway.
constexpr milliseconds kLockWait{5};
constexpr std::array<uint8_t, 4> kAliveFrame{0x00, 0x04, 0x00, 0x00};
}  // namespace

milliseconds keepAlivePeriod(uint16_t keepAliveMs, uint16_t latencyMs) {
  milliseconds period = keepAliveMs > latencyMs ? milliseconds(keepAliveMs - latencyMs) : milliseconds(keepAliveMs / 2);
  return std::max(period, kLeastPeriod);
}

AliveThread::AliveThread(net::TcpClient& socket, std::timed_mutex& sendLock)
    : socket_(socket), sendLock_(sendLock), due_(steady_clock::now() + period_) {
  thread_ = std::thread([this] { run(); });
}

AliveThread::~AliveThread() { stop(); }

void AliveThread::setPeriod(milliseconds period) {
  std::lock_guard lock(mutex_);
  period_ = std::max(period, kLeastPeriod);
  due_ = steady_clock::now() + period_;
  wake_.notify_all();
}

void AliveThread::rearm() {
  std::lock_guard lock(mutex_);
  due_ = steady_clock::now() + period_;
  wake_.notify_all();
}

void AliveThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

unsigned AliveThread::framesSent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void AliveThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A re-arm moves due_ and wakes us, so the wait starts over from there.
    while (!stop_ && steady_clock::now() < due_) wake_.wait_until(lock, due_);
    if (stop_) return;
    lock.unlock();
    bool sendFailed = false;
    bool sent = false;
    if (sendLock_.try_lock_for(kLockWait)) {
      auto r = socket_.write(kAliveFrame, kLockWait);
      // A frame cut short would run into the next request and the server
      // would read both wrong: end the link instead, so the next request
      // fails cleanly.
      if (r.count > 0 && r.count < kAliveFrame.size()) ::shutdown(socket_.fd(), SHUT_RDWR);
      sendLock_.unlock();
      sendFailed = r.count != kAliveFrame.size();
      sent = !sendFailed;
      if (sendFailed) debug::output("ethpath: keep-alive frame not sent: " + r.text);
    }
    // A busy lock skips this one frame only: the link stays kept alive.
    lock.lock();
    if (sent) ++sent_;
    // A link that takes no frame is dead; the next request finds out.
    if (sendFailed) return;
    due_ = steady_clock::now() + period_;
  }
}

}  // namespace zym::ethpath
