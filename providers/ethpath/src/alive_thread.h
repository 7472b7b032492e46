// The keep-alive object of one link: a thread that sends the 4-byte
// keep-alive frame whenever no request went out for one keep-alive period, so
// that the remote server does not close an idle link.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/net.h"

namespace zym::ethpath {

// KeepAlive - Latency when KeepAlive exceeds Latency (the server must hear
// us one latency before its idle limit), else half the keep-alive time;
// never below 10 ms, so a tiny setting cannot flood the link.
std::chrono::milliseconds keepAlivePeriod(uint16_t keepAliveMs, uint16_t latencyMs);

class AliveThread {
 public:
  // The socket and the lock belong to the path object and outlive this one.
  AliveThread(net::TcpClient& socket, std::timed_mutex& sendLock);
  ~AliveThread();
  AliveThread(const AliveThread&) = delete;
  AliveThread& operator=(const AliveThread&) = delete;

  // Sets the period and starts it anew.
  void setPeriod(std::chrono::milliseconds period);
  // A request went out: the link is busy, the next frame is due one period
  // from now. Called with the send lock held.
  void rearm();
  // Ends the thread and waits for it; never from the thread itself.
  void stop();
  unsigned framesSent() const;

 private:
  void run();

  net::TcpClient& socket_;
  std::timed_mutex& sendLock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::milliseconds period_{30000};
  std::chrono::steady_clock::time_point due_;
  bool stop_ = false;
  unsigned sent_ = 0;
  std::thread thread_;
};

}  // namespace zym::ethpath
