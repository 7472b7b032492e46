// A loopback TCP server frame: listens on 127.0.0.0/8 (ephemeral port by
// default), runs one handler thread per connection, and stops cleanly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net.h"
#include "sim/stop_signal.h"

namespace zym::sim {

class TcpServer {
 public:
  struct Connection {
    net::TcpClient& socket;  // shut down by stop(), so waits on it end
    const StopSignal& stop;
    uint32_t peerAddress;
    uint16_t peerPort;
  };
  using Handler = std::function<void(Connection&)>;

  TcpServer();
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // address must lie in 127.0.0.0/8; port 0 picks a free one (see port()).
  // A server starts once.
  bool start(Handler handler, uint16_t port = 0, uint32_t address = 0x7F000001, std::string* error = nullptr);
  // Stops accepting, ends every connection and waits up to timeout for the
  // handlers; true when all ended in time.
  bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  uint16_t port() const { return port_; }
  unsigned accepted() const { return accepted_.load(); }
  unsigned active() const;

 private:
  struct Session;
  void acceptLoop();
  void reapFinished(bool all);

  Handler handler_;
  net::TcpListener listener_;
  uint16_t port_ = 0;
  StopSignal stop_;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable sessionEnded_;
  std::list<std::unique_ptr<Session>> sessions_;
  std::atomic<unsigned> accepted_{0};
};

}  // namespace zym::sim
