#include "sim/udp_endpoint.h"

#include <poll.h>

#include <cerrno>

#include "sim/loopback.h"

namespace zym::sim {

UdpEndpoint::~UdpEndpoint() { stop(); }

bool UdpEndpoint::open(uint16_t port, uint32_t bindAddress, bool reuseAddress, std::string* error) {
  // Address 0 binds to all local addresses and skips the check; sendTo() still checks each target.
  if (bindAddress != 0 && !checkDestination(bindAddress, error)) return false;
  net::UdpSocket::Options o;
  o.broadcast = true;
  o.reuseAddress = reuseAddress;
  net::SocketError e;
  if (!socket_.open(bindAddress, port, o, &e)) {
    if (error) *error = e.message;
    return false;
  }
  return true;
}

bool UdpEndpoint::start(Handler handler) {
  if (!socket_.isOpen() || thread_.joinable()) return false;
  stop_.reset();
  thread_ = std::thread([this, h = std::move(handler)] {
    while (!stop_.requested()) {
      pollfd p[2] = {{socket_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // Tested before the socket, so a stop request wins over datagrams still queued.
      if (r < 0 || p[1].revents) break;
      if (auto d = socket_.receive(Millis(0))) h(*d, *this);
    }
  });
  return true;
}

void UdpEndpoint::stop() {
  if (!thread_.joinable()) return;
  stop_.request();
  // A handler must not call stop(): it runs on this thread, which cannot join itself.
  thread_.join();
}

// While the thread runs, it and this call compete for the same datagrams.
std::optional<UdpEndpoint::Datagram> UdpEndpoint::receive(std::chrono::milliseconds timeout, size_t maxSize) {
  return socket_.receive(timeout, maxSize);
}

bool UdpEndpoint::sendTo(uint32_t address, uint16_t port, std::span<const uint8_t> data, std::string* error) {
  if (!checkDestination(address, error)) return false;
  net::SocketError e;
  if (!socket_.sendTo(address, port, data, &e)) {
    if (error) *error = e.message;
    return false;
  }
  return true;
}

}  // namespace zym::sim
