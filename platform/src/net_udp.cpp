// UDP sockets: broadcast, adapter binding, packet information, truncation
// detection, and the loopback guard on every send.
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "net_internal.h"
#include "platform/net.h"

namespace zym::net {

using io::waitReady;
using detail::SteadyClock;

namespace {
// How long a send may wait for room in the socket buffer.
constexpr Millis kSendRoomWait{1000};
}  // namespace

UdpSocket::~UdpSocket() { close(); }

// The source gives up its descriptor, so just one object closes it.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Closes the current socket before taking over the other; the self check keeps an object assigned
// to itself open.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UdpSocket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// Creates the socket, applies the options, binds, and stores the descriptor only when all of that
// worked. A socket opened earlier is closed in any case, so a failed open leaves the object
// closed.
bool UdpSocket::open(uint32_t bindAddress, uint16_t port, const Options& options, SocketError* error) {
  close();
  const std::string where = detail::endpointText(bindAddress, port);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return detail::fail(error, errno, detail::causeText("Cannot create a UDP socket", errno));
  // Shared exit for each failed step after the socket exists. It reads errno first, since closing
  // may change it, so it must be called right after the failing call.
  auto bad = [&](const std::string& what) {
    int err = errno;
    ::close(fd);
    return detail::fail(error, err, detail::causeText("Cannot open UDP " + where + ": " + what, err));
  };
  int one = 1;
  // Without SO_BROADCAST the kernel refuses to send to a broadcast address, with EACCES.
  if (options.broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) return bad("SO_BROADCAST");
  if (options.reuseAddress && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return bad("SO_REUSEADDR");
  // This makes the kernel attach the destination address and adapter index to each datagram;
  // receiveDatagram picks them up from the control data.
  if (options.packetInfo && ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) return bad("IP_PKTINFO");
  // Zero or less keeps the system's default size. Linux may adjust the requested size to its own
  // limits without an error.
  if (options.receiveBuffer > 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer) != 0)
    return bad("SO_RCVBUF");
  // Binding to the device must come before bind: a wildcard socket tied to
  // one adapter is how a socket hears that adapter's broadcasts.
  if (!options.bindToDevice.empty()) {
    // IFNAMSIZ is 16 on Linux and includes the terminating zero, so a name has at most 15
    // characters. Longer ones are refused here, with errno set by hand because bad reads it.
    if (options.bindToDevice.size() >= IFNAMSIZ) {
      errno = EINVAL;
      return bad("SO_BINDTODEVICE " + options.bindToDevice);
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, options.bindToDevice.c_str(),
                     static_cast<socklen_t>(options.bindToDevice.size() + 1)) != 0)
      return bad("SO_BINDTODEVICE " + options.bindToDevice);
  }
  sockaddr_in sa = socketAddress(bindAddress, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return bad("bind");
  // From here on the object owns the descriptor and the destructor closes it.
  fd_ = fd;
  return true;
}

// Asks the kernel instead of remembering the requested number, so a socket opened with port 0
// reports the port it was really given. A closed socket or a failed query gives 0.
uint16_t UdpSocket::localPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// Sends one datagram whole or reports a failure. When the socket buffer is full it waits for room,
// up to the fixed limit counted from the start of the call.
bool UdpSocket::sendTo(uint32_t address, uint16_t port, std::span<const uint8_t> data, SocketError* error) {
  const std::string where = detail::endpointText(address, port);
  // The guard comes first, before anything touches the socket.
  if (!sendAllowed(address)) return detail::fail(error, EPERM, "Cannot send to " + where + ": " + detail::guardText(address));
  // EBADF is supplied by hand, as no system call has run that could have set errno.
  if (fd_ < 0) return detail::fail(error, EBADF, "Cannot send to " + where + ": the socket is not open");
  sockaddr_in sa = socketAddress(address, port);
  const auto deadline = SteadyClock::now() + kSendRoomWait;
  for (;;) {
    ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n >= 0) {
      // An empty datagram is valid: 0 bytes sent equals a size of 0 and counts as success.
      if (static_cast<size_t>(n) == data.size()) return true;
      return detail::fail(error, EMSGSIZE, "Cannot send to " + where + ": datagram cut short");
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return detail::fail(error, errno, detail::causeText("Cannot send to " + where, errno));
    if (waitReady(fd_, POLLOUT, deadline) == 0)
      return detail::fail(error, ETIMEDOUT, "Cannot send to " + where + ": no room in the socket buffer");
  }
}

// Makes a single receive attempt, with no waiting or retry of its own; callers look at errno when
// the result is negative. info must not be null, and it is filled only when a datagram arrived.
ssize_t receiveDatagram(int fd, std::span<uint8_t> buf, int flags, DatagramInfo* info) {
  sockaddr_in from{};
  // The buffer has room for exactly one packet-information record, and the alignment is needed
  // because the kernel writes cmsghdr structures into it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  iovec iov{buf.data(), buf.size()};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &msg, flags);
  if (n < 0) return n;
  *info = DatagramInfo{};
  // recvmsg drops the part of a datagram that does not fit and sets MSG_TRUNC. Without this flag a
  // cut datagram would look like a complete one.
  info->truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  info->from = ntohl(from.sin_addr.s_addr);
  info->fromPort = ntohs(from.sin_port);
  // The record is present only if the socket was opened with the packetInfo option. Otherwise
  // destination and ifIndex keep the values of a fresh DatagramInfo.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo packet;
      // Copied instead of read through a cast pointer, because the data in a control message need
      // not be aligned for in_pktinfo.
      std::memcpy(&packet, CMSG_DATA(c), sizeof packet);
      // This is the destination in the packet's header, so a broadcast can be told from a datagram
      // sent to this host alone.
      info->destination = ntohl(packet.ipi_addr.s_addr);
      info->ifIndex = static_cast<unsigned>(packet.ipi_ifindex);
    }
  }
  return n;
}

// Returns the next datagram, or nothing on timeout, error or a closed socket alike. The receive is
// tried before the wait, so a timeout of zero still fetches a datagram that is already queued.
std::optional<UdpSocket::Datagram> UdpSocket::receive(Millis timeout, size_t maxSize) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = SteadyClock::now() + timeout;
  Datagram d;
  // maxSize bounds the bytes kept: a 1500-byte datagram with maxSize 512 yields 512 bytes and
  // truncated set.
  d.data.resize(maxSize);
  for (;;) {
    DatagramInfo info;
    ssize_t n = receiveDatagram(fd_, d.data, 0, &info);
    if (n >= 0) {
      // Shrinks the buffer to what arrived. A datagram without payload is returned with empty
      // data, which differs from no result.
      d.data.resize(static_cast<size_t>(n));
      d.truncated = info.truncated;
      d.from = info.from;
      d.fromPort = info.fromPort;
      d.ifIndex = info.ifIndex;
      return d;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    // The deadline is fixed, so a wake-up that brings no datagram leads to another wait for the
    // remaining time only.
    if (waitReady(fd_, POLLIN, deadline) <= 0) return std::nullopt;
  }
}

}  // namespace zym::net
