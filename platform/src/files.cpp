// Files and folders, child processes, web addresses and debug output.
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "install_prefix.h"

// Wraps POSIX calls so that failure comes back as false or an empty result, and retries reads,
// writes and waits that a signal interrupts. A child from start is polled and reaped by hasEnded
// or ended by stop, and once marked as ended its pid is not used again. openUrl checks an address,
// then passes it to the installed opener or else to xdg-open, started through the same process
// code. The opener and the debug sink each have a mutex but are copied out and called without it,
// so a callback may replace itself without a deadlock.
extern char** environ;

namespace zym::fs {

namespace {

std::string withSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

}  // namespace

// write may accept only part of the data: if it takes 6 of 10 bytes, the next round sends the
// other 4. After false, some of the data may already be written.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string programPath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path without an error, so a completely filled buffer is treated as a
  // failure.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string programFolder() {
  const std::string path = programPath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads a colon-separated list, where null means empty. "/a:b::/c/" gives "/a/" and "/c/": the
// relative and the empty entry are dropped, and a missing final slash is added.
std::vector<std::string> absoluteFolders(const char* list) {
  std::vector<std::string> folders;
  std::string_view rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string folder(dir);
    if (folder.back() != '/') folder += '/';
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::string tempFolder() { return withSlash(envOr("TMPDIR", "/tmp")); }

std::string appDataFolder() {
  // The string behind c_str lives until the end of the full expression, by which time envOr has
  // made its copy.
  return withSlash(envOr("ZYM_APPDATA", install::appDataFor(install::prefix()).c_str()));
}

// Anything but a folder counts, devices and pipes included. A link whose target is gone does not.
bool fileExists(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isDirectory(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty file gives an empty string, and only a failure gives nullopt. The limit is inclusive: a
// file of exactly maxBytes is still read.
std::optional<std::string> readFile(std::string_view path, size_t maxBytes) {
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // open succeeds on a folder, so it has to be refused here. A regular file that is too large is
    // turned away before any of it is read.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes)) {
      ::close(fd);
      return std::nullopt;
    }
    if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // The size seen by fstat may be stale (the file grew) or absent (a pipe).
    if (data.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

bool writeFileAtomic(std::string_view path, std::string_view data) {
  const std::string target(path);
  // The temporary file lies beside the target because rename is atomic only within one file
  // system. Readers then see either the old content or the new, never a part.
  std::string temp = target + ".tmp.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced; a new one gets rw-r--r--.
  struct stat st {};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  // The data is synced before the rename, or a crash could leave the target's name on incomplete
  // content.
  const bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  // close comes first so that the descriptor is released even after a failed write. rename is
  // reached only when everything before it succeeded.
  if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const size_t slash = target.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace zym::fs

namespace zym::proc {

// args excludes the program name, since the path itself becomes argv[0]. The caller has to reap
// the child through hasEnded or stop.
std::optional<Process> start(const std::string& absolutePath, const std::vector<std::string>& args,
                             std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Process> {
    if (error != nullptr) *error = "Cannot start \"" + absolutePath + "\": " + why;
    return std::nullopt;
  };
  if (absolutePath.empty() || absolutePath.front() != '/') return fail("not an absolute path");
  if (!isExecutableFile(absolutePath)) return fail("not an executable file");

  std::vector<char*> argv;
  // Two extra places: one for the path, one for the closing null pointer.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(absolutePath.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Descriptors opened without O_CLOEXEC (by us or by a library) must not
  // leak into the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal handling and nothing blocked, even
  // when this process ignores SIGPIPE or blocks signals for its threads.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the two signal sets above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, absolutePath.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(std::strerror(rc));
  return Process{pid};
}

bool hasEnded(Process& p) {
  if (!p.valid() || p.ended) return true;
  int status = 0;
  pid_t r;
  do {
    // With WNOHANG the result is 0 while the child is still running.
    r = ::waitpid(p.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // Reaped now, or already gone (ECHILD): either way it no longer runs, and
  // its pid may be reused, so it must never be signalled again.
  p.ended = true;
  // The status is stored only if this call reaped the child; after ECHILD there is none to store.
  if (r == p.pid) p.waitStatus = status;
  return true;
}

// Asks with SIGTERM, checks every 5 ms for up to graceMs, then uses SIGKILL. A grace time of zero
// or less skips the polling.
void stop(Process& p, int graceMs) {
  if (hasEnded(p)) return;
  ::kill(p.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs > 0 ? graceMs : 0);
  while (std::chrono::steady_clock::now() < deadline) {
    if (hasEnded(p)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child may have ended during the last sleep. If not, it is still unreaped, so its pid
  // cannot have passed to another process.
  if (hasEnded(p)) return;
  ::kill(p.pid, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    // A blocking wait is used here because a process cannot catch or ignore SIGKILL.
    r = ::waitpid(p.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  p.ended = true;
  if (r == p.pid) p.waitStatus = status;
}

bool isExecutableFile(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  const std::string p(path);
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(p.c_str(), X_OK) == 0;
}

}  // namespace zym::proc

namespace zym {

namespace {

struct UrlState {
  std::mutex mutex;
  std::function<bool(std::string_view)> opener;
};

UrlState& urlState() {
  static UrlState state;
  return state;
}

// Only text is folded to lower case, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string findXdgOpen() {
  // Only absolute PATH entries: a relative one would run whatever lies in
  // the current folder.
  for (const std::string& folder : fs::absoluteFolders(std::getenv("PATH"))) {
    const std::string candidate = folder + "xdg-open";
    if (proc::isExecutableFile(candidate)) return candidate;
  }
  // If this file is missing too, proc::start reports the failure.
  return "/usr/bin/xdg-open";
}

bool runXdgOpen(std::string_view url) {
  std::string error;
  // The address travels as one argument and no shell is involved, so its special characters are
  // not interpreted.
  auto child = proc::start(findXdgOpen(), {std::string(url)}, &error);
  if (!child) {
    debug::output(error);
    return false;
  }
  // xdg-open may block until the browser ends; reap it in the background.
  std::thread([p = *child]() mutable {
    int status = 0;
    while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // True means that xdg-open was started, not that the address was opened.
  return true;
}

}  // namespace

bool isOpenableUrl(std::string_view url) {
  std::string_view rest;
  if (startsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else if (startsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (startsWithNoCase(url, "mailto:")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  // The bytes are taken as unsigned, because with a signed char those of UTF-8 text would be
  // negative and fall below 0x20.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool openUrl(std::string_view url) {
  if (url.empty() || url.front() == '-' || !isOpenableUrl(url)) return false;
  std::function<bool(std::string_view)> opener;
  {
    std::lock_guard lock(urlState().mutex);
    opener = urlState().opener;
  }
  return opener ? opener(url) : runXdgOpen(url);
}

// An empty function brings xdg-open back.
void setUrlOpener(std::function<bool(std::string_view)> opener) {
  std::lock_guard lock(urlState().mutex);
  urlState().opener = std::move(opener);
}

}  // namespace zym

namespace zym::debug {

namespace {

struct DebugState {
  std::mutex mutex;
  std::function<void(std::string_view)> sink;
};

DebugState& debugState() {
  static DebugState state;
  return state;
}

}  // namespace

// Any non-empty value turns output on, even "0".
bool enabled() {
  const char* v = std::getenv("ZYM_DEBUG");
  return v != nullptr && *v != '\0';
}

void output(std::string_view text) {
  std::function<void(std::string_view)> sink;
  {
    std::lock_guard lock(debugState().mutex);
    sink = debugState().sink;
  }
  // A sink receives the text as given, without an added newline, and whether or not ZYM_DEBUG is
  // set.
  if (sink) {
    sink(text);
    return;
  }
  if (!enabled()) return;
  // One write per line, so lines of several threads do not interleave.
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // When stderr cannot be written, the rest of the line is dropped, as there is nowhere left to
    // report it.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// An output call that has already copied the old sink may still run it after this returns, so
// whatever that sink refers to must live on until then.
void setSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(debugState().mutex);
  debugState().sink = std::move(sink);
}

}  // namespace zym::debug
