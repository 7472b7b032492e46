// The simulated S-family module on a fake PCI board: a device folder in the
// layout the PCI bridge access layer reads (vendor, device, config,
// resource1, resource2, irq), and the board that serves it.
//
// The board maps resource2 (4096 bytes, shared with whoever else maps it)
// as the module's dual-port memory and watches the I/O window in resource1:
//   0x54 (32 bits): bit 11 the module's reset line (set = released), bits 8
//                   and 5 the application LED (state 1 and 2);
//   0x4C (16 bits): interrupt control; the interrupt is enabled while bits 0
//                   (local interrupt 1) and 6 (PCI interrupt) are both set.
// On an indication event of the module it writes 4 bytes into irq unless
// an unread interrupt is still there. The host reads irq only in a wait,
// with the interrupt enabled, so an event while it is disabled wakes the
// next wait at once, as a pending level interrupt of the bridge would on
// its enable.
//
// A real module cannot miss its reset line, however briefly the host holds
// it, but a board thread that samples a file can: the host may write the
// line low and high again before the thread runs. So the board
//   - wakes on every write to resource1 and every open of resource1 or
//     resource2 (inotify) besides its periodic step, which comes every
//     100 us while the host is at work and every 10 ms (the running word's
//     pace then) once nothing the board sees has changed for a second;
//   - where the kernel allows it (fanotify pre-access permission events, as
//     root), serves a step before every access to resource1 is let on, so
//     every value the host ever wrote is seen before the next access, and
//     the module has acted on it (held, booting) by then; the host's access
//     waits for that, as a bus cycle waits for the device. Files opened
//     before start() are not watched this way;
//   - latches any low level it saw (SModule::setResetLine): a
//     held-then-released line restarts the module once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/smodule.h"

namespace zym::sim {

struct FakePciDevice {
  uint8_t bus = 1;
  uint8_t slot = 4;
  uint8_t function = 0;
  uint16_t vendorId = 0x10B5;
  uint16_t deviceId = 0x2889;
  uint32_t ioBase = 0xD000;      // BAR1, an I/O window
  uint32_t ioSize = 0x80;
  uint32_t memoryBase = 0xFEB00000; // BAR2
  uint8_t interruptLine = 10;    // 0xFF: no line
  bool irqNode = true;           // create the irq pipe
};

// Creates <root>/0000:BB:SS.F with its files; returns the device folder, or
// an empty text with *error.
std::string createFakePciDevice(const std::string& root, const FakePciDevice& device, std::string* error = nullptr);

class SModulePciBoard {
 public:
  static constexpr uint32_t kInterruptControl = 0x4C;
  static constexpr uint32_t kUserIo = 0x54;
  static constexpr uint32_t kResetLineBit = 0x800;
  static constexpr uint32_t kLedState1 = 0x100;
  static constexpr uint32_t kLedState2 = 0x20;

  SModulePciBoard() = default;
  ~SModulePciBoard();
  SModulePciBoard(const SModulePciBoard&) = delete;
  SModulePciBoard& operator=(const SModulePciBoard&) = delete;

  // Maps the device's resource2 and opens resource1 and irq.
  bool open(const std::string& deviceFolder, std::string* error = nullptr);
  // Serves the board on a thread of its own until stop().
  void start();
  void stop();
  // One step: lines from the I/O window, a module tick, the interrupt.
  void step();

  SModule& module() { return *module_; }
  bool interruptEnabled() const { return enabled_.load(); }
  uint64_t interruptsRaised() const { return raised_.load(); }
  uint32_t userIo() const;
  // True while every host access to resource1 is seen before it happens.
  bool seesEveryAccess() const { return busFd_ >= 0; }

 private:
  std::unique_ptr<SModule> module_;
  uint8_t* window_ = nullptr;
  int ioFd_ = -1;
  int irqFd_ = -1;
  std::atomic<bool> pending_{false};
  std::atomic<bool> enabled_{false};
  std::atomic<uint64_t> raised_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Wake-ups on writes to resource1.
  int notifyFd_ = -1;
  // The access watch and its thread; stopFd_ ends it.
  void startBusWatch();
  void stopBusWatch();
  void watchBus();
  std::string ioPath_;
  int busFd_ = -1;
  int stopFd_ = -1;
  std::thread busThread_;
  void serve(int fd);
  std::mutex stepMutex_;  // one step at a time: the board's thread and the access watch
};

}  // namespace zym::sim
