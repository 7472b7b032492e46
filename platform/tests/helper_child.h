// Test helper: runs a function in a forked child, optionally as an
// unprivileged user, and waits for it with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace zym::testing {

// Forks a child that runs body and exits with its result (-1 when the fork
// fails). With asNobody and a root parent the child switches to uid/gid 65534
// first, so tests of refused access run under CI's root too.
pid_t startChild(const std::function<int()>& body, bool asNobody);
// The child's exit code, or -1 when it crashed, could not drop its rights or
// was killed after the time limit.
int waitChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));

inline int runInChild(const std::function<int()>& body, bool asNobody,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return waitChild(startChild(body, asNobody), limit);
}

// Makes a fresh folder (mkdtemp, then mode 0755) for files that a child
// with dropped rights must read: under $TMPDIR when every folder above it
// lets others pass, else under /tmp, /var/tmp or /dev/shm. A checkout or a
// TMPDIR inside a mode-0700 home folder is out of such a child's reach.
// Returns an empty path, with the reason in *why, when no such folder exists.
std::string makeChildFolder(const std::string& prefix, std::string* why);

}  // namespace zym::testing
