// Serial transport provider: serial paths over the PC's COM ports, through
// the platform's serial layer. It serves no parallel path, has no reset
// line, LED or register wait, and serves no VRS_ function of its own.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <memory>
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/serial.h"
#include "serial_config_dialog.h"
#include "zym/provider.h"

using namespace zym;

namespace {

// State behind the opaque path handle. A null port means closed, and the functions that depend on
// open or closed test just that.
struct SerialPathObject {
  // First, so GetConfig hands out the block in place.
  SerialPathConfig config{SERIAL_PATH_CONFIG_SIZE, 1, 1, 2, {0, 0}};
  std::unique_ptr<serial::Port> port;
};
static_assert(offsetof(SerialPathObject, config) == 0);

SerialPathObject* object(void* path) { return static_cast<SerialPathObject*>(path); }

// An unknown code gives nullopt, which SerialOpen turns into PR_CONFIG before it touches the
// device.
std::optional<serial::Parity> parityOf(uint8_t code) {
  switch (code) {
    case 0: return serial::Parity::None;
    case 1: return serial::Parity::Odd;
    case 2: return serial::Parity::Even;
    default: return std::nullopt;
  }
}

std::optional<serial::StopBits> stopBitsOf(uint8_t code) {
  switch (code) {
    case 0: return serial::StopBits::One;
    case 2: return serial::StopBits::Two;
    default: return std::nullopt;  // 1.5 stop bits has no termios setting
  }
}

// The count is stored before the result is tested, so a failed transfer still tells the caller how
// many bytes the port reported.
ProviderResult ioResult(const IoResult& r, uint16_t* count) {
  *count = static_cast<uint16_t>(r.count);
  if (r.ok()) return PR_OK;
  debug::output("serialpath: " + r.text);
  return PR_SYSTEM;
}

}  // namespace

#define PROVIDER_API extern "C" ZYM_EXPORT ProviderResult ZYM_CALL

PROVIDER_API CreatePath(void** path) {
  // The nothrow form turns lack of memory into PR_MEMORY instead of an exception crossing the C
  // interface.
  if (!path) return PR_FAILED;
  *path = new (std::nothrow) SerialPathObject;
  return *path ? PR_OK : PR_MEMORY;
}

PROVIDER_API DestroyPath(void* path) {
  delete object(path);  // closes a port still open
  return PR_OK;
}

// The block points into the path object, so it shows later configuration changes and is valid only
// until DestroyPath. Size is set again because a caller can write through that pointer.
PROVIDER_API GetConfig(void* path, PathConfigBlock** block) {
  auto* p = object(path);
  p->config.Size = SERIAL_PATH_CONFIG_SIZE;
  *block = reinterpret_cast<PathConfigBlock*>(&p->config);
  return PR_OK;
}

PROVIDER_API SetConfig(void* path, const PathConfigBlock* block) {
  auto* p = object(path);
  // The configuration is fixed while the port is open, so it keeps naming the port in use.
  if (p->port) return PR_OPEN_FAILED;
  uint16_t size = 0;
  // Only the two size bytes are read at first, since the block may be shorter than a serial one.
  // The full copy follows once the size matches.
  std::memcpy(&size, block, sizeof size);
  if (size != SERIAL_PATH_CONFIG_SIZE) return PR_CONFIG;
  std::memcpy(&p->config, block, SERIAL_PATH_CONFIG_SIZE);
  return PR_OK;
}

PROVIDER_API UserConfig(void* path, int32_t pathType) {
  try {
    auto* p = object(path);
    if (p->port) return PR_OPEN_FAILED;
    if (pathType != PATH_TYPE_SERIAL) return PR_CONFIG;
    // The constructor replaces a stored port outside 1..256 with 1, so a stored 300 is shown as 1.
    // The stored value itself changes only on OK.
    serialpath::SerialConfigDialog dialog(p->config.ComPort);
    if (ui::showDialog(dialog, serialpath::serialConfigView(), serialpath::SerialConfigDialog::mrCancel) !=
        serialpath::SerialConfigDialog::mrOk)
      return PR_CANCELLED;
    p->config.ComPort = dialog.ComPort;
    return PR_OK;
  } catch (...) {
    return PR_FAILED;
  }
}

PROVIDER_API ProviderSpecificCommand(void*, PscBlock* block) {
  block->Code = PSC_ANSWER_NOT_SUPPORTED;
  block->Length = 0;
  return PR_FAILED;
}

PROVIDER_API SerialOpen(void* path, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  try {
    auto* p = object(path);
    if (p->port) return PR_OPEN_FAILED;
    auto par = parityOf(parity);
    auto stop = stopBitsOf(stopBits);
    if (!par || !stop || dataBits < 5 || dataBits > 8 || baud == 0) return PR_CONFIG;
    serial::Settings settings;
    settings.baud = baud;
    settings.dataBits = dataBits;
    settings.parity = *par;
    settings.stopBits = *stop;
    serial::Error error;
    // ComPort 7 opens "COM7". A failed open leaves the pointer null, so the path still counts as
    // closed and can be opened again.
    p->port = serial::Port::open("COM" + std::to_string(p->config.ComPort), settings, &error);
    if (!p->port) {
      debug::output("serialpath: " + error.message);
      return PR_OPEN_FAILED;
    }
    return PR_OK;
  } catch (...) {
    return PR_FAILED;
  }
}

PROVIDER_API SerialClose(void* path) {
  auto* p = object(path);
  if (!p->port) return PR_NOT_OPEN;
  // Resetting destroys the port and marks the path closed: a second close gives PR_NOT_OPEN, and
  // SetConfig is accepted again.
  p->port.reset();
  return PR_OK;
}

PROVIDER_API SerialRead(void* path, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  auto* p = object(path);
  if (!p->port) {
    *count = 0;
    return PR_NOT_OPEN;
  }
  // On entry count holds the room in the buffer, on return the bytes read. The span takes the old
  // value before ioResult overwrites it.
  return ioResult(p->port->read(std::span<uint8_t>(buffer, *count), Millis(timeoutMs)), count);
}

PROVIDER_API SerialWrite(void* path, const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  auto* p = object(path);
  if (!p->port) {
    *count = 0;
    return PR_NOT_OPEN;
  }
  return ioResult(p->port->write(std::span<const uint8_t>(buffer, *count), Millis(timeoutMs)), count);
}

PROVIDER_API SerialGetInAmount(void* path, uint16_t* amount) {
  auto* p = object(path);
  // Unlike SerialRead, a closed path leaves the output untouched. Otherwise the amount is capped,
  // because a queue of 65536 bytes would wrap to 0 in 16 bits.
  if (!p->port) return PR_NOT_OPEN;
  *amount = static_cast<uint16_t>(std::min<size_t>(p->port->inQueue(), 0xFFFF));
  return PR_OK;
}

PROVIDER_API SerialGetOutAmount(void* path, uint16_t* amount) {
  auto* p = object(path);
  if (!p->port) return PR_NOT_OPEN;
  *amount = static_cast<uint16_t>(std::min<size_t>(p->port->outQueue(), 0xFFFF));
  return PR_OK;
}
