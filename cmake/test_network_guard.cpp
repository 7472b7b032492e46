// Linked into every test program: a test binary run by hand, outside CTest,
// still sees only the loopback network and never the engineer's own registry
// hives, as it does under CTest.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
struct NetworkGuard {
  NetworkGuard() {
    setenv("ZYM_NET_INTERFACES", "127.0.0.1/8", 0);
    setenv("ZYM_NET_BROADCAST", "127.255.255.255", 0);
    setenv("ZYM_NET_LOOPBACK_ONLY", "1", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Outside CTest the hives go to a fresh folder of this run: a name that
    // others can foresee could be made beforehand by another user.
    if (!std::getenv("ZYM_REGISTRY_MACHINE") || !std::getenv("ZYM_REGISTRY_USER") || !std::getenv("ZYM_APPDATA")) {
      const char* tmp = std::getenv("TMPDIR");
      std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zym-test-XXXXXX";
      if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("cannot make the test folder");
        std::_Exit(2);
      }
      setenv("ZYM_REGISTRY_MACHINE", (dir + "/machine.reg").c_str(), 0);
      setenv("ZYM_REGISTRY_USER", (dir + "/user.reg").c_str(), 0);
      setenv("ZYM_APPDATA", (dir + "/appdata").c_str(), 0);
      dir_ = dir;
      owner_ = ::getpid();
    }
#ifdef ZYM_TEST_PLUGIN_DIR
    setenv("ZYM_LIBRARY_PATH", ZYM_TEST_PLUGIN_DIR, 0);
#endif
  }
  // The folder goes when the run ends; a forked child that exits normally
  // leaves it to its parent.
  ~NetworkGuard() {
    if (dir_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  pid_t owner_ = 0;
};
const NetworkGuard guard;
}  // namespace
