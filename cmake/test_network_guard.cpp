// Linked into every test program: a test binary run by hand, outside CTest,
// still sees only the loopback network and never the engineer's own registry
// hives, as it does under CTest.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
      const std::string dir = freshFolder("zym-test");
      setenv("ZYM_REGISTRY_MACHINE", (dir + "/machine.reg").c_str(), 0);
      setenv("ZYM_REGISTRY_USER", (dir + "/user.reg").c_str(), 0);
      setenv("ZYM_APPDATA", (dir + "/appdata").c_str(), 0);
    }
    // Without a runtime folder Qt makes $TMPDIR/runtime-<user> and leaves it
    // there; a fresh one (mode 0700, as Qt wants it) goes with the run.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); !runtime || !*runtime)
      setenv("XDG_RUNTIME_DIR", freshFolder("zym-runtime").c_str(), 1);
#ifdef ZYM_TEST_PLUGIN_DIR
    setenv("ZYM_LIBRARY_PATH", ZYM_TEST_PLUGIN_DIR, 0);
#endif
  }
  // The folders go when the run ends; a forked child that exits normally
  // leaves them to its parent.
  ~NetworkGuard() {
    if (::getpid() != owner_) return;
    for (const auto& dir : dirs_) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
  std::string freshFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
      std::perror("cannot make the test folder");
      std::_Exit(2);
    }
    dirs_.push_back(dir);
    return dir;
  }
  std::vector<std::string> dirs_;
  pid_t owner_ = ::getpid();
};
const NetworkGuard guard;
}  // namespace
