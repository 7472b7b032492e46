/*
 * Runs a function in a forked child, optionally without root rights, and collects its exit code
 * under a time limit. startChild returns the pid that waitChild then polls and reaps.
 * makeChildFolder finds a temporary place that such an unprivileged child can still enter.
 */
#include "helper_child.h"

#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace zym::testing {

pid_t startChild(const std::function<int()>& body, bool asNobody) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (asNobody && ::geteuid() == 0) {
    const gid_t nobody = 65534;
    // Groups go first: once the user id is dropped, the process may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(255);
  }
  // Stays 255 when body throws, so no exception escapes into the parent's copied stack.
  int rc = 255;
  try {
    rc = body();
  } catch (...) {
  }
  ::_exit(rc);
}

// Returns -1 for a failed fork, a timeout or death by a signal; a child that timed out is killed
// and reaped.
int waitChild(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// True when others may pass through every folder from / down to dir.
bool othersCanReach(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto full = std::filesystem::canonical(dir, ec);
  if (ec) return false;
  std::filesystem::path at = "/";
  for (const auto& part : full.relative_path()) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

}  // namespace

std::string makeChildFolder(const std::string& prefix, std::string* why) {
  std::vector<std::string> bases;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) bases.emplace_back(tmp);
  for (const char* b : {"/tmp", "/var/tmp", "/dev/shm"}) bases.emplace_back(b);
  for (const auto& base : bases) {
    if (!othersCanReach(base)) continue;
    std::string templ = base + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) continue;
    // mkdtemp creates the folder for its owner alone, so others need these rights added.
    if (::chmod(templ.c_str(), 0755) != 0) {
      ::rmdir(templ.c_str());
      continue;
    }
    return templ;
  }
  if (why) *why = "no temporary folder that another user can reach ($TMPDIR, /tmp, /var/tmp, /dev/shm)";
  return {};
}

}  // namespace zym::testing
