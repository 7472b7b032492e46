// The PCI transport provider: parallel paths on a board whose bridge maps
// the module's 4096-byte dual-port memory (base address register 2) and
// drives its reset line, LED and interrupt through the I/O window (base
// address register 1).
#include <cstring>
#include <new>

#include "config_form.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "plx/plx.h"
#include "zym/provider.h"

using namespace zym;

namespace {

constexpr uint16_t kVendorId = 0x10B5;
constexpr uint16_t kDeviceId = 0x2889;
constexpr uint16_t kMaxDpramSize = 4096;
constexpr uint16_t kConfigBar1 = 0x14;
constexpr uint16_t kConfigInterruptLine = 0x3C;
// In PCI configuration space this value means that no interrupt line is connected.
constexpr uint8_t kNoInterruptLine = 0xFF;
constexpr uint8_t kMemoryBar = 2;
// I/O window registers, relative to the I/O base.
constexpr uint32_t kInterruptControl = 0x4C;
constexpr uint16_t kSoftwareInterrupt = 0x80;
constexpr uint32_t kUserIo = 0x54;
constexpr uint32_t kResetLine = 0x800;
constexpr uint32_t kLedState1 = 0x100;
constexpr uint32_t kLedState2 = 0x20;

// State of one path, made by CreatePath and freed by DestroyPath. While ChannelOpen is 1 the
// device is open and window, windowSize and ioBase are valid; with UseInterrupt set, the
// notification is registered too.
struct PciPath {
  PciPathConfig block;  // first, so GetConfig hands it out in place
  uint8_t ChannelOpen = 0;
  plx::Device device;
  plx::Notification notification;
  plx::InterruptSources sources;
  // Volatile, because the module changes this memory on its own and each access has to reach the
  // board.
  volatile uint8_t* window = nullptr;
  size_t windowSize = 0;
  uint32_t ioBase = 0;
};

PciPath* object(void* p) { return static_cast<PciPath*>(p); }

// The sum is formed in size_t, so it cannot wrap at 16 bits. In a window of 4096 bytes, address
// 4090 with length 6 just fits, and length 7 does not.
bool insideWindow(const PciPath& p, uint16_t address, uint16_t length) {
  return size_t{address} + length <= p.windowSize;
}

// Cancels the notification while the device is still open, then closes it. It also serves the
// failed opens, where the notification may not be registered yet.
void closeBoard(PciPath& p) {
  if (p.notification.registered) plx::notificationCancel(&p.device, &p.notification);
  plx::deviceClose(&p.device);
}

// Parses a grid cell that must hold a bus or slot number.
bool parseNumber(const std::string& text, uint8_t* value) {
  // Three digits at most keep the value below 1000, so it cannot overflow; 256 to 999 are sorted
  // out after the loop. The empty text of a grid without a current row fails here.
  if (text.empty() || text.size() > 3) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFF) return false;
  *value = static_cast<uint8_t>(v);
  return true;
}

// Overwrites the command code with the answer. Callers that have already set Length to zero pass
// false.
void answer(PscBlock* block, uint32_t code, bool clearLength) {
  block->Code = code;
  if (clearLength) block->Length = 0;
}

// The user I/O register that carries the reset line and the LED; a failed
// access is answered in block.
bool readUserIo(PciPath& p, PscBlock* block, uint32_t* io) {
  if (plx::ioPortRead(p.device, p.ioBase + kUserIo, io, 4) == plx::kSuccess) return true;
  answer(block, PSC_ANSWER_REGISTER_READ, false);
  return false;
}

bool writeUserIo(PciPath& p, PscBlock* block, uint32_t io) {
  if (plx::ioPortWrite(p.device, p.ioBase + kUserIo, &io, 4) == plx::kSuccess) return true;
  answer(block, PSC_ANSWER_REGISTER_WRITE, false);
  return false;
}

// Data[0] is 1 to set the reset bit and 0 to clear it. The register is read first and only this
// bit is changed, because the LED bits share it.
ProviderResult resetLine(PciPath& p, PscBlock* block) {
  if (block->Length != 1) {
    answer(block, PSC_ANSWER_WRONG_LENGTH, false);
    return PR_FAILED;
  }
  block->Length = 0;
  const uint8_t state = block->Data[0];
  if (state > 1) {
    answer(block, PSC_ANSWER_BAD_PARAMETER, false);
    return PR_FAILED;
  }
  uint32_t io = 0;
  if (!readUserIo(p, block, &io)) return PR_FAILED;
  const uint32_t wanted = state ? (io | kResetLine) : (io & ~kResetLine);
  // A line already in the wanted state is not written again. With io = 0x100, state 1 gives 0x900
  // and a write; state 0 gives 0x100 and none.
  if (wanted != io && !writeUserIo(p, block, wanted)) return PR_FAILED;
  answer(block, PSC_ANSWER_DONE, false);
  return PR_OK;
}

// Enables the interrupt only for the length of the wait. PR_OK means it came; otherwise the answer
// in block tells a timeout from a failed access or wait.
ProviderResult waitIndication(PciPath& p, PscBlock* block) {
  if (!p.block.UseInterrupt) {
    answer(block, PSC_ANSWER_NOT_SUPPORTED, true);  // the caller polls instead
    return PR_FAILED;
  }
  if (block->Length != 2) {
    answer(block, PSC_ANSWER_WRONG_LENGTH, true);
    return PR_FAILED;
  }
  block->Length = 0;
  // The low byte comes first: 0x10, 0x27 is 0x2710, or 10000 ms. Two bytes allow at most 65535 ms.
  const uint32_t ms = block->Data[0] | uint32_t{block->Data[1]} << 8;
  if (plx::interruptEnable(&p.device, p.sources) != plx::kSuccess) {
    answer(block, PSC_ANSWER_REGISTER_WRITE, false);
    return PR_FAILED;
  }
  const plx::Status wait = plx::notificationWait(&p.device, &p.notification, ms);
  // Disabled before the result of the wait is looked at, so the interrupt does not stay enabled
  // after a timeout or an error either. If disabling fails, that answer replaces the result of the
  // wait.
  if (plx::interruptDisable(&p.device, p.sources) != plx::kSuccess) {
    answer(block, PSC_ANSWER_IRQ_DISABLE, false);
    return PR_FAILED;
  }
  if (wait == plx::kSuccess) {
    answer(block, PSC_ANSWER_DONE, false);
    return PR_OK;
  }
  answer(block, wait == plx::kTimeout ? uint32_t{PSC_ANSWER_TIMEOUT} : PSC_ANSWER_IRQ_WAIT, false);
  return PR_FAILED;
}

// Takes the LED number, which must be 0, and a state from 0 to 2. State 0 leaves both LED bits
// clear.
ProviderResult applicationLed(PciPath& p, PscBlock* block) {
  if (block->Length != 2) {
    answer(block, PSC_ANSWER_WRONG_LENGTH, true);
    return PR_FAILED;
  }
  block->Length = 0;
  const uint8_t led = block->Data[0], state = block->Data[1];
  if (led != 0 || state > 2) {
    answer(block, PSC_ANSWER_BAD_PARAMETER, false);
    return PR_FAILED;
  }
  uint32_t io = 0;
  if (!readUserIo(p, block, &io)) return PR_FAILED;
  // Both bits are cleared first, so the two states cannot be set together, and the reset bit is
  // kept: 0x820 becomes 0x800, and state 1 then makes it 0x900.
  io &= ~(kLedState1 | kLedState2);
  if (state == 1) io |= kLedState1;
  if (state == 2) io |= kLedState2;
  if (!writeUserIo(p, block, io)) return PR_FAILED;
  answer(block, PSC_ANSWER_DONE, false);
  return PR_OK;
}

}  // namespace

// C linkage keeps the exported names plain, so that they can be looked up by name.
#define PROVIDER_EXPORT extern "C" ZYM_EXPORT ProviderResult ZYM_CALL

PROVIDER_EXPORT CreatePath(void** path) {
  if (!path) return PR_FAILED;
  auto* p = new (std::nothrow) PciPath{};
  if (!p) return PR_MEMORY;
  // Written back to the registry even when the engineer finds no board.
  p->block = PciPathConfig{PCI_PATH_CONFIG_SIZE, 0, 0, 0xFF, 0};
  p->sources = plx::InterruptSources{};
  p->sources.localInterrupt1 = true;
  // ParallelClose raises this interrupt to end a blocked wait, so it has to be among the sources
  // the notification listens to.
  p->sources.softwareInterrupt = true;
  *path = p;
  return PR_OK;
}

// Declared ahead because DestroyPath closes an open channel through it.
PROVIDER_EXPORT ParallelClose(void* path);

PROVIDER_EXPORT DestroyPath(void* path) {
  PciPath* p = object(path);
  if (!p) return PR_OK;
  ProviderResult r = PR_OK;
  // The close releases the board even when its register access fails, so
  // the object can go in any case.
  if (p->ChannelOpen) r = ParallelClose(p);
  delete p;
  return r;
}

// Hands out a pointer into the object, not a copy. It ends with DestroyPath, and the caller must
// not free it.
PROVIDER_EXPORT GetConfig(void* path, PathConfigBlock** block) {
  PciPath* p = object(path);
  if (!p || !block) return PR_FAILED;
  p->block.Size = PCI_PATH_CONFIG_SIZE;
  *block = reinterpret_cast<PathConfigBlock*>(&p->block);
  return PR_OK;
}

// Refused while the channel is open, because ParallelClose looks at UseInterrupt again and has to
// find the value the open worked with. The size is checked before the copy reads the rest of the
// block.
PROVIDER_EXPORT SetConfig(void* path, const PathConfigBlock* block) {
  PciPath* p = object(path);
  if (!p) return PR_FAILED;
  if (p->ChannelOpen) return PR_OPEN_FAILED;
  if (!block || block->Size != PCI_PATH_CONFIG_SIZE) return PR_CONFIG;
  std::memcpy(&p->block, block, PCI_PATH_CONFIG_SIZE);
  return PR_OK;
}

PROVIDER_EXPORT UserConfig(void* path, int32_t pathType) {
  PciPath* p = object(path);
  if (!p) return PR_FAILED;
  if (p->ChannelOpen) return PR_OPEN_FAILED;
  if (pathType != PATH_TYPE_PARALLEL) return PR_CONFIG;
  // The form and its strings can throw, and no exception may pass through the C interface.
  try {
    pcipath::TConfigForm form;
    form.PciCardGrid.headers = {"Bus Number", "Slot Number", "Vendor ID", "Device ID"};
    // Asks for one matching board after another until the search fails; a failure at index 0 means
    // that there is none.
    for (uint16_t index = 0;; ++index) {
      plx::DeviceKey key;
      key.vendorId = kVendorId;
      key.deviceId = kDeviceId;
      if (plx::deviceFind(&key, index) != plx::kSuccess) {
        if (index == 0) return PR_NO_HARDWARE;  // no board at all: no dialog
        break;
      }
      if (key.chipType == 0) continue;
      int row = form.AddCard(key.bus, key.slot, key.vendorId, key.deviceId);
      // The board configured so far is preselected with its stored interrupt choice. Without a
      // match the first row and the ticked default remain.
      if (key.bus == p->block.Bus && key.slot == p->block.Slot) {
        form.UseInterrupt = p->block.UseInterrupt != 0;
        form.PciCardGridSelectCell(row);
      }
      // After a listed board this ends the loop before the 16-bit index wraps to 0 and the search
      // starts again.
      if (index == 0xFFFF) break;
    }
    if (ui::showDialog(form, pcipath::configFormView(), pcipath::TConfigForm::mrCancel) !=
        pcipath::TConfigForm::mrOk)
      return PR_CANCELLED;
    // Both numbers are parsed into locals first, so a bad cell leaves the stored configuration as
    // it was.
    uint8_t bus = 0, slot = 0;
    if (!parseNumber(form.SelectedCell(pcipath::TConfigForm::BusColumn), &bus) ||
        !parseNumber(form.SelectedCell(pcipath::TConfigForm::SlotColumn), &slot))
      return PR_FAILED;
    p->block.Bus = bus;
    p->block.Slot = slot;
    p->block.UseInterrupt = form.UseInterrupt ? 0xFF : 0;
    return PR_OK;
  } catch (...) {
    return PR_FAILED;
  }
}

// Opens the board, finds the I/O base, registers the interrupt if it is wanted and maps the
// memory. Once the device is open, each failing step goes through closeBoard, and ChannelOpen is
// set last, so a failed open leaves the path closed.
PROVIDER_EXPORT ParallelOpen(void* path, uint16_t dpmSize) {
  PciPath* p = object(path);
  if (!p) return PR_FAILED;
  if (dpmSize > kMaxDpramSize) return PR_WINDOW_TOO_LARGE;
  if (p->ChannelOpen) return PR_OPEN_FAILED;
  plx::DeviceKey key;
  key.bus = p->block.Bus;
  key.slot = p->block.Slot;
  key.function = 0;
  key.vendorId = kVendorId;
  key.deviceId = kDeviceId;
  if (plx::deviceOpen(key, &p->device) != plx::kSuccess) return PR_OPEN_FAILED;
  plx::Status s = plx::kSuccess;
  const uint32_t bar1 = plx::pciRegisterRead(p->device, kConfigBar1, &s);
  if (s != plx::kSuccess) {
    closeBoard(*p);
    return PR_SYSTEM;
  }
  // The two lowest bits of an I/O base address register are flags, not address: 0xE001 stands for
  // base 0xE000.
  p->ioBase = bar1 & ~3u;
  if (p->block.UseInterrupt) {
    const uint32_t line = plx::pciRegisterRead(p->device, kConfigInterruptLine, &s);
    if (s != plx::kSuccess) {
      closeBoard(*p);
      return PR_SYSTEM;
    }
    // Only the lowest byte of this 32-bit register is the interrupt line.
    if ((line & 0xFF) == kNoInterruptLine) {
      closeBoard(*p);
      return PR_CONFIG;
    }
    if (plx::notificationRegisterFor(&p->device, p->sources, &p->notification) != plx::kSuccess) {
      closeBoard(*p);
      return PR_FAILED;
    }
  }
  // The size only bounds the request; the whole window is mapped.
  void* window = nullptr;
  size_t size = 0;
  if (plx::pciBarMap(&p->device, kMemoryBar, &window, &size) != plx::kSuccess) {
    closeBoard(*p);
    return PR_MEMORY;
  }
  p->window = static_cast<volatile uint8_t*>(window);
  // The mapped size, not dpmSize, is what insideWindow checks later transfers against.
  p->windowSize = size;
  p->ChannelOpen = 1;
  return PR_OK;
}

PROVIDER_EXPORT ParallelClose(void* path) {
  PciPath* p = object(path);
  if (!p) return PR_FAILED;
  if (!p->ChannelOpen) return PR_NOT_OPEN;
  // Cleared first, so that a second close answers PR_NOT_OPEN whatever happens in the steps below.
  p->ChannelOpen = 0;
  ProviderResult r = PR_OK;
  if (p->block.UseInterrupt) {
    // No interrupt pending: raise the software interrupt once, so that a
    // wait still blocked on the board ends.
    if (plx::notificationWait(&p->device, &p->notification, 0) == plx::kTimeout) {
      uint16_t control = 0;
      const uint32_t port = p->ioBase + kInterruptControl;
      bool ok = plx::ioPortRead(p->device, port, &control, 2) == plx::kSuccess;
      // The bit is pulsed, set and then cleared, with the others kept: 0x0100 is written as 0x0180
      // and then as 0x0100. After a failed read nothing is written, since control would not hold
      // the register's value.
      uint16_t set = static_cast<uint16_t>(control | kSoftwareInterrupt);
      uint16_t cleared = static_cast<uint16_t>(control & ~kSoftwareInterrupt);
      ok = ok && plx::ioPortWrite(p->device, port, &set, 2) == plx::kSuccess;
      ok = ok && plx::ioPortWrite(p->device, port, &cleared, 2) == plx::kSuccess;
      if (!ok) {
        debug::output("pcipath: interrupt control register access failed at close");
        r = PR_FAILED;
      }
    }
  }
  // A failed register access still releases the board: nothing would ever
  // release it later.
  void* window = const_cast<uint8_t*>(p->window);
  if (window) plx::pciBarUnmap(&p->device, &window, p->windowSize);
  p->window = nullptr;
  p->windowSize = 0;
  // Comes after the unmapping, which still needs the open device.
  closeBoard(*p);
  return r;
}

// Copies byte by byte through the volatile pointer, so each cell is read exactly once. A null
// buffer is accepted only with length 0.
PROVIDER_EXPORT ParallelRead(void* path, uint16_t address, uint8_t* buffer, uint16_t length) {
  PciPath* p = object(path);
  if (!p || !p->ChannelOpen) return PR_NOT_OPEN;
  if (!insideWindow(*p, address, length) || (!buffer && length)) return PR_FAILED;
  for (uint16_t i = 0; i < length; ++i) buffer[i] = p->window[address + i];
  return PR_OK;
}

PROVIDER_EXPORT ParallelWrite(void* path, uint16_t address, const uint8_t* buffer, uint16_t length) {
  PciPath* p = object(path);
  if (!p || !p->ChannelOpen) return PR_NOT_OPEN;
  if (!insideWindow(*p, address, length) || (!buffer && length)) return PR_FAILED;
  for (uint16_t i = 0; i < length; ++i) p->window[address + i] = buffer[i];
  return PR_OK;
}

// Reads each byte until two reads in a row agree, with at most tries reads after the first. With
// tries = 2, a cell that gives 5, 7, 7 settles at 7, while 5, 7, 8 answers PR_VERIFY_FAILED.
PROVIDER_EXPORT ParallelVerifyRead(void* path, uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries) {
  PciPath* p = object(path);
  if (!p || !p->ChannelOpen) return PR_NOT_OPEN;
  if (tries == 0) return PR_VERIFY_FAILED;
  if (!insideWindow(*p, address, length) || (!buffer && length)) return PR_FAILED;
  for (uint16_t i = 0; i < length; ++i) {
    volatile uint8_t* cell = p->window + address + i;
    uint8_t held = *cell;
    bool settled = false;
    for (uint16_t t = 0; t < tries && !settled; ++t) {
      const uint8_t again = *cell;
      settled = again == held;
      held = again;
    }
    // Stored even when the byte did not settle; the bytes after it are then left untouched in
    // buffer.
    buffer[i] = held;
    if (!settled) return PR_VERIFY_FAILED;
  }
  return PR_OK;
}

// Writes each byte and reads it back up to tries times, writing it again after each mismatch. On
// PR_VERIFY_FAILED the bytes before the failing one are already in the memory, and those after it
// have not been written.
PROVIDER_EXPORT ParallelVerifyWrite(void* path, uint16_t address, const uint8_t* buffer, uint16_t length,
                                    uint16_t tries) {
  PciPath* p = object(path);
  if (!p || !p->ChannelOpen) return PR_NOT_OPEN;
  if (tries == 0) return PR_VERIFY_FAILED;
  if (!insideWindow(*p, address, length) || (!buffer && length)) return PR_FAILED;
  for (uint16_t i = 0; i < length; ++i) {
    volatile uint8_t* cell = p->window + address + i;
    *cell = buffer[i];
    bool matched = false;
    for (uint16_t t = 0; t < tries && !matched; ++t) {
      matched = *cell == buffer[i];
      if (!matched) *cell = buffer[i];
    }
    if (!matched) return PR_VERIFY_FAILED;
  }
  return PR_OK;
}

// The handlers overwrite Code with their answer, so a caller that reuses the block has to set Code
// and Length again.
PROVIDER_EXPORT ProviderSpecificCommand(void* path, PscBlock* block) {
  PciPath* p = object(path);
  if (!p || !p->ChannelOpen) return PR_NOT_OPEN;
  if (!block) return PR_FAILED;
  switch (block->Code) {
    case PSC_RESET_LINE:
      return resetLine(*p, block);
    case PSC_WAIT_INDICATION:
      return waitIndication(*p, block);
    case PSC_APPLICATION_LED:
      return applicationLed(*p, block);
    default:
      answer(block, PSC_ANSWER_NOT_SUPPORTED, true);
      return PR_FAILED;
  }
}
