/*
 * Finds PCI bridges by scanning a tree of device folders and drives one through file descriptors.
 * Searching and opening each rescan the tree with the same matching rule, so an index holds only
 * while the tree is unchanged. deviceOpen collects the descriptors and the I/O window's base and
 * size in a Device, on which the register, port and interrupt functions then depend. Enabling an
 * interrupt is a port access to the bridge's control register, whereas waiting for one reads the
 * separate irq descriptor and needs a registered Notification.
 */
#include "plx/plx.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/files.h"

namespace zym::plx {
namespace {

// Base address registers are 4 bytes each from offset 0x10, which puts BAR1 at 0x14.
constexpr uint16_t kBar1Offset = 0x14;

struct Entry {
  std::string folder;
  DeviceKey key;
};

// Base 0 lets strtoul take the 0x prefix, and parsing stops at the newline: "0x10b5\n" gives
// 0x10B5. Text without digits or a value above 0xFFFF gives no id.
std::optional<uint16_t> readId(const std::string& file) {
  auto text = fs::readFile(file, 64);
  if (!text) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(text->c_str(), &end, 0);
  if (end == text->c_str() || v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// "0000:BB:SS.F" -> bus, slot, function.
bool parseName(const std::string& name, DeviceKey* key) {
  unsigned domain = 0, bus = 0, slot = 0, function = 0;
  char tail = 0;
  // The extra %c detects trailing text: "0000:01:02.0" converts four fields and passes,
  // "0000:01:02.0x" converts five and is refused. The field widths keep bus and slot within two
  // hex digits, so the casts below lose nothing.
  if (std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%c", &domain, &bus, &slot, &function, &tail) != 4) return false;
  key->bus = static_cast<uint8_t>(bus);
  key->slot = static_cast<uint8_t>(slot);
  key->function = static_cast<uint8_t>(function);
  return true;
}

std::vector<Entry> listDevices() {
  std::vector<Entry> devices;
  const std::string root = pciRoot();
  DIR* dir = opendir(root.c_str());
  if (!dir) return devices;
  while (dirent* e = readdir(dir)) {
    Entry entry;
    if (!parseName(e->d_name, &entry.key)) continue;
    entry.folder = root + "/" + e->d_name;
    auto vendor = readId(entry.folder + "/vendor");
    auto device = readId(entry.folder + "/device");
    // A folder without two readable ids is left out entirely, so it takes up no search index.
    if (!vendor || !device) continue;
    entry.key.vendorId = *vendor;
    entry.key.deviceId = *device;
    entry.key.chipType = kBridgeChipType;
    devices.push_back(std::move(entry));
  }
  closedir(dir);
  // readdir promises no order. Sorting makes an index mean the same device on each scan, and
  // fixed-width names sort by domain, bus, slot and function.
  std::sort(devices.begin(), devices.end(), [](const Entry& a, const Entry& b) { return a.folder < b.folder; });
  return devices;
}

bool matches(const DeviceKey& want, const DeviceKey& have) {
  return (want.bus == kAnyNumber || want.bus == have.bus) && (want.slot == kAnyNumber || want.slot == have.slot) &&
         (want.function == kAnyNumber || want.function == have.function) &&
         (want.vendorId == kAnyId || want.vendorId == have.vendorId) &&
         (want.deviceId == kAnyId || want.deviceId == have.deviceId);
}

// Resetting to -1 makes a repeated call harmless and lets failure paths pass descriptors that were
// never opened.
void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Repeats a positioned read or write until all size bytes are through; false
// on an error or at the end of the file.
template <class Byte, class Io>
bool fullPositioned(Io io, int fd, Byte* p, size_t size, off_t offset) {
  // A short transfer continues where it stopped: if 1 of 4 bytes went through, the next call asks
  // for 3 bytes at offset + 1. Zero bytes counts as failure, which also keeps the loop from
  // spinning at the end of the file.
  while (size) {
    ssize_t n = io(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool fullPread(int fd, void* buffer, size_t size, off_t offset) {
  return fullPositioned(::pread, fd, static_cast<uint8_t*>(buffer), size, offset);
}

bool fullPwrite(int fd, const void* buffer, size_t size, off_t offset) {
  return fullPositioned(::pwrite, fd, static_cast<const uint8_t*>(buffer), size, offset);
}

// Sets or clears the enable bits of the interrupt control register and
// tells a real UIO node.
Status setInterrupt(Device* device, const InterruptSources& sources, bool enable) {
  if (!device || !device->open) return kNotOpen;
  // Read-modify-write keeps the register's other bits. With localInterrupt1 set, bits is 0x40 |
  // 0x01 = 0x41; without it, disabling clears 0x40 and leaves 0x01 as it was.
  uint16_t control = 0;
  Status s = ioPortRead(*device, device->ioBase + kInterruptControl, &control, 2);
  if (s != kSuccess) return s;
  uint16_t bits = kPciInterruptEnable;
  if (sources.localInterrupt1) bits |= kLocalInterrupt1Enable;
  control = enable ? static_cast<uint16_t>(control | bits) : static_cast<uint16_t>(control & ~bits);
  s = ioPortWrite(*device, device->ioBase + kInterruptControl, &control, 2);
  if (s != kSuccess) return s;
  if (device->irqIsUio) {
    uint32_t on = enable ? 1 : 0;
    if (write(device->irqFd, &on, sizeof on) != sizeof on) return kFailed;
  }
  // The flag changes only after the register, and the UIO node if there is one, took the new
  // state.
  device->interruptEnabled = enable;
  return kSuccess;
}

}  // namespace

std::string pciRoot() {
  const char* root = std::getenv("ZYM_PCI_ROOT");
  // An empty variable counts as unset.
  return root && *root ? root : "/sys/bus/pci/devices";
}

// *key is both pattern and result. After a hit it names one exact device, so a search for the next
// index needs a fresh copy of the pattern; on kNotFound it is unchanged.
Status deviceFind(DeviceKey* key, uint16_t index) {
  if (!key) return kInvalidArgument;
  uint16_t seen = 0;
  for (const auto& entry : listDevices()) {
    if (!matches(*key, entry.key)) continue;
    if (seen++ == index) {
      *key = entry.key;
      return kSuccess;
    }
  }
  return kNotFound;
}

Status deviceOpen(const DeviceKey& key, Device* device) {
  // Opening over an open Device is refused because its descriptors would be overwritten and lost.
  if (!device || device->open) return kInvalidArgument;
  for (const auto& entry : listDevices()) {
    if (!matches(key, entry.key)) continue;
    // Everything is gathered in a local Device, so a failure leaves the caller's untouched. Only
    // the first match is tried; if its files do not open, the search does not move on.
    Device d;
    d.key = entry.key;
    d.folder = entry.folder;
    d.configFd = open((entry.folder + "/config").c_str(), O_RDONLY | O_CLOEXEC);
    d.ioFd = open((entry.folder + "/resource1").c_str(), O_RDWR | O_CLOEXEC);
    uint32_t bar1 = 0;
    struct stat st {};
    if (d.configFd < 0 || d.ioFd < 0 || !fullPread(d.configFd, &bar1, 4, kBar1Offset) || fstat(d.ioFd, &st) != 0) {
      closeFd(&d.configFd);
      closeFd(&d.ioFd);
      return kFailed;
    }
    // The low two bits of an I/O base register are flags, not address: 0xE001 becomes 0xE000.
    d.ioBase = bar1 & ~3u;
    d.ioSize = static_cast<size_t>(st.st_size);
    // O_RDWR keeps a named pipe open without a writer and never blocks the open.
    d.irqFd = open((entry.folder + "/irq").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // The interrupt node is optional. Without it irqFd stays -1, the open still succeeds, and only
    // notificationRegisterFor refuses.
    if (d.irqFd >= 0 && fstat(d.irqFd, &st) == 0) d.irqIsUio = S_ISCHR(st.st_mode);
    d.open = true;
    *device = std::move(d);
    return kSuccess;
  }
  return kNotFound;
}

Status deviceClose(Device* device) {
  if (!device || !device->open) return kNotOpen;
  closeFd(&device->configFd);
  closeFd(&device->ioFd);
  closeFd(&device->irqFd);
  // Windows from pciBarMap stay mapped after this; each needs its own pciBarUnmap.
  device->open = false;
  device->interruptEnabled = false;
  return kSuccess;
}

// A failed read returns all ones, which a register could also hold, so callers must look at
// *status to tell the two apart.
uint32_t pciRegisterRead(const Device& device, uint16_t offset, Status* status) {
  uint32_t value = 0;
  Status s = kSuccess;
  if (!device.open)
    s = kNotOpen;
  else if (offset % 4)
    s = kInvalidArgument;
  else if (!fullPread(device.configFd, &value, 4, offset))
    s = kFailed;
  if (status) *status = s;
  return s == kSuccess ? value : 0xFFFFFFFFu;
}

Status pciBarMap(Device* device, uint8_t bar, void** address, size_t* size) {
  if (!device || !device->open || !address || !size) return kInvalidArgument;
  const std::string file = device->folder + "/resource" + std::to_string(bar);
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return kFailed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return kFailed;
  }
  void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid without its descriptor, so nothing but the address and size has to be
  // kept.
  close(fd);
  if (p == MAP_FAILED) return kFailed;
  *address = p;
  *size = static_cast<size_t>(st.st_size);
  return kSuccess;
}

// size must be the one pciBarMap returned. The pointer is cleared even if munmap fails, so a
// second call gets kInvalidArgument.
Status pciBarUnmap(Device*, void** address, size_t size) {
  if (!address || !*address) return kInvalidArgument;
  Status s = munmap(*address, size) == 0 ? kSuccess : kFailed;
  *address = nullptr;
  return s;
}

Status ioPortRead(const Device& device, uint32_t port, void* value, uint8_t bytes) {
  if (!device.open) return kNotOpen;
  if (!value || (bytes != 1 && bytes != 2 && bytes != 4)) return kInvalidArgument;
  // The 64-bit sum cannot wrap, and the first test keeps the subtraction from going below zero.
  // With base 0xE000 and size 0x80, 2 bytes at 0xE07E end at 0x80 and pass; 4 bytes end at 0x82
  // and are refused.
  if (port < device.ioBase || uint64_t{port} - device.ioBase + bytes > device.ioSize) return kOutOfRange;
  return fullPread(device.ioFd, value, bytes, port - device.ioBase) ? kSuccess : kFailed;
}

Status ioPortWrite(const Device& device, uint32_t port, const void* value, uint8_t bytes) {
  if (!device.open) return kNotOpen;
  if (!value || (bytes != 1 && bytes != 2 && bytes != 4)) return kInvalidArgument;
  if (port < device.ioBase || uint64_t{port} - device.ioBase + bytes > device.ioSize) return kOutOfRange;
  return fullPwrite(device.ioFd, value, bytes, port - device.ioBase) ? kSuccess : kFailed;
}

// Registering only marks the Notification; the bridge raises nothing until interruptEnable sets
// its bits.
Status notificationRegisterFor(Device* device, const InterruptSources& sources, Notification* notification) {
  if (!device || !device->open || !notification) return kInvalidArgument;
  if (device->irqFd < 0) return kNoInterrupt;
  notification->sources = sources;
  notification->registered = true;
  return kSuccess;
}

Status notificationWait(Device* device, Notification* notification, uint32_t timeoutMs) {
  if (!device || !device->open || !notification || !notification->registered) return kInvalidArgument;
  using namespace std::chrono;
  // A fixed deadline keeps retries after a signal from extending the total wait.
  const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
  for (;;) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd p{device->irqFd, POLLIN, 0};
    // Time left is clamped to 0 because poll takes a negative time-out as waiting forever.
    int n = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kFailed;
    if (n == 0) return kTimeout;
    uint32_t count = 0;
    // One read takes 4 bytes, so further interrupts stay queued for later waits. EAGAIN means the
    // data was gone by the time of the read, and the wait resumes until the deadline.
    ssize_t got = read(device->irqFd, &count, sizeof count);
    if (got == sizeof count) return kSuccess;
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (steady_clock::now() >= deadline) return kTimeout;
      continue;
    }
    return kFailed;
  }
}

// An open device is not required, so cancelling also works after deviceClose. The interrupt enable
// bits are left alone.
Status notificationCancel(Device* device, Notification* notification) {
  if (!device || !notification || !notification->registered) return kInvalidArgument;
  notification->registered = false;
  return kSuccess;
}

Status interruptEnable(Device* device, const InterruptSources& sources) { return setInterrupt(device, sources, true); }

Status interruptDisable(Device* device, const InterruptSources& sources) {
  return setInterrupt(device, sources, false);
}

}  // namespace zym::plx
