// A simulated S-family module at the far end of a serial line. It speaks one
// of the two mail formats of such a line, chosen per instance:
//   - Frame290: 290-byte frames both ways: the 32-byte mail header (words 0-7
//     big-endian, words 8-15 zero), the 256 data bytes and the CRC-16/MODBUS
//     of bytes 0-287 with its high-order byte first; a mail that the module
//     does not answer gets no frame.
//   - MailFrame: the length-framed request/reply frames (open, send mail,
//     receive mail) with Length, NotLength, Command or Status, payload, CRC;
//     the open is answered with the mail service value (1), a send mail with
//     Status 0 once the mail is taken, a receive mail with the module's oldest
//     answer, or with Status 8 (no answer) when it has none.
// Mails go to the same handler an SModule takes (SFlashModule::handle,
// ConfigMails::handle). Front ends: a pseudo-terminal handler for PtyPeer
// (mapTo("COMn") makes it a COM port) and a SerialDevice for a remote
// server's serial path.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/pty_peer.h"
#include "sim/remote_server.h"
#include "sim/smodule.h"

namespace zym::sim {

enum class SerialMailFormat { Frame290, MailFrame };

// Requests and replies are numbered from 1 from the setFaults call on.
struct SModuleSerialFaults {
  std::set<unsigned> corruptReply;   // these replies carry a wrong CRC
  std::set<unsigned> silentRequest;  // these requests go unanswered
  std::set<unsigned> badCopyBefore;  // these replies come after a copy with a wrong CRC
  bool silent = false;               // nothing is answered
  size_t replyPiece = 0;             // replies go out in pieces of this many bytes
  std::chrono::milliseconds piecePause{0};
  // A module that repeats itself, answers late or puts noise on the line:
  std::set<unsigned> duplicateReply;  // these replies go out twice, the copy right behind
  std::set<unsigned> strayBefore;     // one stray byte (0x00) goes out right before these replies
  // These replies go out this long after their request came (pseudo-terminal
  // front end; the remote-server front end queues them at once).
  std::map<unsigned, std::chrono::milliseconds> lateReply;
  // Every reply goes out this long after its request came. Late replies keep
  // their order: what is answered later goes out behind them, never ahead.
  std::optional<std::chrono::milliseconds> lateAll;
  // MailFrame only.
  uint16_t openValue = 1;                 // the open reply's service value
  std::optional<uint16_t> status;         // every reply carries this Status
  std::map<unsigned, uint16_t> statusOf;  // these replies carry this Status
  std::optional<uint16_t> lengthWord;     // written over every reply's Length (NotLength follows)
  bool badComplement = false;             // NotLength is not the complement
  size_t cutReplyTo = 0;                  // replies end after this many bytes (0: whole)
  // A line that loses frames: about one in loseOneIn is lost, a request (not
  // heard) or a reply (not sent) alike, drawn in the order the frames pass
  // from a generator seeded with loseSeed (the same seed, the same losses).
  // 0: nothing is lost.
  unsigned loseOneIn = 0;
  uint64_t loseSeed = 1;
};

// Parses "duplicate-at=2,late-at=3,late-ms=800,stray-at=4,status-at=5:0x0F01,late-all,
// lose=30:7" into faults (each key but late-all may be given more than once; late-ms,
// default 500, holds for every late-at and late-all).
bool parseSModuleSerialFaults(std::string_view spec, SModuleSerialFaults& faults, std::string* error = nullptr);
// The keys of parseSModuleSerialFaults, one per line, for --help.
const char* smoduleSerialFaultKeysHelp();

class SModuleSerial {
 public:
  static constexpr size_t kFrame290 = 290;
  static constexpr uint16_t kNoMailStatus = 8;

  SModuleSerial(SerialMailFormat format, MailHandler handler);
  ~SModuleSerial();
  SModuleSerial(const SModuleSerial&) = delete;
  SModuleSerial& operator=(const SModuleSerial&) = delete;

  void setFaults(const SModuleSerialFaults& faults);

  // Bytes heard from the line; returns the replies to send, each whole.
  std::vector<std::vector<uint8_t>> hear(std::span<const uint8_t> bytes);
  // The same, each reply with the time to wait before it goes out: after
  // its request came, and never ahead of the replies before it.
  struct Outgoing {
    std::vector<uint8_t> bytes;
    std::chrono::milliseconds delay{0};
  };
  std::vector<Outgoing> hearTimed(std::span<const uint8_t> bytes);

  // Pseudo-terminal front end: starts a PtyPeer of its own and points comName
  // at it (no mapping when comName is empty).
  bool startPty(std::string_view comName, std::string* error = nullptr);
  void stopPty();
  PtyPeer& pty() { return pty_; }
  // The handler alone, for a PtyPeer someone else owns.
  PtyPeer::Handler ptyHandler();
  // Remote-server front end (one device per module).
  std::shared_ptr<SerialDevice> device();

  // --- observation ---
  std::vector<Mail> mails() const;        // every mail received, in order
  std::vector<uint16_t> commands() const; // MailFrame: request commands in order
  unsigned badFrames() const;             // frames dropped for their CRC or head
  unsigned replies() const;
  // Frames lost by loseOneIn since the last setFaults.
  unsigned lostRequests() const;
  unsigned lostReplies() const;

 private:
  class Device;
  void serveLine(PtyPeer::Context& ctx);
  std::vector<Outgoing> hearFrame290();
  std::vector<Outgoing> hearMailFrames();
  void answerMailFrame(std::span<const uint8_t> frame, std::vector<Outgoing>& out);
  void finishReply(std::vector<uint8_t> reply, std::vector<Outgoing>& out);
  bool loseFrame();

  const SerialMailFormat format_;
  MailHandler handler_;
  mutable std::mutex mutex_;
  SModuleSerialFaults faults_;
  std::vector<uint8_t> pending_;   // bytes of a frame not yet complete
  std::deque<Mail> outbox_;        // MailFrame: answers waiting for a receive
  std::vector<Mail> mails_;
  std::vector<uint16_t> commands_;
  unsigned faultRequests_ = 0;  // counted from the last setFaults
  unsigned faultReplies_ = 0;
  unsigned replies_ = 0;
  unsigned badFrames_ = 0;
  uint64_t loseState_ = 0;
  unsigned lostRequests_ = 0;
  unsigned lostReplies_ = 0;
  PtyPeer pty_;
  std::shared_ptr<Device> device_;
};

}  // namespace zym::sim
