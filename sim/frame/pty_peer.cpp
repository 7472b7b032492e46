/*
 * Runs a handler on its own thread at the master side of a pseudo-terminal, while a client opens
 * the slave by its path or by a port name mapped in the registry. start() and mapTo() open the
 * pair when needed. mutex_ guards finished_, which the thread sets once the handler returns and
 * stop() waits for.
 */
#include "sim/pty_peer.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/registry.h"

namespace zym::sim {
namespace {
constexpr std::string_view kSerialPortsKey = "\\SOFTWARE\\ZYM\\Platform\\Serial Ports";
}

PtyPeer::~PtyPeer() {
  stop();
  // stop() can time out with the handler still using this object and master_, so wait here without
  // limit.
  if (thread_.joinable()) thread_.join();
  if (!mappedName_.empty()) {
    namespace reg = zym::registry;
    if (auto key = reg::RegKey::open(reg::Hive::LocalMachine, kSerialPortsKey, reg::Access::Full)) {
      // Deleted only while it still names this terminal, so a mapping another peer wrote since
      // then survives.
      if (key->readString(mappedName_) == slavePath_) key->deleteValue(mappedName_);
    }
  }
  closeAll();
}

void PtyPeer::closeAll() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

bool PtyPeer::open(std::string* error) {
  if (master_ >= 0) return true;
  char name[256] = {};
  termios raw{};
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  // The slave is kept open here too: on Linux, reads on the master fail with EIO once the last
  // slave descriptor closes.
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    if (error) *error = std::string("Cannot create a pseudo-terminal: ") + std::strerror(errno);
    master_ = slave_ = -1;
    return false;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  slavePath_ = name;
  return true;
}

bool PtyPeer::start(Handler handler, std::string* error) {
  if (running()) {
    if (error) *error = "the peer is already running";
    return false;
  }
  // A handler that returned by itself leaves a joinable thread, and assigning over that would
  // terminate the process.
  if (thread_.joinable()) thread_.join();
  if (!open(error)) return false;
  // Both resets come before the thread starts; later ones could erase a new stop request or the
  // finished_ mark of a handler that returned at once.
  stop_.reset();
  {
    std::lock_guard lock(mutex_);
    finished_ = false;
  }
  thread_ = std::thread([this, h = std::move(handler)] {
    FdChannel channel(master_, &stop_);
    Context ctx{master_, channel, stop_, slavePath_};
    h(ctx);
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
  });
  return true;
}

bool PtyPeer::running() const {
  std::lock_guard lock(mutex_);
  return !finished_;
}

bool PtyPeer::stop(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  stop_.request();
  std::unique_lock lock(mutex_);
  if (!done_.wait_for(lock, timeout, [this] { return finished_; })) return false;
  lock.unlock();
  thread_.join();
  return true;
}

bool PtyPeer::mapTo(std::string_view comName, std::string* error) {
  namespace reg = zym::registry;
  if (master_ < 0 && !open(error)) return false;
  reg::Status why = reg::Status::Ok;
  auto key = reg::RegKey::open(reg::Hive::LocalMachine, kSerialPortsKey, reg::Access::Full, true, &why);
  if (key) why = key->writeString(comName, slavePath_);
  if (why != reg::Status::Ok) {
    if (error) *error = "Cannot map " + std::string(comName) + " to " + slavePath_ + ": " + reg::statusText(why);
    return false;
  }
  mappedName_ = std::string(comName);
  return true;
}

void PtyPeer::hangUp() {
  stop();
  if (thread_.joinable()) thread_.join();
  closeAll();
}

// Checks every 2 ms how many bytes lie unread on the slave side, without taking them. With the
// pair closed the count stays 0.
bool PtyPeer::waitForWaiting(int n, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  int waiting = 0;
  while (slave_ >= 0 && (::ioctl(slave_, FIONREAD, &waiting) != 0 || waiting < n) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return waiting >= n;
}

}  // namespace zym::sim
