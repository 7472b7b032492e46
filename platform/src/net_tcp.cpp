// TCP client and listener: non-blocking sockets waited on with poll, one
// deadline per transfer, no SIGPIPE.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "net_internal.h"
#include "platform/net.h"

namespace zym::net {

using io::waitReady;
using detail::SteadyClock;

TcpClient::~TcpClient() { close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
TcpClient::TcpClient(TcpClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The descriptor held so far is closed before the new one is taken. Without the self check, an
// object assigned to itself would close its own connection.
TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// The member becomes -1 before the system call runs, so calling close again, or destroying the
// object afterwards, does nothing.
void TcpClient::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// Takes ownership of a descriptor, such as one returned by TcpListener::accept, and drops the
// earlier connection. Non-blocking mode matters because read and write rely on EAGAIN to reach
// their timed wait; on a blocking socket the timeout would have no effect.
void TcpClient::adopt(int fd) {
  close();
  fd_ = fd;
  if (fd_ >= 0) detail::setNonBlocking(fd_);
}

// An existing connection is closed first, so after a failure the object is unconnected whatever it
// held before. The descriptor stays in a local variable until the connection stands, which is why
// each failure path closes it by hand.
bool TcpClient::connect(uint32_t address, uint16_t port, Millis timeout, SocketError* error) {
  close();
  const std::string where = detail::endpointText(address, port);
  if (!sendAllowed(address)) return detail::fail(error, EPERM, "Cannot connect to " + where + ": " + detail::guardText(address));
  // One fixed point in time is used for waiting, so interrupted waits cannot stretch the timeout.
  const auto deadline = SteadyClock::now() + timeout;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return detail::fail(error, errno, detail::causeText("Cannot create a TCP socket", errno));
  sockaddr_in sa = socketAddress(address, port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  // EINPROGRESS is the normal answer of a non-blocking connect and leads to the wait below. A
  // return of 0 means the connection was made at once and skips that wait.
  if (rc != 0 && errno != EINPROGRESS) {
    // The code is saved first because closing the descriptor may overwrite errno.
    int err = errno;
    ::close(fd);
    return detail::fail(error, err, detail::causeText("Cannot connect to " + where, err));
  }
  if (rc != 0) {
    const int r = waitReady(fd, POLLOUT, deadline);
    if (r == 0) {
      ::close(fd);
      return detail::fail(error, ETIMEDOUT,
                          "Cannot connect to " + where + ": no answer within " + std::to_string(timeout.count()) + " ms");
    }
    if (r < 0) {
      int err = errno;
      ::close(fd);
      return detail::fail(error, err, detail::causeText("Cannot connect to " + where, err));
    }
    // Writable only says the attempt ended; SO_ERROR says how.
    int soError = 0;
    socklen_t len = sizeof soError;
    // If the query itself fails, its errno takes the place of the socket's error, so the attempt
    // is not taken for a success.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
      ::close(fd);
      return detail::fail(error, soError, detail::causeText("Cannot connect to " + where, soError));
    }
  }
  fd_ = fd;
  return true;
}

// Needs an open socket, so it belongs after connect or adopt; a new connection starts without the
// setting.
bool TcpClient::setNoDelay(bool on) {
  int v = on ? 1 : 0;
  return fd_ >= 0 && ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

namespace {

// These three build the results for the transfer methods. The count is the number of bytes moved
// before the trouble, so a caller can keep a partial transfer.
IoResult notConnected(size_t count) { return IoResult{count, ENOTCONN, "the socket is not connected"}; }
IoResult closedByPeer(size_t count) { return IoResult{count, ECONNRESET, "the connection was closed by the peer"}; }
IoResult failure(size_t count, int err, const char* what) {
  return IoResult{count, err, detail::causeText(what, err)};
}

}  // namespace

// Tries to fill the whole buffer and returns early on timeout, close or error. A timeout is not an
// error here: with 300 of 1000 bytes received the result is count 300 and error 0, so callers must
// compare the count with the size they asked for.
IoResult TcpClient::read(std::span<uint8_t> buf, Millis timeout) {
  if (fd_ < 0) return notConnected(0);
  const auto deadline = SteadyClock::now() + timeout;
  size_t got = 0;
  while (got < buf.size()) {
    // Receiving comes before waiting, so bytes already queued are delivered even with a timeout of
    // zero.
    ssize_t n = ::recv(fd_, buf.data() + got, buf.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    // The requested length is above zero inside this loop, so 0 can only mean that the peer ended
    // its side. The bytes received before that are still counted.
    if (n == 0) return closedByPeer(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failure(got, errno, "receive");
    int r = waitReady(fd_, POLLIN, deadline);
    if (r < 0) return failure(got, errno, "poll");
    if (r == 0) break;
  }
  return IoResult{got, 0, {}};
}

// Returns as soon as any bytes arrive, unlike read, which goes on until the buffer is full. Count
// 0 with error 0 means that the time ran out.
IoResult TcpClient::readSome(std::span<uint8_t> buf, Millis timeout) {
  if (fd_ < 0) return notConnected(0);
  // A receive of zero bytes returns 0, which the code below would report as a close by the peer.
  if (buf.empty()) return {};
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) return IoResult{static_cast<size_t>(n), 0, {}};
    if (n == 0) return closedByPeer(0);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failure(0, errno, "receive");
    int r = waitReady(fd_, POLLIN, deadline);
    if (r < 0) return failure(0, errno, "poll");
    if (r == 0) return {};
  }
}

// Sends the whole buffer, going on after partial sends. Here a timeout is an error, ETIMEDOUT,
// with the count of bytes handed to the kernel; that count does not say the peer has received
// them.
IoResult TcpClient::write(std::span<const uint8_t> buf, Millis timeout) {
  if (fd_ < 0) return notConnected(0);
  const auto deadline = SteadyClock::now() + timeout;
  size_t put = 0;
  while (put < buf.size()) {
    // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE and by
    // default end the process. With it the call fails with EPIPE.
    ssize_t n = ::send(fd_, buf.data() + put, buf.size() - put, MSG_NOSIGNAL);
    if (n > 0) {
      put += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failure(put, errno, "send");
    // The send buffer is full, so wait until the kernel has room again or the deadline passes.
    int r = waitReady(fd_, POLLOUT, deadline);
    if (r < 0) return failure(put, errno, "poll");
    if (r == 0)
      return IoResult{put, ETIMEDOUT,
                      "send timed out after " + std::to_string(put) + " of " + std::to_string(buf.size()) + " bytes"};
  }
  return IoResult{put, 0, {}};
}

// Gives the bytes that can be read without waiting. The answer is also 0 for a closed socket or a
// failed query, so it cannot tell an idle connection from a lost one.
size_t TcpClient::available() {
  int n = 0;
  return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

// Discards what has arrived so far, in pieces of up to 4096 bytes, and stops when the queue is
// empty, the peer has closed or an error occurs. Bytes still on their way will show up in a later
// read.
void TcpClient::purge() {
  if (fd_ < 0) return;
  uint8_t scratch[4096];
  while (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

TcpListener::~TcpListener() { close(); }

// The port moves along with the descriptor, so the source reports neither afterwards.
TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

void TcpListener::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  port_ = 0;
}

// Any earlier listener is closed first, so a failure leaves none. The members are set at the very
// end, when the socket is bound and listening.
bool TcpListener::listen(uint32_t address, uint16_t port, SocketError* error) {
  close();
  const std::string where = detail::endpointText(address, port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return detail::fail(error, errno, detail::causeText("Cannot create a TCP socket", errno));
  // SO_REUSEADDR lets a restarted program bind its port while old connections on it are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = socketAddress(address, port);
  // The second call runs only if bind succeeded, so errno belongs to whichever step failed.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return detail::fail(error, err, detail::causeText("Cannot listen on " + where, err));
  }
  // The port is read back because a request for port 0 lets the kernel choose one.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  fd_ = fd;
  port_ = ntohs(bound.sin_port);
  return true;
}

// Returns a plain descriptor that the caller owns and must close or pass to TcpClient::adopt.
// Timeout, error and a closed listener all give -1. The new socket does not inherit non-blocking
// mode on Linux, so the flags are asked for explicitly.
int TcpListener::accept(Millis timeout) {
  if (fd_ < 0) return -1;
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return fd;
    // ECONNABORTED concerns one client that gave up while queued; the listener still works, so the
    // next one is tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (waitReady(fd_, POLLIN, deadline) <= 0) return -1;
  }
}

}  // namespace zym::net
