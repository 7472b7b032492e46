// Hive files of the registry stand-in: reading, locking and atomic writes.
//
// Readers take no lock: a hive is only ever replaced by rename, so a reader
// sees either the old or the new file, never a torn one. Writers serialise on
// an flock of a side file (the hive itself is replaced, so it cannot carry the
// lock) and re-read under it, so two processes never lose each other's writes.
#include "registry_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "install_prefix.h"
#include "platform/files.h"

namespace zym::registry {

namespace {

namespace fs = std::filesystem;

// How long a writer waits for another holder of the hive lock. Holders keep it
// only for one read-change-write, so running into this means a stuck process.
constexpr auto kLockWait = std::chrono::seconds(30);

// Hives locked by this thread: a second lock on the same hive from the same
// thread (a write inside an open transaction) would wait for itself.
thread_local std::set<std::string> tHeldLocks;

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "/";
}

std::string folderOf(const std::string& path) {
  fs::path p = fs::path(path).parent_path();
  return p.empty() ? std::string(".") : p.string();
}

void report(const std::string& path, const std::string& what, int err = 0) {
  std::string line = "registry: " + path + ": " + what;
  if (err) line += std::string(": ") + std::strerror(err);
  debug::output(line);
}

Status statusOfErrno(int err) {
  return err == EACCES || err == EPERM || err == EROFS ? Status::AccessDenied : Status::IoError;
}

}  // namespace

std::string hivePath(Hive h) {
  if (h == Hive::LocalMachine) return envOr("ZYM_REGISTRY_MACHINE", install::machineHiveFor(install::prefix()));
  if (const char* v = std::getenv("ZYM_REGISTRY_USER"); v && *v) return v;
  return envOr("XDG_CONFIG_HOME", homeFolder() + "/.config") + "/zym/user.reg";
}

HiveFile::HiveFile(Hive h) : hive_(h), path_(hivePath(h)) {}

HiveFile::~HiveFile() { unlock(); }

Status HiveFile::load(HiveData& out) const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      out = HiveData();
      return Status::Ok;
    }
    report(path_, "cannot open", errno);
    return statusOfErrno(errno);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      report(path_, "cannot read", err);
      return Status::IoError;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::string error;
  auto parsed = HiveData::parse(text, rootName(hive_), &error);
  if (!parsed) {
    report(path_, "does not parse, left unchanged: " + error);
    return Status::BadHive;
  }
  out = std::move(*parsed);
  return Status::Ok;
}

Status HiveFile::checkWritable() const {
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0 && ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
    return Status::AccessDenied;
  // The hive is replaced by rename, which needs its folder writable; a missing
  // folder is created below the nearest one that exists.
  std::error_code ec;
  fs::path dir = fs::path(path_).parent_path();
  while (!dir.empty() && !fs::exists(dir, ec) && dir != dir.parent_path()) dir = dir.parent_path();
  if (dir.empty()) dir = ".";
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return Status::AccessDenied;
  return Status::Ok;
}

Status HiveFile::lock() {
  if (lockFd_ >= 0) return Status::Ok;
  if (tHeldLocks.count(path_)) {
    report(path_, "already locked by this thread (write inside an open transaction?)");
    return Status::IoError;
  }
  std::error_code ec;
  fs::create_directories(folderOf(path_), ec);
  if (ec) {
    report(path_, "cannot create its folder: " + ec.message());
    return statusOfErrno(ec.value());
  }
  const std::string lockPath = path_ + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // flock works on a read-only descriptor too: a writer of the hive need not
  // own the lock file.
  if (fd < 0 && errno == EACCES) fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    report(lockPath, "cannot open", err);
    return statusOfErrno(err);
  }
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int err = errno;
      ::close(fd);
      report(lockPath, "cannot lock", err);
      return Status::IoError;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      report(lockPath, "lock held by another process for too long");
      return Status::IoError;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  lockFd_ = fd;
  tHeldLocks.insert(path_);
  return Status::Ok;
}

void HiveFile::unlock() {
  if (lockFd_ < 0) return;
  ::flock(lockFd_, LOCK_UN);
  ::close(lockFd_);
  lockFd_ = -1;
  tHeldLocks.erase(path_);
}

Status HiveFile::store(const HiveData& data) const {
  if (lockFd_ < 0) return Status::IoError;
  const std::string text = data.write(rootName(hive_));
  std::string tmp = path_ + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    report(path_, "cannot create a temporary file", err);
    return statusOfErrno(err);
  }
  // The new file takes the old one's mode and, where allowed, its owner, so
  // that replacing it changes nobody's access.
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not allowed to give the file away: keep at least its group.
      if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      }
    }
  } else {
    ::fchmod(fd, hive_ == Hive::LocalMachine ? 0644 : 0600);
  }
  bool ok = ::zym::fs::writeAll(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    report(path_, "cannot write", err);
    return statusOfErrno(err);
  }
  // Make the rename itself durable.
  int dfd = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok;
}

Status modifyHive(Hive h, const std::function<Status(HiveData&, bool& changed)>& change) {
  HiveFile file(h);
  if (Status s = file.checkWritable(); s != Status::Ok) return s;
  if (Status s = file.lock(); s != Status::Ok) return s;
  HiveData data;
  if (Status s = file.load(data); s != Status::Ok) return s;
  bool changed = false;
  if (Status s = change(data, changed); s != Status::Ok) return s;
  return changed ? file.store(data) : Status::Ok;
}

}  // namespace zym::registry
