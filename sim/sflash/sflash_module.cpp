/*
 * Acts as a module whose flash is filled by mails: MsgInfo and Command pick the action, and the
 * answer is built from the request's header. Fault keys are checked first, so a mail they silence
 * or refuse changes nothing in the flash or the counters. A download runs as erase, blocks,
 * checksum, but no step insists on the one before it. One mutex guards the flash, the counters and
 * the last checksum, and the readers at the end hand out copies.
 */
#include "sim/sflash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/modbus_crc.h"

namespace zym::sim {
namespace {

constexpr uint16_t kInfoPrepare = 0x4006;
constexpr uint16_t kInfoProgram = 0x4004;
constexpr uint16_t kInfoReset = 0x4005;
constexpr size_t kChecksumBytes = 38;

// A key with frame 0 covers every frame: {0x4004, 2, 0} hits all block mails, {0x4004, 2, 5} just
// frame 5. MsgInfo is compared whole, bits 14 and 15 included.
bool matches(const std::set<MailKey>& keys, const MailHeader& h) {
  return keys.count({h.MsgInfo, h.Command, h.FrameNumber}) || keys.count({h.MsgInfo, h.Command, 0});
}

Mail answer(const Mail& request, bool refused) {
  Mail m{};
  m.Header = request.Header;
  m.Header.DataSize = 0;
  // A request with 0x4004 is answered with 0x0004, or with 0x8004 when refused.
  m.Header.MsgInfo = static_cast<uint16_t>((request.Header.MsgInfo & 0x3FFF) | (refused ? 0x8000 : 0));
  return m;
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::string verdictText(const SFlashChecksum& c) {
  char line[160];
  std::snprintf(line, sizeof line, "%u blocks stored, checksum %s (CRC %04X over %06X..%06X)", c.blocks,
                c.accepted ? "accepted" : "refused", c.flashCrc, c.from, c.to);
  return line;
}

SFlashModule::SFlashModule() : flash_(kFlashSize, 0xFF) {}

SModuleIdentity SFlashModule::identity() {
  SModuleIdentity id;
  id.moduleType = 0x0101;
  id.fieldbusType = 0x0005;
  id.bootloaderVersion = 0x0203;
  return id;
}

void SFlashModule::attach(SModule& module) {
  module.setMailHandler([this, &module](const Mail& m) {
    // The pointer skips 32 bytes of the mailbox to reach the mail's data, which the checksum
    // command reads in place. The handler holds a reference to module, so module must outlive its
    // use.
    return handle(m, module.memory() + SModule::kMailToModule + 32);
  });
}

void SFlashModule::setModuleIds(uint16_t moduleType, uint16_t networkId, uint16_t hwFuncId) {
  std::lock_guard lock(mutex_);
  moduleIds_[0] = moduleType;
  moduleIds_[1] = networkId;
  moduleIds_[2] = hwFuncId;
}

void SFlashModule::setFaults(const SFlashFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

std::optional<Mail> SFlashModule::handle(const Mail& request, const uint8_t* mailboxData) {
  std::lock_guard lock(mutex_);
  const MailHeader& h = request.Header;
  if (matches(faults_.silent, h)) return std::nullopt;
  bool refused = matches(faults_.refuse, h);
  if (refused) return answer(request, true);

  if (h.MsgInfo == kInfoPrepare) {
    switch (h.Command) {
      case 1:
      case 2: return answer(request, false);
      case 3:
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        ++erases_;
        // blocks_ is left alone: it counts over all downloads, this one since the last erase.
        blocksSinceErase_ = 0;
        // The erase is not answered: the host waits its erase delay instead.
        if (faults_.answerErase) return answer(request, false);
        return std::nullopt;
      case 18: {
        Mail m = answer(request, false);
        // Three ids fill six bytes, high byte first (0x1234 goes out as 12 34); the other four
        // stay zero.
        m.Header.DataSize = 10;
        for (int i = 0; i < 3; ++i) {
          m.Data[2 * i] = static_cast<uint8_t>(moduleIds_[i] >> 8);
          m.Data[2 * i + 1] = static_cast<uint8_t>(moduleIds_[i]);
        }
        return m;
      }
      default: return answer(request, true);
    }
  }
  if (h.MsgInfo == kInfoProgram) {
    switch (h.Command) {
      case 1: return answer(request, false);
      case 2: {
        const uint32_t offset = static_cast<uint32_t>(h.OffsetHigh) << 16 | h.OffsetLow;
        // Data beyond 256 bytes is not stored.
        const uint32_t size = std::min<uint32_t>(h.DataSize, 256);
        // The sum is taken in 64 bits: offset 0xFFFFFF80 plus 256 would wrap to 0x80 in 32 bits
        // and pass the check.
        if (static_cast<uint64_t>(offset) + size > flash_.size()) return answer(request, true);
        std::memcpy(flash_.data() + offset, request.Data, size);
        ++blocks_;
        ++blocksSinceErase_;
        return answer(request, false);
      }
      case 3: {
        uint8_t data[kChecksumBytes] = {};
        // The record is the CRC (2 bytes), from (4), to (4) and a stamp (28), numbers high byte
        // first. Without a mailbox pointer it comes from the mail itself.
        std::memcpy(data, mailboxData ? mailboxData : request.Data, kChecksumBytes);
        SFlashChecksum c;
        c.sentCrc = static_cast<uint16_t>(data[0] << 8 | data[1]);
        c.from = be32(data + 2);
        c.to = be32(data + 6);
        // A stamp that fills all 28 bytes has no terminator, so the length is bounded.
        c.stamp.assign(reinterpret_cast<const char*>(data + 10), strnlen(reinterpret_cast<const char*>(data + 10), 28));
        // A package file's records come without a CRC (the word is 0 and the
        // rest of the mailbox holds what an earlier mail left, so from..to is
        // no range at all and may span the whole address space): nothing to
        // verify, the module takes the flash as programmed.
        c.flashCrc = c.sentCrc == 0 ? 0 : crcLocked(c.from, c.to);
        c.accepted = c.sentCrc == 0 || c.flashCrc == c.sentCrc;
        c.blocks = blocksSinceErase_;
        // A fresh number lets a reader tell a new checksum from an equal earlier one. Refused ones
        // are kept too.
        c.number = ++checksums_;
        checksum_ = c;
        return answer(request, !c.accepted);
      }
      default: return answer(request, true);
    }
  }
  if (h.MsgInfo == kInfoReset && h.Command == 1) {
    ++resets_;
    return answer(request, false);
  }
  return answer(request, true);
}

// The caller must hold mutex_. handle() already does, so locking here would take it twice.
uint16_t SFlashModule::crcLocked(uint32_t from, uint32_t to) const {
  ModbusCrc crc;
  // The range includes to, and a 64-bit counter lets the loop end when to is 0xFFFFFFFF. Addresses
  // past the flash count as erased bytes.
  for (uint64_t a = from; a <= to; ++a) crc.add(a < flash_.size() ? flash_[static_cast<size_t>(a)] : 0xFF);
  const uint16_t reg = crc.value();
  // The register's bytes are swapped to match the sent word: 0x4B37 becomes 0x374B.
  return static_cast<uint16_t>(reg >> 8 | reg << 8);
}

uint16_t SFlashModule::crcOver(uint32_t from, uint32_t to) const {
  std::lock_guard lock(mutex_);
  return crcLocked(from, to);
}

std::vector<uint8_t> SFlashModule::flash(uint32_t address, uint32_t length) const {
  std::lock_guard lock(mutex_);
  // Bytes past the end of the flash stay 0xFF, so the result has the asked length in any case.
  std::vector<uint8_t> out(length, 0xFF);
  for (uint32_t i = 0; i < length; ++i)
    if (static_cast<uint64_t>(address) + i < flash_.size()) out[i] = flash_[address + i];
  return out;
}

unsigned SFlashModule::erases() const {
  std::lock_guard lock(mutex_);
  return erases_;
}
unsigned SFlashModule::blocksStored() const {
  std::lock_guard lock(mutex_);
  return blocks_;
}
unsigned SFlashModule::softwareResets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}
std::optional<SFlashChecksum> SFlashModule::lastChecksum() const {
  std::lock_guard lock(mutex_);
  return checksum_;
}

}  // namespace zym::sim
