// A stop request that wakes waits at once: peers poll its descriptor beside
// their own, so a frame can stop them without waiting out a time-out.
#pragma once

#include <atomic>
#include <chrono>

namespace zym::sim {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();
  // Clears a request, for a frame that starts its peer again.
  void reset();
  bool requested() const { return requested_.load(); }
  // Sleeps up to d; false when a stop request cut the sleep short.
  bool sleepFor(std::chrono::milliseconds d) const;
  // Readable once a stop was requested (an eventfd).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::atomic<bool> requested_{false};
};

}  // namespace zym::sim
