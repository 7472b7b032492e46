// The library zicp: ZICP on behalf of one caller in one process. One worker
// thread waits on the adapter sockets and a wake-up event, parses what
// arrives, queues it and tells the caller through its callback.
#include "zym/zicp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "adapter_sockets.h"
#include "configure_text.h"
#include "datagram_kind.h"
#include "module_answer.h"
#include "wire_text.h"

namespace {

using zym::zicp::AdapterSockets;
using Mac = std::array<uint8_t, 6>;

// Module-wide state, one per process. Its constructor runs when the library
// is loaded and its destructor when it is unloaded.
struct State {
  // Recursive, so the callback (called with the lock held) may call back in.
  std::recursive_mutex lock;
  AdapterSockets sockets{AdapterSockets::detectMode()};
  std::deque<ModuleRecord> responses;
  std::deque<Mac> invalidPasswords;
  std::atomic<ZicpCallback> callback{nullptr};
  std::atomic<bool> stop{false};
  int wake = -1;  // eventfd: table changed or stop requested
  std::thread worker;

  State() {
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Slot 0 hears every interface, so the library works without any
    // ZICP_SetNetworkDevice call.
    sockets.open(0, nullptr);
  }
  ~State() {
    // The worker must be gone before the code it runs is unmapped.
    stopWorker();
    sockets.closeAll();
    if (wake >= 0) ::close(wake);
  }

  void signal() {
    if (wake >= 0) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }
  }

  void stopWorker() {
    stop = true;
    signal();
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }

  void notify(ZicpEvent event) {
    if (ZicpCallback cb = callback.load()) cb(event);
  }

  template <class Queue, class Item>
  static void pushCapped(Queue& q, Item&& item, size_t cap) {
    if (q.size() >= cap) q.pop_front();
    q.push_back(std::forward<Item>(item));
  }

  // Runs with the lock held.
  void handleDatagram(const uint8_t* data, size_t size) {
    using zym::zicp::DatagramKind;
    std::string_view text = zym::zicp::datagramText(data, size);
    switch (zym::zicp::classifyDatagram(text)) {
      case DatagramKind::Reconfigured:
        notify(ZicpReconfigured);
        break;
      case DatagramKind::InvalidPassword:
        pushCapped(invalidPasswords, zym::zicp::readInvalidPasswordMac(text), ZICP_INVPSWD_QUEUE_CAP);
        notify(ZicpInvalidPassword);
        break;
      case DatagramKind::InvalidConfiguration:
        notify(ZicpInvalidConfiguration);
        break;
      case DatagramKind::ModuleScan:
      case DatagramKind::Configure:
        break;  // our own request coming back, or another host's
      case DatagramKind::ModuleAnswer: {
        ModuleRecord record = zym::zicp::parseModuleAnswer(text);
        if (!zym::zicp::holdsAnAnswerField(record)) break;  // no module said this
        pushCapped(responses, record, ZICP_RESPONSE_QUEUE_CAP);
        notify(ZicpAnswer);
        break;
      }
    }
  }

  void run() {
    std::vector<pollfd> fds;
    while (!stop) {
      fds.clear();
      fds.push_back({wake, POLLIN, 0});
      {
        std::lock_guard<std::recursive_mutex> hold(lock);
        for (int fd : sockets.readFds()) fds.push_back({fd, POLLIN, 0});
      }
      // Never wait while holding the lock: the caller's thread needs it to
      // send, to read the queues and to change the table. Without the
      // wake-up event nothing could end the wait, so it is bounded then.
      const int timeoutMs = wake >= 0 ? -1 : 1;
      if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
        // Nothing sensible to wait on; do not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
      }
      if (stop) break;
      std::lock_guard<std::recursive_mutex> hold(lock);
      sockets.drain([this](const uint8_t* d, size_t n) {
        if (!stop) handleDatagram(d, n);
      });
    }
  }

  void start() {
    {
      std::lock_guard<std::recursive_mutex> hold(lock);
      responses.clear();
      invalidPasswords.clear();
      // A second start while running, or a start from the callback after a
      // stop from it: the worker simply goes on.
      if (worker.joinable() && (worker.get_id() == std::this_thread::get_id() || !stop)) {
        stop = false;
        return;
      }
    }
    // A worker that was told to stop from its callback ends on its own; the
    // join must not hold the lock it may still need for its last pass.
    if (worker.joinable()) worker.join();
    stop = false;
    worker = std::thread([this] { run(); });
  }
};

State& state() {
  static State s;
  return s;
}

// Loading the library opens slot 0 at once, not at the first call.
[[maybe_unused]] const bool g_loaded = (state(), true);

}  // namespace

extern "C" {

ZYM_EXPORT int32_t ZYM_CALL ZICP_GetResponse(ModuleRecord* record) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!record || s.responses.empty()) return 0;
  std::memcpy(record, &s.responses.front(), sizeof *record);
  s.responses.pop_front();
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_GetInvPswdMacId(uint8_t* mac) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!mac || s.invalidPasswords.empty()) return 0;
  std::memcpy(mac, s.invalidPasswords.front().data(), 6);
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_RemoveFirstInvPswdMacId(void) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (!s.invalidPasswords.empty()) s.invalidPasswords.pop_front();
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_Start(void) {
  try {
    state().start();
  } catch (...) {
    // A thread that cannot be started leaves the library idle; the result
    // stays 1, as the one caller expects.
  }
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_SendModuleScan(void) {
  static const char kScan[] = "Module Scan";  // sent with its NUL: 12 bytes
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  int32_t result = 1;
  for (size_t i = 0; i < s.sockets.count(); ++i)
    if (!s.sockets.send(i, kScan, sizeof kScan)) result = 0;
  return result;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_SendConfigure(const ConfigureRequest* request) {
  if (!request) return 0;
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  std::optional<std::string> text;
  try {
    text = zym::zicp::buildConfigureText(*request);
  } catch (...) {
    return 0;
  }
  if (!text) return 0;
  int32_t result = 1;
  // Every slot gets its chance: one adapter's failure must not keep the
  // request from the others.
  for (size_t i = 0; i < s.sockets.count(); ++i)
    if (!s.sockets.send(i, text->c_str(), text->size() + 1)) result = 0;
  zym::zicp::wipe(*text);
  return result;
}

ZYM_EXPORT ZicpCallback ZYM_CALL ZICP_RegisterCallBack(ZicpCallback callback) {
  state().callback = callback;
  return callback;
}

ZYM_EXPORT int32_t ZYM_CALL DllGetVersion(ZicpDllVersionInfo* info) {
  if (info) {  // cbSize is not read: callers leave it unset
    info->dwMajorVersion = 1;
    info->dwMinorVersion = 7;
    info->dwBuildNumber = 2;
    info->dwPlatformID = ZICP_DLLVER_PLATFORM_WINDOWS;
  }
  return 0;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_Stop(void) {
  auto& s = state();
  if (s.worker.joinable() && s.worker.get_id() == std::this_thread::get_id()) {
    // From the callback: the worker ends once the callback returns.
    s.stop = true;
    return 1;
  }
  s.stopWorker();
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_SetNetworkDevice(uint32_t index, const char* address) {
  if (index >= ZICP_MAX_ADAPTERS) return 0;
  auto& s = state();
  bool ok;
  {
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    ok = s.sockets.open(index, address);
  }
  // The worker waits on the old sockets; have it pick up the new table.
  s.signal();
  return ok ? 1 : 0;
}

}  // extern "C"
