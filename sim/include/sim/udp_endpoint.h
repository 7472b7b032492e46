// A UDP endpoint for simulated peers: bound on loopback (or the wildcard, to
// hear broadcasts to 127.255.255.255), an optional receive thread, and sends
// that refuse any destination outside 127.0.0.0/8.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/net.h"
#include "sim/stop_signal.h"

namespace zym::sim {

class UdpEndpoint {
 public:
  using Datagram = net::UdpSocket::Datagram;
  using Handler = std::function<void(const Datagram&, UdpEndpoint&)>;

  UdpEndpoint() = default;
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // bindAddress: an address in 127.0.0.0/8, or 0 (wildcard, which the
  // loopback broadcast needs on Linux). Broadcast sending is switched on.
  bool open(uint16_t port = 0, uint32_t bindAddress = 0x7F000001, bool reuseAddress = false,
            std::string* error = nullptr);
  uint16_t port() const { return socket_.localPort(); }
  // Runs handler for every datagram on a thread of its own until stop().
  bool start(Handler handler);
  // Ends the receive thread (it wakes at once; a handler runs to its end).
  void stop();
  // For endpoints without a receive thread.
  std::optional<Datagram> receive(std::chrono::milliseconds timeout, size_t maxSize = 65536);
  bool sendTo(uint32_t address, uint16_t port, std::span<const uint8_t> data, std::string* error = nullptr);

 private:
  net::UdpSocket socket_;
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace zym::sim
