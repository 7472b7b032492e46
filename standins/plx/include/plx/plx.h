// PCI bridge access layer: the bridge operations the PCI provider needs, over
// the Linux sysfs device tree.
//
// The tree: a root folder ($ZYM_PCI_ROOT, default /sys/bus/pci/devices) of
// device folders named "0000:BB:SS.F" (domain, bus, slot and function in hex;
// bus, slot and function come from the name). Each holds
//   vendor, device   the ids as text ("0x10b5")
//   config           the PCI configuration space (little-endian registers)
//   resource1        the I/O window: port p is byte p - (BAR1 & ~3) of the
//                    file, read and written with pread/pwrite
//   resource2        the memory window, mapped shared
//   irq              optional: the device's interrupt. On a real system the
//                    device's UIO node (a character device); in tests a named
//                    pipe into which the board writes 4 bytes per interrupt.
//
// Interrupt enable and disable are recorded in the bridge's interrupt control
// register (I/O window offset 0x4C: local interrupt 1 enable and PCI interrupt
// enable), where the board looks for them, and are also written to a real UIO
// node (a 32-bit 1 or 0). A notification wait polls `irq` with its time-out
// and consumes 4 bytes per interrupt.
//
// Only what the provider calls is here: device search, open and close,
// configuration register reads, window mapping, I/O port access, interrupt
// notification and interrupt enable and disable. The vendor library's other
// functions, which nothing in the system calls, are not part of this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zym::plx {

// Results: kSuccess, kTimeout (a notification wait ran out), anything else is
// a failure.
using Status = uint32_t;
inline constexpr Status kSuccess = 0x200;
inline constexpr Status kFailed = 0x201;
inline constexpr Status kInvalidArgument = 0x202;
inline constexpr Status kNotFound = 0x203;
inline constexpr Status kOutOfRange = 0x204;
inline constexpr Status kNotOpen = 0x205;
inline constexpr Status kNoInterrupt = 0x206;
inline constexpr Status kTimeout = 0x214;

// Key fields that match anything in a search.
inline constexpr uint8_t kAnyNumber = 0xFF;
inline constexpr uint16_t kAnyId = 0xFFFF;
// Bridge chip type the search reports for every matching device.
inline constexpr uint32_t kBridgeChipType = 0x0100;

// Interrupt control register of the bridge (I/O window) and its bits.
inline constexpr uint32_t kInterruptControl = 0x4C;
inline constexpr uint16_t kLocalInterrupt1Enable = 0x0001;
inline constexpr uint16_t kPciInterruptEnable = 0x0040;

struct DeviceKey {
  uint8_t bus = kAnyNumber;
  uint8_t slot = kAnyNumber;
  uint8_t function = kAnyNumber;
  uint16_t vendorId = kAnyId;
  uint16_t deviceId = kAnyId;
  uint32_t chipType = 0;  // out: filled by deviceFind
};

struct InterruptSources {
  bool localInterrupt1 = false;
  bool softwareInterrupt = false;
};

struct Device {
  bool open = false;
  DeviceKey key;
  std::string folder;
  int configFd = -1;
  int ioFd = -1;
  int irqFd = -1;          // -1 when the device has no interrupt node
  bool irqIsUio = false;   // a character device: enable/disable are written to it
  uint32_t ioBase = 0;     // BAR1 with its space bits cleared
  size_t ioSize = 0;
  bool interruptEnabled = false;
};

struct Notification {
  bool registered = false;
  InterruptSources sources;
};

// The root folder of the device tree.
std::string pciRoot();

// The index-th device (0-based, in folder-name order) that matches every
// field of *key that is not "any"; fills *key with its numbers, ids and chip
// type. kNotFound when there is no such device.
Status deviceFind(DeviceKey* key, uint16_t index);
Status deviceOpen(const DeviceKey& key, Device* device);
Status deviceClose(Device* device);

// 32-bit configuration register at offset (a multiple of 4).
uint32_t pciRegisterRead(const Device& device, uint16_t offset, Status* status);

// Maps base address register bar (its resource<bar> file) shared.
Status pciBarMap(Device* device, uint8_t bar, void** address, size_t* size);
Status pciBarUnmap(Device* device, void** address, size_t size);

// Port access of 1, 2 or 4 bytes; kOutOfRange outside the I/O window.
Status ioPortRead(const Device& device, uint32_t port, void* value, uint8_t bytes);
Status ioPortWrite(const Device& device, uint32_t port, const void* value, uint8_t bytes);

Status notificationRegisterFor(Device* device, const InterruptSources& sources, Notification* notification);
// Waits for one interrupt: kSuccess, kTimeout, or a failure.
Status notificationWait(Device* device, Notification* notification, uint32_t timeoutMs);
Status notificationCancel(Device* device, Notification* notification);

Status interruptEnable(Device* device, const InterruptSources& sources);
Status interruptDisable(Device* device, const InterruptSources& sources);

}  // namespace zym::plx
