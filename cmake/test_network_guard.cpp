// Linked into every test program: a test binary run by hand, outside CTest,
// still sees only the loopback network, as it does under CTest.
#include <cstdlib>

namespace {
struct NetworkGuard {
  NetworkGuard() {
    setenv("ZYM_NET_INTERFACES", "127.0.0.1/8", 0);
    setenv("ZYM_NET_BROADCAST", "127.255.255.255", 0);
    setenv("ZYM_NET_LOOPBACK_ONLY", "1", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
};
const NetworkGuard guard;
}  // namespace
