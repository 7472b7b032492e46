// The serial line of a simulated S-family flash module in the 290-byte frames
// of the download tool's direct route, with faults on the answers as they go
// out. Each fault names the mail it hits by MsgInfo, Command and FrameNumber
// (MailKey; FrameNumber 0: any frame); an answer is matched by the words it
// echoes (its MsgInfo with bits 14 and 15 cleared):
//   - duplicate: the answer goes out a second time, ahead of the answer to
//     the next mail, so that the copy is on its way only after the host has
//     written that next mail;
//   - late: the answer is held back and goes out lateBy after its mail (when
//     lateBy is not 0), ahead of the answer to the next mail named by
//     lateUntil (when set), or at releaseLate();
//   - strayBefore: one byte 0x00 goes out just ahead of the answer;
//   - strayAfter: one byte 0x00 follows the answer in the same write, so that
//     it waits on the line when the host writes its next mail.
// The frame-level faults of the SModuleSerial (bad CRCs, silence) still
// apply; replies go out in pieces of replyPiece bytes when that is not 0.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/pty_peer.h"
#include "sim/sflash.h"
#include "sim/smodule_serial.h"

namespace zym::sim {

struct SFlashLineFaults {
  std::set<MailKey> duplicate;
  std::set<MailKey> late;
  std::chrono::milliseconds lateBy{0};
  std::optional<MailKey> lateUntil;
  std::set<MailKey> strayBefore;
  std::set<MailKey> strayAfter;
  size_t replyPiece = 0;
  std::chrono::milliseconds piecePause{0};
};

// The keys of parseSFlashLineFaults, one per line, for the peer's --help.
const char* sflashLineFaultKeysHelp();
// "duplicate=4004:2:3,late=4004:3:0,late-ms=20000,stray-before=4004:1:1";
// a key is MsgInfo in hex, Command and FrameNumber in decimal. The items
// refuse= and silent= go to the module's own faults.
bool parseSFlashLineFaults(std::string_view spec, SFlashLineFaults& line, SFlashFaults& module,
                           std::string* error = nullptr);

class SFlashLine {
 public:
  explicit SFlashLine(MailHandler handler);
  ~SFlashLine();
  SFlashLine(const SFlashLine&) = delete;
  SFlashLine& operator=(const SFlashLine&) = delete;

  // Answers already held back stay held under new faults.
  void setFaults(const SFlashLineFaults& faults);
  // Starts the pseudo-terminal and points comName at it (none when empty).
  bool startPty(std::string_view comName, std::string* error = nullptr);
  void stopPty();
  PtyPeer& pty() { return pty_; }
  SModuleSerial& serial() { return serial_; }
  const SModuleSerial& serial() const { return serial_; }

  // Sends the answers held back now; true once they are written (false when
  // the line did not get to it within timeout).
  bool releaseLate(std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // --- observation ---
  unsigned held() const;
  unsigned duplicatesSent() const;
  unsigned lateSent() const;
  unsigned straysSent() const;

 private:
  using SteadyClock = std::chrono::steady_clock;
  struct Held {
    std::vector<uint8_t> frame;
    std::optional<SteadyClock::time_point> due;
  };
  void serveLine(PtyPeer::Context& ctx);
  void write(PtyPeer::Context& ctx, const std::vector<std::vector<uint8_t>>& frames);

  MailHandler handler_;
  SModuleSerial serial_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  SFlashLineFaults faults_;
  std::vector<MailHeader> heard_;                // mails heard in the current read
  std::vector<std::vector<uint8_t>> duplicates_;  // copies waiting for the next mail
  std::deque<Held> held_;
  bool releaseAll_ = false;
  unsigned duplicatesSent_ = 0;
  unsigned lateSent_ = 0;
  unsigned straysSent_ = 0;
  PtyPeer pty_;
};

}  // namespace zym::sim
