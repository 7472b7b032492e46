/*
 * Moves bytes through a file descriptor under a time limit and an optional stop signal. Reads and
 * writes try the system call first and wait only when it reports EAGAIN, which relies on a
 * non-blocking descriptor. Results carry the bytes moved so far even when an error ends the call.
 */
#include "sim/fd_channel.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zym::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// 1 ready, 0 time-out, -1 error (errno), -2 stop requested.
int waitFor(int fd, short events, SteadyClock::time_point deadline, const StopSignal* stop) {
  if (stop && stop->requested()) return -2;
  return io::waitReady(fd, events, deadline, stop ? stop->fd() : -1);
}

IoResult cancelled(size_t count) { return IoResult{count, ECANCELED, "stopped"}; }
IoResult failed(size_t count, int err) { return IoResult{count, err, std::strerror(err)}; }

}  // namespace

// Tries to fill the whole buffer. A time-out is not an error here: 6 of 10 bytes by the deadline
// return count 6 and error 0, so callers must compare the count.
IoResult FdChannel::read(std::span<uint8_t> buf, Millis timeout) {
  // Fixed once, so bytes trickling in can't stretch the total wait.
  const auto deadline = SteadyClock::now() + timeout;
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd_, buf.data() + got, buf.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return IoResult{got, ECONNRESET, "the other side closed"};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return failed(got, errno);
    int r = waitFor(fd_, POLLIN, deadline, stop_);
    if (r == -2) return cancelled(got);
    if (r < 0) return failed(got, errno);
    if (r == 0) break;
  }
  return IoResult{got, 0, {}};
}

IoResult FdChannel::readSome(std::span<uint8_t> buf, Millis timeout) {
  // A zero-length read returns 0, which would be taken below for a closed peer.
  if (buf.empty()) return {};
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return IoResult{static_cast<size_t>(n), 0, {}};
    if (n == 0) return IoResult{0, ECONNRESET, "the other side closed"};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return failed(0, errno);
    int r = waitFor(fd_, POLLIN, deadline, stop_);
    if (r == -2) return cancelled(0);
    if (r < 0) return failed(0, errno);
    if (r == 0) return {};
  }
}

// Unlike read, running out of time is an error here, with the count telling how much was already
// written.
IoResult FdChannel::write(std::span<const uint8_t> buf, Millis timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  size_t put = 0;
  while (put < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + put, buf.size() - put);
    if (n > 0) {
      put += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return failed(put, errno);
    int r = waitFor(fd_, POLLOUT, deadline, stop_);
    if (r == -2) return cancelled(put);
    if (r < 0) return failed(put, errno);
    if (r == 0) return IoResult{put, ETIMEDOUT, "write timed out"};
  }
  return IoResult{put, 0, {}};
}

size_t FdChannel::available() {
  int n = 0;
  // A failed query also counts as nothing waiting.
  return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

void FdChannel::purge() {
  // A terminal drops unread input and unsent output alike; for other descriptors only the input is
  // read away.
  if (::isatty(fd_)) {
    ::tcflush(fd_, TCIOFLUSH);
    return;
  }
  uint8_t scratch[4096];
  // Asking first avoids a read with nothing queued, and a read that fails or meets the end stops
  // the loop.
  while (available() > 0 && ::read(fd_, scratch, sizeof scratch) > 0) {
  }
}

}  // namespace zym::sim
