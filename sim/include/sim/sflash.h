// The module side of the S-family mailbox flash protocol: a flash of its own
// that a simulated S-family module programs from the mails it receives.
//
// Plugged into an SModule as its mail handler (attach), it answers the
// preparation mails, erases on the third one without answering it, stores
// each program block at its offset, checks the checksum mail against the
// CRC-16 over its own flash (a CRC of 0, sent for package records, is not
// checked), and answers a software reset. Answers carry the
// request's header with bits 14 and 15 of MsgInfo cleared; a refusal sets
// bit 15. Faults: refusals and silence per mail, a stray answer to the erase;
// late answers come from the module's own answerDelayMs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sim/smodule.h"

namespace zym::sim {

// A mail named by MsgInfo, Command and FrameNumber (0: any frame).
using MailKey = std::tuple<uint16_t, uint16_t, uint16_t>;

struct SFlashFaults {
  std::set<MailKey> refuse;   // answered with bit 15 set
  std::set<MailKey> silent;   // taken, never answered
  bool answerErase = false;   // the erase mail gets an answer (a stray mail for the host)
};

struct SFlashChecksum {
  uint16_t sentCrc = 0;
  uint32_t from = 0;       // first address the CRC covers
  uint32_t to = 0;         // last address the CRC covers
  uint16_t flashCrc = 0;   // the module's own CRC over from..to
  std::string stamp;       // the time-stamp text
  bool accepted = false;
  unsigned blocks = 0;     // blocks stored since the erase that began this download
  unsigned number = 0;     // 1 for the first checksum mail, 2 for the next, ...
};

// One line on a download that a checksum mail ended: "8 blocks stored,
// checksum accepted (CRC 444E over 010401..010BFF)".
std::string verdictText(const SFlashChecksum& c);

class SFlashModule {
 public:
  static constexpr uint32_t kFlashSize = 0x400000;

  SFlashModule();

  // Makes this the module's mail handler. The module must outlive the
  // handler's use; the checksum mail's 38 data bytes are read from the
  // module's mailbox, since its DataSize word says 2.
  void attach(SModule& module);
  // An identity that suits firmware with a "VRS" header of module 0x0101.
  static SModuleIdentity identity();

  // The handler itself (also usable without an SModule); mailboxData, when
  // given, points at the data bytes in the to-module mailbox.
  std::optional<Mail> handle(const Mail& request, const uint8_t* mailboxData = nullptr);

  void setFaults(const SFlashFaults& faults);
  // The ids the module-information mail (command 18) reports in its data
  // bytes 0-5, each high byte first. Default: those of identity(), hardware
  // function id 0.
  void setModuleIds(uint16_t moduleType, uint16_t networkId, uint16_t hwFuncId);

  // --- observation ---
  std::vector<uint8_t> flash(uint32_t address, uint32_t length) const;
  unsigned erases() const;
  unsigned blocksStored() const;
  unsigned softwareResets() const;
  std::optional<SFlashChecksum> lastChecksum() const;
  // CRC-16/MODBUS in the plug-in's byte order over flash[from..to].
  uint16_t crcOver(uint32_t from, uint32_t to) const;

 private:
  uint16_t crcLocked(uint32_t from, uint32_t to) const;

  mutable std::mutex mutex_;
  std::vector<uint8_t> flash_;
  SFlashFaults faults_;
  uint16_t moduleIds_[3] = {0x0101, 0x0005, 0x0000};
  unsigned erases_ = 0;
  unsigned blocks_ = 0;
  unsigned blocksSinceErase_ = 0;
  unsigned checksums_ = 0;
  unsigned resets_ = 0;
  std::optional<SFlashChecksum> checksum_;
};

}  // namespace zym::sim
