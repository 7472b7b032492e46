#include "sim/smodule_pci.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/peers.h"
#include "sim/sflash.h"

// Pre-access permission events: older C libraries lack the names.
#ifndef FAN_CLASS_PRE_CONTENT
#define FAN_CLASS_PRE_CONTENT 0x00000008
#endif
#ifndef FAN_PRE_ACCESS
#define FAN_PRE_ACCESS 0x00100000
#endif

namespace zym::sim {
namespace {

bool writeWhole(const std::string& path, const void* data, size_t size, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size);
  if (fd >= 0) close(fd);
  if (!ok && error) *error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

bool writeText(const std::string& path, const std::string& text, std::string* error) {
  return writeWhole(path, text.data(), text.size(), error);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::string createFakePciDevice(const std::string& root, const FakePciDevice& d, std::string* error) {
  char name[32];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", d.bus, d.slot, d.function);
  const std::string folder = root + "/" + name;
  if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create " + root + ": " + std::strerror(errno);
    return {};
  }
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create " + folder + ": " + std::strerror(errno);
    return {};
  }
  char id[16];
  std::snprintf(id, sizeof id, "0x%04x\n", d.vendorId);
  if (!writeText(folder + "/vendor", id, error)) return {};
  std::snprintf(id, sizeof id, "0x%04x\n", d.deviceId);
  if (!writeText(folder + "/device", id, error)) return {};

  std::vector<uint8_t> config(256, 0);
  put32(config, 0x00, uint32_t{d.deviceId} << 16 | d.vendorId);
  put32(config, 0x14, d.ioBase | 1);  // bit 0: I/O space
  put32(config, 0x18, d.memoryBase);
  config[0x3C] = d.interruptLine;
  config[0x3D] = 1;  // interrupt pin A
  if (!writeWhole(folder + "/config", config.data(), config.size(), error)) return {};

  std::vector<uint8_t> io(d.ioSize, 0);
  put32(io, SModulePciBoard::kUserIo, SModulePciBoard::kResetLineBit);  // the module starts released
  if (!writeWhole(folder + "/resource1", io.data(), io.size(), error)) return {};
  std::vector<uint8_t> window(SModule::kSize, 0);
  if (!writeWhole(folder + "/resource2", window.data(), window.size(), error)) return {};

  const std::string irq = folder + "/irq";
  unlink(irq.c_str());
  if (d.irqNode && mkfifo(irq.c_str(), 0600) != 0) {
    if (error) *error = "cannot create " + irq + ": " + std::strerror(errno);
    return {};
  }
  return folder;
}

SModulePciBoard::~SModulePciBoard() {
  stop();
  module_.reset();
  if (window_) munmap(window_, SModule::kSize);
  if (ioFd_ >= 0) close(ioFd_);
  if (irqFd_ >= 0) close(irqFd_);
  if (notifyFd_ >= 0) close(notifyFd_);
}

bool SModulePciBoard::open(const std::string& folder, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  int fd = ::open((folder + "/resource2").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + folder + "/resource2");
  void* p = mmap(nullptr, SModule::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return fail("cannot map " + folder + "/resource2");
  window_ = static_cast<uint8_t*>(p);
  ioPath_ = folder + "/resource1";
  ioFd_ = ::open(ioPath_.c_str(), O_RDWR | O_CLOEXEC);
  if (ioFd_ < 0) return fail("cannot open " + ioPath_);
  // Without the wake-up the periodic step still samples the lines.
  notifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // An open of either window is a host that starts its work.
  if (notifyFd_ >= 0 && (inotify_add_watch(notifyFd_, ioPath_.c_str(), IN_MODIFY | IN_OPEN) < 0 ||
                         inotify_add_watch(notifyFd_, (folder + "/resource2").c_str(), IN_MODIFY | IN_OPEN) < 0)) {
    close(notifyFd_);
    notifyFd_ = -1;
  }
  // Absent on a board without interrupt; O_RDWR never blocks on a pipe.
  irqFd_ = ::open((folder + "/irq").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  module_ = std::make_unique<SModule>(window_);
  module_->setIndicationHook([this] { pending_ = true; });
  return true;
}

uint32_t SModulePciBoard::userIo() const {
  uint32_t v = 0;
  if (pread(ioFd_, &v, 4, kUserIo) != 4) return 0;
  return v;
}

void SModulePciBoard::step() { serve(ioFd_); }

// Reads the lines through fd, then acts on them under stepMutex_: the file
// is never read while the mutex is held, so an access that waits for the
// access watch never holds up that watch.
void SModulePciBoard::serve(int fd) {
  uint32_t io = 0;
  if (pread(fd, &io, 4, kUserIo) != 4) io = 0;
  uint16_t control = 0;
  const bool haveControl = pread(fd, &control, 2, kInterruptControl) == 2;
  std::lock_guard lock(stepMutex_);
  module_->setResetLine(io & kResetLineBit);
  module_->setLed((io & kLedState1) ? 1 : (io & kLedState2) ? 2 : 0);
  if (haveControl) enabled_ = (control & 0x41) == 0x41;
  module_->tick();
  // The interrupt goes into irq as soon as it is raised and waits there for
  // the host's next wait, which always enables it first: the host sees it
  // exactly when a level interrupt would fire, on its enable, however late
  // this thread runs. One unread interrupt stands for all raised since.
  if (irqFd_ >= 0 && pending_.exchange(false)) {
    int unread = 0;
    if (ioctl(irqFd_, FIONREAD, &unread) == 0 && unread > 0) return;
    const uint32_t count = static_cast<uint32_t>(++raised_);
    if (write(irqFd_, &count, sizeof count) != sizeof count) {
      // A full pipe already holds interrupts enough to wake the host.
    }
  }
}

void SModulePciBoard::start() {
  if (thread_.joinable()) return;
  stop_ = false;
  startBusWatch();
  thread_ = std::thread([this] {
    // The host's writes into the mapped window raise no event, so the board
    // samples it: every 100 us while the host is at work, every 10 ms once
    // nothing the board sees has changed for a second. A write or an open of
    // the device's files wakes it at once, and so does what the module has
    // due of its own.
    using Clock = std::chrono::steady_clock;
    constexpr Clock::duration kBusyPeriod = std::chrono::microseconds(100);
    constexpr Clock::duration kIdlePeriod = std::chrono::milliseconds(10);
    constexpr Clock::duration kBusyFor = std::chrono::seconds(1);
    auto seen = [this] {
      return std::array<uint64_t, 6>{module_->appRegister(), module_->moduleRegister(), module_->indicationEvents(),
                                     module_->resetLine(), module_->led(), enabled_.load()};
    };
    auto last = seen();
    auto changed = Clock::now();
    while (!stop_) {
      step();
      const auto now = Clock::now();
      if (const auto state = seen(); state != last) {
        last = state;
        changed = now;
      }
      Clock::duration period = now - changed < kBusyFor ? kBusyPeriod : kIdlePeriod;
      if (const auto due = module_->nextDue()) period = std::clamp<Clock::duration>(*due - now, {}, period);
      if (notifyFd_ < 0) {
        std::this_thread::sleep_for(period);
        continue;
      }
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(period).count();
      const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      pollfd p{notifyFd_, POLLIN, 0};
      if (ppoll(&p, 1, &wait, nullptr) > 0) {
        alignas(inotify_event) char events[1024];
        while (read(notifyFd_, events, sizeof events) > 0) {
        }
        changed = Clock::now();
      }
    }
  });
}

void SModulePciBoard::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  stopBusWatch();
}

void SModulePciBoard::startBusWatch() {
  if (busFd_ >= 0 || ioPath_.empty()) return;
  // Needs a kernel with pre-access events and the right to use them; the
  // wake-ups and the latch serve without it.
  const int fd = fanotify_init(FAN_CLASS_PRE_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0 || fanotify_mark(fd, FAN_MARK_ADD, FAN_PRE_ACCESS, AT_FDCWD, ioPath_.c_str()) != 0) {
    close(fd);
    if (stopFd_ >= 0) close(stopFd_);
    stopFd_ = -1;
    return;
  }
  busFd_ = fd;
  busThread_ = std::thread([this] { watchBus(); });
}

void SModulePciBoard::stopBusWatch() {
  if (busFd_ < 0) return;
  const uint64_t one = 1;
  if (write(stopFd_, &one, sizeof one) != sizeof one) {
    // An eventfd write fails only at its counter's limit: the thread wakes.
  }
  if (busThread_.joinable()) busThread_.join();
  // Closing the group lets every access still waiting go on.
  close(busFd_);
  close(stopFd_);
  busFd_ = stopFd_ = -1;
}

// Serves the board before every access to resource1 is let on, with the
// lines as they stand before it: the module has acted on every write of
// the host before the host's next access. The reads go through the event's
// own file, which raises no event, so this thread never waits on itself.
void SModulePciBoard::watchBus() {
  alignas(fanotify_event_metadata) char buffer[4096];
  for (;;) {
    pollfd p[2] = {{busFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    const ssize_t length = read(busFd_, buffer, sizeof buffer);
    if (length <= 0) continue;
    ssize_t left = length;
    for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(m, left);
         m = FAN_EVENT_NEXT(m, left)) {
      if (m->fd < 0) continue;
      serve(m->fd);
      const fanotify_response answer{m->fd, FAN_ALLOW};
      if (write(busFd_, &answer, sizeof answer) != sizeof answer) {
        // Only a closed group refuses the answer, and that lets the access on.
      }
      close(m->fd);
    }
  }
}

namespace {

int runPeer(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "s-module-pci: name the root folder of the fake PCI tree\n");
    return 2;
  }
  FakePciDevice device;
  SModuleFaults faults;
  bool locked = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto number = [&](unsigned long* v) {
      if (i + 1 >= args.size()) return false;
      char* end = nullptr;
      *v = std::strtoul(args[++i].c_str(), &end, 0);
      return *end == 0;
    };
    unsigned long v = 0;
    if (a == "--bus" && number(&v)) device.bus = static_cast<uint8_t>(v);
    else if (a == "--slot" && number(&v)) device.slot = static_cast<uint8_t>(v);
    else if (a == "--irq-line" && number(&v)) device.interruptLine = static_cast<uint8_t>(v);
    else if (a == "--no-irq") device.irqNode = false;
    else if (a == "--never-grant") faults.neverGrant = true;
    else if (a == "--never-answer") faults.neverAnswerMail = true;
    else if (a == "--delay" && number(&v)) faults.answerDelayMs = static_cast<uint32_t>(v);
    else if (a == "--garble") faults.garble = true;
    else if (a == "--lock-control") locked = true;
    else {
      std::fprintf(stderr, "s-module-pci: unknown argument \"%s\"\n", a.c_str());
      return 2;
    }
  }
  std::string error;
  const std::string folder = createFakePciDevice(args[0], device, &error);
  SModulePciBoard board;
  if (folder.empty() || !board.open(folder, &error)) {
    std::fprintf(stderr, "s-module-pci: %s\n", error.c_str());
    return 1;
  }
  board.module().setFaults(faults);
  board.module().setControlAreaLocked(locked);
  // The identity and flash of the module that sflash-server serves, so that
  // a firmware download over a PCI path can be tried by hand.
  SFlashModule flash;
  board.module().setIdentity(SFlashModule::identity());
  flash.attach(board.module());
  board.start();
  std::printf("s-module-pci: serving %s (set ZYM_PCI_ROOT=%s)\n", folder.c_str(), args[0].c_str());
  std::fflush(stdout);
  // One line per download: each checksum mail ends one.
  unsigned seen = 0;
  while (!stopRequested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto c = flash.lastChecksum(); c && c->number != seen) {
      seen = c->number;
      std::printf("s-module-pci: %s\n", verdictText(*c).c_str());
      std::fflush(stdout);
    }
  }
  board.stop();
  return 0;
}

PeerRegistrar registrar({"s-module-pci",
                         "<root> [--bus n] [--slot n] [--irq-line n] [--no-irq] [--never-grant] [--never-answer] "
                         "[--delay ms] [--garble] [--lock-control]: S-family module on a fake PCI board that takes firmware",
                         runPeer});

}  // namespace
}  // namespace zym::sim
