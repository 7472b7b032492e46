// "serial-peer": a device on a pseudo-terminal that sends what a test queues
// (each block after an optional pause) and keeps everything it hears, so a
// serial transport can be checked byte for byte and its time-outs tried.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"
#include "sim/pty_peer.h"

namespace zym::sim {

class SerialPeer {
 public:
  SerialPeer();
  ~SerialPeer();
  SerialPeer(const SerialPeer&) = delete;
  SerialPeer& operator=(const SerialPeer&) = delete;

  // Starts the peer and points comName ("COM3") at it.
  bool start(std::string_view comName, std::string* error = nullptr);
  void stop() { pty_.stop(); }

  // Sends block after pause, in queue order.
  void send(std::vector<uint8_t> block, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  // Waits up to timeout until at least n bytes were heard; returns what was
  // heard so far.
  std::vector<uint8_t> waitReceived(size_t n, std::chrono::milliseconds timeout);
  // Stops reading from the line, so what the port writes stays queued.
  void setListening(bool on);
  void setFaults(const Faults& faults);

  const std::string& slavePath() const { return pty_.slavePath(); }
  PtyPeer& pty() { return pty_; }

 private:
  struct Pending {
    std::vector<uint8_t> block;
    std::chrono::milliseconds pause;
  };
  void run(PtyPeer::Context& ctx);
  void wake();
  void waitForWork(PtyPeer::Context& ctx, bool listening);

  PtyPeer pty_;
  std::mutex mutex_;
  std::deque<Pending> outgoing_;
  std::vector<uint8_t> heard_;
  std::condition_variable heardMore_;
  bool listening_ = true;
  Faults faults_;
  int wake_ = -1;  // an eventfd: a queued block or a change of listening
};

}  // namespace zym::sim
