// zym_netns_run [--port N] program [args...]
//
// Runs a test that needs a fixed, well-known port in a network namespace of
// its own, so that no other program or checkout on this machine can answer
// it or take its answers: as root a new network namespace, otherwise a user
// namespace that holds one; loopback is brought up inside. Where the kernel
// allows neither, the test runs in the shared network, unless something
// already listens on UDP port N there: then it is skipped (exit status 77)
// with the reason, as a foreign answer would make it fail.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kSkipped = 77;

bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool loopbackUp(std::string* why) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
  }
  if (!ok) *why = std::string("bringing loopback up: ") + std::strerror(errno);
  ::close(s);
  return ok;
}

// Moves the calling process into a network namespace of its own.
bool ownNetwork(std::string* why) {
  if (::unshare(CLONE_NEWNET) == 0) return loopbackUp(why);
  const int plainErrno = errno;
  // Without the right to make one directly, a user namespace may hold it.
  // The ids map onto themselves, so the test keeps its own uid and gid.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    *why = std::string("network namespace: ") + std::strerror(plainErrno) + "; user namespace: " +
           std::strerror(errno);
    return false;
  }
  writeFile("/proc/self/setgroups", "deny");
  if (!writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
      !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
    *why = std::string("user namespace id maps: ") + std::strerror(errno);
    return false;
  }
  return loopbackUp(why);
}

// True when a UDP socket of this network namespace is bound to port.
bool udpPortInUse(unsigned port) {
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  return false;
}

pid_t g_child = -1;

void forward(int sig) {
  if (g_child > 0) ::kill(g_child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  unsigned port = 0;
  if (argc > 2 && std::strcmp(argv[1], "--port") == 0) {
    port = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: zym_netns_run [--port N] program [args...]\n");
    return 2;
  }
  char** command = argv + first;

  // The namespace is tried in a child: a half-made one (a user namespace
  // whose loopback cannot be raised) cannot be left again. The child
  // reports a failure through the pipe; a successful exec closes it empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    std::perror("zym_netns_run: pipe");
    return 2;
  }
  g_child = ::fork();
  if (g_child < 0) {
    std::perror("zym_netns_run: fork");
    return 2;
  }
  if (g_child == 0) {
    ::close(report[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string why;
    if (!ownNetwork(&why)) {
      ssize_t ignored = ::write(report[1], why.data(), why.size());
      (void)ignored;
      ::_exit(0);
    }
    ::execv(command[0], command);
    const std::string failed = std::string("exec ") + command[0] + ": " + std::strerror(errno);
    std::fprintf(stderr, "zym_netns_run: %s\n", failed.c_str());
    ::_exit(127);
  }
  ::close(report[1]);
  struct sigaction sa{};
  sa.sa_handler = forward;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);

  std::string why;
  char buf[512];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) != 0) {
    if (n > 0) why.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
  }
  if (why.empty()) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "zym_netns_run: %s ended by signal %d\n", command[0], WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }

  std::fprintf(stderr, "zym_netns_run: no network namespace of its own (%s); running in the shared network\n",
               why.c_str());
  if (port != 0 && udpPortInUse(port)) {
    std::printf("Skipped: UDP port %u is in use by another program on this machine, whose answers would "
                "disturb the test, and no network namespace could be made to keep them out (%s).\n",
                port, why.c_str());
    return kSkipped;
  }
  ::execv(command[0], command);
  std::fprintf(stderr, "zym_netns_run: exec %s: %s\n", command[0], std::strerror(errno));
  return 127;
}
