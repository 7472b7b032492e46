// The host side of an S-family module's dual-port memory: layout, the two
// indication registers, area request and release, area accesses, the
// mailbox handshake, module information and status, reset and the
// application LED.
//
// The engine knows nothing of routers or gateways: it works on the state
// fields of a VrsHandle (addresses and ProviderCanWait) through a MemoryPort
// that carries the memory operations and the provider commands, and takes
// the number of tries of its verified register accesses as a parameter. The
// module access library hands it the router's parallel operations with 10
// tries; the gateway library can hand it its own operations with 3.
#pragma once

#include <cstdint>

#include "deadline.h"
#include "platform/clock.h"
#include "zym/vrs.h"

namespace zym::dpram {

// The operations the engine needs from whatever carries the memory.
// Results use the shared code space: 0 success, anything else is passed up.
class MemoryPort {
 public:
  virtual ~MemoryPort() = default;
  virtual int32_t read(uint16_t address, uint8_t* buffer, uint16_t length) = 0;
  virtual int32_t write(uint16_t address, const uint8_t* buffer, uint16_t length) = 0;
  virtual int32_t verifyRead(uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries) = 0;
  virtual int32_t verifyWrite(uint16_t address, const uint8_t* buffer, uint16_t length, uint16_t tries) = 0;
  // Provider-specific command; the answer code comes back in block->Code.
  virtual int32_t providerCommand(PscBlock* block) = 0;
};

// Addresses of the two layouts.
inline constexpr uint32_t kInArea2048 = 0x800, kOutArea2048 = 0xA00;
inline constexpr uint32_t kInArea4096 = 0x000, kOutArea4096 = 0x600;
inline constexpr uint32_t kMailToModule = 0xC00, kMailFromModule = 0xD20;
inline constexpr uint32_t kFieldbusArea = 0xE40, kControlArea = 0xFC0;
inline constexpr uint32_t kAppRegister = 0xFFE, kModuleRegister = 0xFFF;
inline constexpr uint16_t kMailHeaderSize = 32, kMailDataMax = 256;

// Register bits.
inline constexpr uint8_t kAreaBits = 0x07;
inline constexpr uint8_t kRequestBits = 0x18;      // application register: set by a request
inline constexpr uint8_t kControlAreaLocked = 0x10; // module register: request before reading
inline constexpr uint8_t kMailFromModuleBit = 0x40; // toggled when a mail for the host is placed / taken
inline constexpr uint8_t kMailToModuleBit = 0x80;   // toggled when a mail for the module is placed / taken

enum class Area { Control, Fieldbus, In, Out };

// How many data bytes a mail puts into the mailbox. DataSize: min(DataSize,
// 256). GatewayMails: the same, except that a mail with MsgInfo 0x4004 and
// Command 3 and a DataSize other than 0 always carries exactly 38 data bytes,
// the size the modules behind a serial gateway take for it.
enum class MailRule { DataSize, GatewayMails };
inline constexpr uint16_t kGatewayMailInfo = 0x4004, kGatewayMailCommand = 3, kGatewayMailBytes = 38;

// Sets the 2048 layout and ProviderCanWait, as every open does.
void setOpenState(VrsHandle& state);

// Mail header words between host order and the big-endian mailbox bytes.
void headerToWire(const MailHeader& header, uint8_t out[32]);
void headerFromWire(const uint8_t in[32], MailHeader* header);

class DpramEngine {
 public:
  DpramEngine(VrsHandle& state, MemoryPort& port, uint16_t registerTries, Clock& clock = zym::clock(),
              MailRule mailRule = MailRule::DataSize)
      : s_(state), port_(port), tries_(registerTries), clock_(clock), mailRule_(mailRule) {}

  VrsResult requestArea(uint8_t areaMask, uint16_t timeoutMs);
  VrsResult releaseArea(uint8_t areaMask, uint16_t timeoutMs);
  VrsResult readArea(Area area, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs);
  VrsResult writeArea(Area area, uint16_t offset, const uint8_t* buffer, uint16_t length, uint16_t timeoutMs);
  VrsResult sendMail(const Mail* mail, uint16_t timeoutMs);
  VrsResult receiveMail(Mail* mail, uint16_t timeoutMs);
  VrsResult moduleInfo(VrsModuleInfo* info, uint16_t timeoutMs);
  VrsResult moduleStatus(VrsModuleStatus* status, uint16_t timeoutMs);
  VrsResult reset(uint8_t kind, uint16_t timeoutMs);
  VrsResult setDpramSize(uint16_t size);
  VrsResult setApplicationLed(uint8_t led, uint8_t state);

  // True when [address, address + length) lies inside the 4096-byte window
  // (computed wide, so a 16-bit sum cannot wrap back into it).
  static bool insideWindow(uint32_t address, uint32_t length) {
    return address + length <= VRS_DPRAM_SIZE;
  }

 private:
  VrsResult waitHandshakeChange(const Deadline& deadline, uint8_t* moduleRegister);
  VrsResult readRegisters(uint8_t* app, uint8_t* module);
  VrsResult writeAppRegister(uint8_t value);
  VrsResult areaHandshake(uint8_t areaMask, uint16_t timeoutMs, bool request);
  // An area read or write: the area is requested, access(address) moves the
  // bytes, and the area is released, all within timeoutMs.
  template <class Access>
  VrsResult accessArea(Area area, uint16_t offset, const void* buffer, uint16_t length, uint16_t timeoutMs,
                       Access access);
  VrsResult readControl(uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs, bool* locked);
  // Provider command with up to two data bytes; *answer gets the answer code.
  int32_t command(uint32_t code, const uint8_t* data, uint8_t length, uint32_t* answer);
  uint32_t areaAddress(Area area) const;
  uint16_t mailDataBytes(const MailHeader& header) const;

  VrsHandle& s_;
  MemoryPort& port_;
  uint16_t tries_;
  Clock& clock_;
  MailRule mailRule_;
};

}  // namespace zym::dpram
