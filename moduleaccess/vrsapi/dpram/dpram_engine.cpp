/*
 * Runs the host's half of a handshake over two register bytes: the host writes one, the module the
 * other, and their bits decide who may touch an area or a mailbox. A call typically notes its
 * deadline, reads the registers, waits for the module, moves bytes through the port and then
 * releases the area or toggles a mail bit. Addresses and ProviderCanWait live in the handle, so
 * setOpenState has to run first. The application register is read, changed and written back
 * without a lock here, so calls on one handle must not overlap.
 */
#include "dpram_engine.h"

#include <algorithm>
#include <cstring>

namespace zym::dpram {
namespace {

// Built byte by byte, so neither alignment nor host byte order matters: 0x12, 0x34 gives 0x1234.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The high word is widened before the shift; as a plain int, a word from 0x8000 up would be
// shifted into the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t{be16(p)} << 16 | be16(p + 2); }

// Control and fieldbus share one request bit, so requesting or releasing either does the same for
// the other.
uint8_t areaMask(Area area) {
  switch (area) {
    case Area::Control:
    case Area::Fieldbus:
      return VRS_AREA_CONTROL_FIELDBUS;
    case Area::In:
      return VRS_AREA_IN;
    case Area::Out:
      return VRS_AREA_OUT;
  }
  return 0;
}

// The control-area bytes that module information and status need.
constexpr uint16_t kInfoBytes = 34;
constexpr uint16_t kStatusOffset = 20, kStatusBytes = 26;
constexpr uint16_t kRunningWordOffset = 20;
// A module counts as running once its running word changed this often.
constexpr int kRunningChanges = 6;
constexpr uint32_t kResetPauseMs = 5;
constexpr uint16_t kResetSettleWaitMs = 2;

}  // namespace

void setOpenState(VrsHandle& s) {
  s.InArea = kInArea2048;
  s.OutArea = kOutArea2048;
  s.MailToModule = kMailToModule;
  s.MailFromModule = kMailFromModule;
  s.FieldbusArea = kFieldbusArea;
  s.ControlArea = kControlArea;
  s.AppRegister = kAppRegister;
  s.ModuleRegister = kModuleRegister;
  // Assumed until a wait is answered with "not supported"; waitHandshakeChange then clears it, and
  // it stays cleared until this function runs again.
  s.ProviderCanWait = 1;
}

void headerToWire(const MailHeader& header, uint8_t out[32]) {
  uint16_t words[16];
  // Treats the header as sixteen 16-bit words, so MailHeader must stay 32 bytes without padding. A
  // word 0x0102 leaves as 01 02 on either host byte order.
  std::memcpy(words, &header, sizeof words);
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(words[i]);
  }
}

void headerFromWire(const uint8_t in[32], MailHeader* header) {
  uint16_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = be16(in + 2 * i);
  std::memcpy(header, words, sizeof words);
}

uint32_t DpramEngine::areaAddress(Area area) const {
  switch (area) {
    case Area::Control:
      return s_.ControlArea;
    case Area::Fieldbus:
      return s_.FieldbusArea;
    case Area::In:
      return s_.InArea;
    case Area::Out:
      return s_.OutArea;
  }
  return 0;
}

uint16_t DpramEngine::mailDataBytes(const MailHeader& header) const {
  // Such a mail with a DataSize of 10 still sends 38 bytes from Data, while one with a DataSize of
  // 0 sends none.
  if (mailRule_ == MailRule::GatewayMails && header.DataSize != 0 && header.MsgInfo == kGatewayMailInfo &&
      header.Command == kGatewayMailCommand)
    return kGatewayMailBytes;
  // The cap keeps a mail inside its mailbox: 0xC00 + 32 + 256 is 0xD20, where the mailbox from the
  // module begins.
  return std::min(header.DataSize, kMailDataMax);
}

// Code carries the command in and the answer out. The answer is copied even when the call fails,
// because the waits tell "not supported" and "time-out" apart by it after a non-zero result.
int32_t DpramEngine::command(uint32_t code, const uint8_t* data, uint8_t length, uint32_t* answer) {
  PscBlock block{};
  block.Code = code;
  block.Length = length;
  if (length) std::memcpy(block.Data, data, length);
  int32_t r = port_.providerCommand(&block);
  *answer = block.Code;
  return r;
}

VrsResult DpramEngine::readRegisters(uint8_t* app, uint8_t* module) {
  uint8_t both[2];
  // The registers are neighbours at 0xFFE and 0xFFF, so one two-byte access fetches both and the
  // caller compares values taken together.
  int32_t r = port_.verifyRead(static_cast<uint16_t>(s_.AppRegister), both, 2, tries_);
  if (r != 0) return r;
  *app = both[0];
  *module = both[1];
  return VRS_OK;
}

VrsResult DpramEngine::writeAppRegister(uint8_t value) {
  return port_.verifyWrite(static_cast<uint16_t>(s_.AppRegister), &value, 1, tries_);
}

// On entry *moduleRegister holds the last value seen, on success the value just read. Success does
// not prove that the awaited bit changed, so callers loop and test their own bits against the same
// deadline.
VrsResult DpramEngine::waitHandshakeChange(const Deadline& deadline, uint8_t* moduleRegister) {
  const uint16_t address = static_cast<uint16_t>(s_.ModuleRegister);
  if (s_.ProviderCanWait) {
    // Must come before remaining(): at 1001 ms of a 1000 ms time-out the subtraction would wrap to
    // 65535 ms.
    if (deadline.passed()) return VRS_TIMEOUT;
    uint16_t remaining = deadline.remaining();
    // The wait time goes low byte first, unlike the big-endian memory words: 1000 ms is 0x03E8 and
    // is sent as E8, 03.
    uint8_t data[2] = {static_cast<uint8_t>(remaining), static_cast<uint8_t>(remaining >> 8)};
    uint32_t answer = 0;
    // After "not supported" the code goes on to the read below and returns without having waited;
    // the caller's next round then polls.
    if (command(PSC_WAIT_INDICATION, data, 2, &answer) != 0) {
      if (answer == PSC_ANSWER_NOT_SUPPORTED)
        s_.ProviderCanWait = 0;  // this path cannot wait: every later wait polls
      else if (answer == PSC_ANSWER_TIMEOUT)
        return VRS_TIMEOUT;
      else
        return VRS_PROTOCOL_ERROR;
    }
    // The value read is the new one, whether or not it changed.
    uint8_t value = 0;
    int32_t r = port_.verifyRead(address, &value, 1, tries_);
    if (r == 0) *moduleRegister = value;
    return r;
  }
  // Polling without a pause, to react at once; failed reads are ignored.
  for (;;) {
    uint8_t value = 0;
    if (port_.verifyRead(address, &value, 1, tries_) == 0 && value != *moduleRegister) {
      *moduleRegister = value;
      return VRS_OK;
    }
    // Tested after the read, so even a time-out of 0 gets one look at the register.
    if (deadline.passed()) return VRS_TIMEOUT;
  }
}

VrsResult DpramEngine::areaHandshake(uint8_t mask, uint16_t timeoutMs, bool request) {
  // Only the three area bits may be given; a larger mask would spill into the request or mail bits
  // of the register.
  if (mask > kAreaBits) return VRS_BAD_PARAMETER;
  Deadline deadline(clock_, timeoutMs);
  uint8_t app = 0, module = 0;
  VrsResult r = readRegisters(&app, &module);
  if (r != 0) return r;
  // Both forms replace the low three bits with the mask and keep mail bits 6 and 7; bits 3 and 4
  // tell a request from a release. With mask 0x02, a request turns 0x81 into 0x9A, and the release
  // turns 0x9A into 0x82.
  app = request ? static_cast<uint8_t>((app & 0xF8) | kRequestBits | mask) : static_cast<uint8_t>((app & 0xE0) | mask);
  r = writeAppRegister(app);
  if (r != 0) return r;
  // The test comes only after a change, also when the state already fits.
  for (;;) {
    r = waitHandshakeChange(deadline, &module);
    if (r != 0) return r;
    // A request needs every masked bit set by the module, a release needs all of them clear.
    // Changes to other bits, such as a mail toggle, just lead to another wait.
    if (request ? (module & mask) == mask : (module & mask) == 0) return VRS_OK;
  }
}

VrsResult DpramEngine::requestArea(uint8_t areaMask, uint16_t timeoutMs) {
  return areaHandshake(areaMask, timeoutMs, true);
}

VrsResult DpramEngine::releaseArea(uint8_t areaMask, uint16_t timeoutMs) {
  return areaHandshake(areaMask, timeoutMs, false);
}

// Arguments are checked before the module is touched. Request and release each start a deadline of
// their own, so they are given only what is left of this call's time.
template <class Access>
VrsResult DpramEngine::accessArea(Area area, uint16_t offset, const void* buffer, uint16_t length,
                                  uint16_t timeoutMs, Access access) {
  if (!buffer && length) return VRS_BAD_PARAMETER;
  // The limit is the whole window, not the area's own size: in the 2048 layout, In offset 0x200 is
  // address 0xA00, where Out starts.
  const uint32_t address = areaAddress(area) + offset;
  if (!insideWindow(address, length)) return VRS_BAD_PARAMETER;
  Deadline deadline(clock_, timeoutMs);
  // A time-out of 0 ends here, before any request is written.
  if (deadline.passed()) return VRS_TIMEOUT;
  const uint8_t mask = areaMask(area);
  VrsResult r = requestArea(mask, deadline.remaining());
  if (r != 0) return r;
  r = access(static_cast<uint16_t>(address));
  if (r != 0) return r;
  if (deadline.passed()) return VRS_TIMEOUT;  // the area stays requested
  return releaseArea(mask, deadline.remaining());
}

VrsResult DpramEngine::readArea(Area area, uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs) {
  return accessArea(area, offset, buffer, length, timeoutMs,
                    [&](uint16_t address) { return port_.read(address, buffer, length); });
}

VrsResult DpramEngine::writeArea(Area area, uint16_t offset, const uint8_t* buffer, uint16_t length,
                                 uint16_t timeoutMs) {
  return accessArea(area, offset, buffer, length, timeoutMs,
                    [&](uint16_t address) { return port_.write(address, buffer, length); });
}

VrsResult DpramEngine::sendMail(const Mail* mail, uint16_t timeoutMs) {
  if (!mail) return VRS_BAD_PARAMETER;
  // The deadline limits only the wait for a free mailbox; if it is free at once, even a time-out
  // of 0 sends the mail.
  Deadline deadline(clock_, timeoutMs);
  uint8_t app = 0, module = 0;
  VrsResult r = readRegisters(&app, &module);
  if (r != 0) return r;
  // The mailbox to the module is free when bit 7 is equal in both registers.
  while ((app ^ module) & kMailToModuleBit) {
    r = waitHandshakeChange(deadline, &module);
    if (r != 0) return r;
  }
  uint8_t header[kMailHeaderSize];
  headerToWire(mail->Header, header);
  const uint16_t to = static_cast<uint16_t>(s_.MailToModule);
  r = port_.write(to, header, kMailHeaderSize);
  if (r != 0) return r;
  const uint16_t size = mailDataBytes(mail->Header);
  if (size) {
    r = port_.write(static_cast<uint16_t>(to + kMailHeaderSize), mail->Data, size);
    if (r != 0) return r;
  }
  // The toggle hands the mailbox over, so it must follow the header and data. With both bits 7 at
  // 0, writing 0x80 makes them differ, and the mailbox counts as full until the module toggles its
  // own bit.
  return writeAppRegister(app ^ kMailToModuleBit);
}

VrsResult DpramEngine::receiveMail(Mail* mail, uint16_t timeoutMs) {
  if (!mail) return VRS_BAD_PARAMETER;
  Deadline deadline(clock_, timeoutMs);
  uint8_t app = 0, module = 0;
  VrsResult r = readRegisters(&app, &module);
  if (r != 0) return r;
  // A mail from the module is waiting when bit 6 differs.
  while (!((app ^ module) & kMailFromModuleBit)) {
    r = waitHandshakeChange(deadline, &module);
    if (r != 0) return r;
  }
  uint8_t header[kMailHeaderSize];
  const uint16_t from = static_cast<uint16_t>(s_.MailFromModule);
  r = port_.read(from, header, kMailHeaderSize);
  if (r != 0) return r;
  headerFromWire(header, &mail->Header);
  // The size comes from the module and is capped so that the read cannot run past 256 bytes; the
  // header keeps the size as received. The gateway mail rule applies to sending only.
  const uint16_t size = std::min(mail->Header.DataSize, kMailDataMax);
  if (size) {
    r = port_.read(static_cast<uint16_t>(from + kMailHeaderSize), mail->Data, size);
    if (r != 0) return r;
  }
  // Making the bits equal again gives the mailbox back, so everything must have been read by now.
  // An earlier failure leaves the bit alone, and the same mail is still waiting for the next call.
  return writeAppRegister(app ^ kMailFromModuleBit);
}

// Requests the area only when the module register says it is locked, and reports that in *locked.
// There is no window check: the callers pass fixed ranges, the furthest ending at 0xFC0 + 46 =
// 0xFEE.
VrsResult DpramEngine::readControl(uint16_t offset, uint8_t* buffer, uint16_t length, uint16_t timeoutMs,
                                   bool* locked) {
  Deadline deadline(clock_, timeoutMs);
  uint8_t module = 0;
  VrsResult r = port_.verifyRead(static_cast<uint16_t>(s_.ModuleRegister), &module, 1, tries_);
  if (r != 0) return r;
  *locked = (module & kControlAreaLocked) != 0;
  const uint16_t address = static_cast<uint16_t>(s_.ControlArea + offset);
  if (!*locked) return port_.read(address, buffer, length);
  if (deadline.passed()) return VRS_TIMEOUT;
  r = requestArea(VRS_AREA_CONTROL_FIELDBUS, deadline.remaining());
  if (r != 0) return r;
  r = port_.read(address, buffer, length);
  if (r != 0) return r;
  if (deadline.passed()) return VRS_TIMEOUT;
  return releaseArea(VRS_AREA_CONTROL_FIELDBUS, deadline.remaining());
}

VrsResult DpramEngine::moduleInfo(VrsModuleInfo* info, uint16_t timeoutMs) {
  // The caller fills in Size beforehand. The other fields are written only after a successful
  // read.
  if (!info || info->Size < VRS_MODULE_INFO_MIN_SIZE) return VRS_BAD_PARAMETER;
  uint8_t c[kInfoBytes];
  bool locked = false;
  VrsResult r = readControl(0, c, kInfoBytes, timeoutMs, &locked);
  if (r != 0) return r;
  info->ModuleType = be16(c + 32);
  info->FieldbusType = be16(c + 12);
  info->ControlWord10 = be16(c + 10);
  info->ControlLong6 = be32(c + 6);
  info->BootloaderVersion = be16(c + 0);
  info->ControlWord2 = be16(c + 2);
  info->ControlWord4 = be16(c + 4);
  info->ControlWord14 = be16(c + 14);
  info->ControlByte25 = c[25];
  return VRS_OK;
}

VrsResult DpramEngine::moduleStatus(VrsModuleStatus* status, uint16_t timeoutMs) {
  if (!status || status->Size < VRS_MODULE_STATUS_MIN_SIZE) return VRS_BAD_PARAMETER;
  uint8_t c[kStatusBytes];  // control area bytes 20 to 45
  bool locked = false;
  VrsResult r = readControl(kStatusOffset, c, kStatusBytes, timeoutMs, &locked);
  if (r != 0) return r;
  // Indexes count from control byte 20, so c + 6 is byte 26 and c + 14 is byte 34.
  status->ControlWord20 = be16(c + 0);
  std::memcpy(status->ControlBytes26, c + 6, 6);
  status->ControlWord34 = be16(c + 14);
  status->ControlAreaFlag = locked ? 0xFF : 0;
  return VRS_OK;
}

// Hold and release are one provider command each and ignore the time-out. Restart runs hold,
// pauses, release and then waits for the module to start, with the deadline first tested after the
// release.
VrsResult DpramEngine::reset(uint8_t kind, uint16_t timeoutMs) {
  if (kind == VRS_RESET_HOLD || kind == VRS_RESET_RELEASE) {
    uint32_t answer = 0;
    int32_t r = command(PSC_RESET_LINE, &kind, 1, &answer);
    if (r != 0) return r;
    if (answer == PSC_ANSWER_DONE) return VRS_OK;
    return answer == PSC_ANSWER_NOT_SUPPORTED ? VRS_NOT_AVAILABLE : VRS_PROTOCOL_ERROR;
  }
  if (kind != VRS_RESET_RESTART) return VRS_BAD_PARAMETER;

  Deadline deadline(clock_, timeoutMs);
  VrsResult r = reset(VRS_RESET_HOLD, 0);
  if (r != 0) return r;
  clock_.sleepMs(kResetPauseMs);
  uint8_t discarded = 0;
  r = port_.read(static_cast<uint16_t>(s_.ModuleRegister), &discarded, 1);
  if (r != 0) return r;
  clock_.sleepMs(kResetPauseMs);
  // Takes the register change that holding the module caused, so the wait
  // below sees only the module's start.
  uint8_t settle[2] = {kResetSettleWaitMs, 0};
  uint32_t answer = 0;
  // The result is ignored on purpose: a time-out or a provider that cannot wait is no reason to
  // stop the restart.
  command(PSC_WAIT_INDICATION, settle, 2, &answer);
  r = reset(VRS_RESET_RELEASE, 0);
  if (r != 0) return r;

  if (deadline.passed()) return VRS_TIMEOUT;
  uint16_t remaining = deadline.remaining();
  uint8_t wait[2] = {static_cast<uint8_t>(remaining), static_cast<uint8_t>(remaining >> 8)};
  r = command(PSC_WAIT_INDICATION, wait, 2, &answer);
  // Result 1 goes on to the answer code like 0, so that "not supported" can reach the polling
  // below; other results are returned as they are.
  if (r != 0 && r != 1) return r;
  if (answer == PSC_ANSWER_DONE) return VRS_OK;
  if (answer == PSC_ANSWER_TIMEOUT) return VRS_TIMEOUT;
  if (answer != PSC_ANSWER_NOT_SUPPORTED) return VRS_PROTOCOL_ERROR;

  // The provider cannot wait: watch the running word. The first read only
  // sets the reference, so every counted change was seen on the wire.
  const uint16_t address = static_cast<uint16_t>(s_.ControlArea + kRunningWordOffset);
  bool haveReference = false;
  uint16_t reference = 0;
  int changes = 0;
  for (;;) {
    uint8_t word[2];
    r = port_.read(address, word, 2);
    if (r != 0) return r;
    const uint16_t value = be16(word);
    // Only differences between successive reads count, so six changes take at least seven reads.
    if (haveReference && value != reference) ++changes;
    reference = value;
    haveReference = true;
    if (changes >= kRunningChanges) return VRS_OK;
    if (deadline.passed()) return VRS_TIMEOUT;
  }
}

// Changes only the In and Out addresses in the handle and sends nothing to the module. The
// mailboxes, fieldbus and control areas and registers lie at the same addresses in both layouts;
// any other size leaves the layout as it was.
VrsResult DpramEngine::setDpramSize(uint16_t size) {
  if (size == 2048) {
    s_.InArea = kInArea2048;
    s_.OutArea = kOutArea2048;
    return VRS_OK;
  }
  if (size == 4096) {
    s_.InArea = kInArea4096;
    s_.OutArea = kOutArea4096;
    return VRS_OK;
  }
  return VRS_BAD_PARAMETER;
}

VrsResult DpramEngine::setApplicationLed(uint8_t led, uint8_t state) {
  const uint8_t data[2] = {led, state};
  uint32_t answer = 0;
  // Neither value is checked here; the provider judges them, and its answer becomes the result.
  int32_t r = command(PSC_APPLICATION_LED, data, 2, &answer);
  if (r != 0) return r;
  switch (answer) {
    case PSC_ANSWER_DONE:
      return VRS_OK;
    case PSC_ANSWER_NOT_SUPPORTED:
      return VRS_NOT_AVAILABLE;
    case PSC_ANSWER_BAD_PARAMETER:
      return VRS_BAD_PARAMETER;
    default:
      return VRS_PROTOCOL_ERROR;
  }
}

}  // namespace zym::dpram
