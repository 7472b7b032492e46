// Replies of a serial peer that wait until they are due, in the order they
// were made, as a device that answers one request at a time sends them: a
// late reply holds back every reply behind it, while requests go on being
// heard (and answered in turn). The peer's loop reads for no longer than
// readWait() allows, queues what it made with push(), and sends what
// takeDue() hands back.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace zym::sim {

class DueReplies {
 public:
  using Steady = std::chrono::steady_clock;

  bool empty() const { return queue_.empty(); }

  // When the last reply queued goes out (a time before any reply at start).
  Steady::time_point last() const { return last_; }

  // How long the next read may wait: at most `most`, less when the first
  // reply waiting falls due sooner.
  std::chrono::milliseconds readWait(std::chrono::milliseconds most) const {
    if (queue_.empty()) return most;
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(queue_.front().at - Steady::now()),
                      std::chrono::milliseconds(0), most);
  }

  // Queues a reply to go out at `at`; the caller keeps it behind last().
  void push(Steady::time_point at, std::vector<uint8_t> bytes) {
    last_ = at;
    queue_.push_back({at, std::move(bytes)});
  }

  // The replies due by now, in order, taken off the queue.
  std::vector<std::vector<uint8_t>> takeDue() {
    std::vector<std::vector<uint8_t>> due;
    const auto now = Steady::now();
    while (!queue_.empty() && queue_.front().at <= now) {
      due.push_back(std::move(queue_.front().bytes));
      queue_.pop_front();
    }
    return due;
  }

 private:
  struct Due {
    Steady::time_point at;
    std::vector<uint8_t> bytes;
  };
  std::deque<Due> queue_;
  Steady::time_point last_ = Steady::now();
};

}  // namespace zym::sim
