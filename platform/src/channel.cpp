// Waits on descriptors with a deadline, for every transport over one.
#include "platform/channel.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace zym::io {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until deadline, rounded up, never negative.
int remainingMs(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

int waitReady(int fd, short events, SteadyClock::time_point deadline, int stopFd, short* revents) {
  for (;;) {
    const int left = remainingMs(deadline);
    if (left == 0) return 0;
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int r = ::poll(p, stopFd >= 0 ? 2 : 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (stopFd >= 0 && p[1].revents) return -2;
    if (revents) *revents = p[0].revents;
    return 1;
  }
}

}  // namespace zym::io
