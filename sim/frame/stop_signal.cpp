/*
 * Turns a stop request into both a flag that loops can test and a readable eventfd that wakes
 * threads in poll().
 */
#include "sim/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/channel.h"

namespace zym::sim {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request() {
  // Set before the write, so a thread woken by the descriptor already sees the flag.
  requested_ = true;
  uint64_t one = 1;
  // The counter only has to become non-zero; it is never read back.
  ssize_t ignored = ::write(fd_, &one, sizeof one);
  (void)ignored;
}

void StopSignal::reset() {
  uint64_t count;
  // One read returns the counter to 0 even after several requests; with none, EFD_NONBLOCK makes
  // it return at once.
  ssize_t ignored = ::read(fd_, &count, sizeof count);
  (void)ignored;
  requested_ = false;
}

bool StopSignal::sleepFor(std::chrono::milliseconds d) const {
  const auto deadline = std::chrono::steady_clock::now() + d;
  if (requested()) return false;
  const int r = io::waitReady(fd_, POLLIN, deadline);
  if (r > 0) return false;
  if (r < 0) return !requested();
  return true;
}

}  // namespace zym::sim
