// "c-module": a simulated C-family module on a pseudo-terminal. It answers
// the framed request telegrams of the C-family serial line from a model of
// its own (configuration image, password, status, module information,
// fieldbus memory, listen/node/net states, flash writes, pass-through
// telegrams) and counts every command. After telegram 0x12 (or from the
// start, when it begins in its flash loader) it takes 290-byte mail
// telegrams instead and hands each Mail to an SFlashModule as its flash.
//
// Password model: 0x22 with six zero bytes asks whether a password is set
// (reply 00 00 without one, 01 00 with one); 0x22 with a password sets it
// when none is set and answers 00 00, answers 00 00 for the password that is
// set and 01 00 for another; 0x23 erases it.
//
// Bridge to an S-family module behind it (0x13-0x18): 0x14 erases the bridge
// flash and answers after the erase delay; 0x15 announces block count, CRC,
// first block address and CRC end; 0x16 and 0x17 bring the two 128-byte
// halves of a block; 0x18 answers 0 only when the CRC over the bridge flash
// matches the announced one. The CRC range begins one byte above where the
// S-family application starts, which the module knows from the first block
// address (0x6000 -> 0x8400, else the first block itself) unless a test sets it.
//
// Module information (0x36) unless a test sets it: network 5 and the S-family
// boot loader 2.3 behind it (bytes 16-17, 20-21) and module id 0x0001 (bytes
// 24-25), so that a "VRC" file of module 1 and a "VRS" file for network 5 and
// boot loader 2.3 both fit.
//
// Pacing: optionally the module takes and sends bytes no faster than a line
// of that many bytes per second would carry them (3840 for 38400 8N1).
//
// Faults: sim::Faults on every reply block, and per command silence, error
// replies, late replies (per command, per request number or every request;
// the replies behind a late one wait for it), a second copy of a reply, a bad CRC, a stray byte
// before the STX, a wrong download acknowledgement, an error packet, a
// refusal (the reply's first data byte) of a bridge step, or answers that
// come only after the caller has sent its telegram again; per mail a second
// copy of the answer. zymsim takes them as keys of its FAULTS argument
// (parseCModuleFaults, cModuleFaultKeysHelp).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"
#include "sim/pty_peer.h"
#include "sim/sflash.h"

namespace zym::sim {

struct CModuleFaults {
  std::set<uint8_t> silent;                     // commands never answered
  std::map<uint8_t, uint8_t> errorReply;        // command -> error code (reply command | 0x80)
  std::map<uint8_t, std::chrono::milliseconds> lateBy;  // reply after this pause
  // Requests taken (counted from 1, whatever their command) whose reply goes
  // out lateAtBy after them, and a pause before every reply. The module
  // works one request at a time, so the replies behind a late one wait for
  // it and keep their order.
  std::set<unsigned> lateAt;
  std::chrono::milliseconds lateAtBy{1000};
  std::chrono::milliseconds lateAll{0};
  std::set<uint8_t> duplicate;                  // the reply is sent twice
  std::set<uint8_t> badCrc;                     // the reply's last CRC byte is wrong
  std::set<uint8_t> noStx;                      // a stray byte comes before the reply
  std::optional<int> wrongAckAt;                // download packet i is acknowledged as i - 1
  std::optional<int> errorPacketAt;             // download packet i gets an error packet (0x71)
  std::optional<int> strangeAckAt;              // download packet i gets a reply of command 0x05
  unsigned silentTimes = 0;                     // the first n telegrams of a silent command only
  std::map<uint8_t, uint8_t> firstByte;         // 0x13/0x15/0x18: the reply's first data byte
  // A module that answers after its caller's time-out: the reply to a
  // telegram of this command (and this first data byte, when given) is held
  // until the next telegram comes. When that is the same telegram again (a
  // resend) the held reply goes out then and the resend's own reply
  // resentReplyPause later, or at once when yet another telegram comes
  // first; any other telegram gets the held reply sent before its own.
  struct AnswerAfterResend {
    uint8_t command = 0;
    std::optional<uint8_t> firstByte;
  };
  std::vector<AnswerAfterResend> answerAfterResend;
  std::chrono::milliseconds resentReplyPause{20};
  // The answer to such a mail is sent a second time when the next mail
  // comes, before that mail's answer: a repeat still on its way when the
  // caller sent its next mail.
  std::set<MailKey> duplicateMail;
  // Each mail is answered this long after it came (the module's own work).
  std::chrono::milliseconds mailAnswerPause{0};
  // A noisy line: one telegram frame in loseOneIn (0: none) is lost, drawn
  // for every request telegram and every reply in the order they pass, by a
  // generator seeded with loseSeed. A lost request is never heard (nor
  // counted); a lost reply never arrives. Mail telegrams are not touched.
  unsigned loseOneIn = 0;
  uint64_t loseSeed = 1;
};

// The FAULTS argument of "zymsim c-module": the keys of cModuleFaultKeysHelp
// go into the module's faults and its flash's, "image=numbered" into
// numberedImage, everything else into line (parseFaults).
bool parseCModuleFaults(std::string_view spec, CModuleFaults& faults, SFlashFaults& flash, Faults& line,
                        bool& numberedImage, std::string* error = nullptr);
const char* cModuleFaultKeysHelp();

// What the bridge learnt from 0x15 and did at 0x18.
struct BridgeDownload {
  uint16_t blockCount = 0;
  uint16_t crc = 0;         // as announced (the value CRC::Calculate gives)
  uint32_t firstBlock = 0;
  uint32_t crcEnd = 0;
  uint32_t crcFrom = 0;     // the module's own start of the CRC range
  uint16_t flashCrc = 0;    // computed at 0x18
  bool checked = false;
  bool accepted = false;
  std::vector<uint16_t> blocks;  // block numbers taken by 0x16, in order
};

class CModule {
 public:
  static constexpr size_t kImageSize = 16368;
  // A configuration image whose upload packets (255 bytes each) all differ:
  // each begins with its packet number, the rest counts on from there.
  static std::vector<uint8_t> numberedImage();

  CModule();
  ~CModule() { stop(); }
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;

  // Starts the peer and points comName ("COM3") at it.
  bool start(std::string_view comName, std::string* error = nullptr);
  void stop() { pty_.stop(); }
  PtyPeer& pty() { return pty_; }

  // --- model ---
  void setImage(const std::vector<uint8_t>& image);
  std::vector<uint8_t> image() const;
  void setPassword(std::string password);  // "" = none
  std::string password() const;
  void setPollStatus(uint8_t status);
  void setPollReplyLength(uint8_t length);  // default 1
  void setStatus(std::vector<uint8_t> status);
  void setInformation(std::vector<uint8_t> info);
  void setExtendedInformation(std::vector<uint8_t> info);
  void setListenReply(uint8_t firstByte);
  // 0x32 / 0x72 answer with this after a pass-through telegram (default:
  // the pass-through telegram's bytes reversed).
  void setPassThroughAnswer(std::optional<std::vector<uint8_t>> answer);
  void setFaults(const CModuleFaults& faults);
  void setLineFaults(const Faults& faults);
  // Begins in the flash loader: only mail telegrams are taken.
  void setInLoader(bool inLoader);
  // Time the bridge erase takes before 0x14 is answered.
  void setBridgeEraseDelay(std::chrono::milliseconds delay);
  // Start of the bridge's CRC range (the address one below it); nullopt:
  // derived from the first block address.
  void setBridgeCrcStart(std::optional<uint32_t> start);
  // Bytes per second each way; 0 for a line without limit.
  void setPacing(unsigned bytesPerSecond);
  SFlashModule& flash() { return flash_; }
  std::vector<uint8_t> bridgeFlash(uint32_t address, uint32_t length) const;
  unsigned bridgeErases() const;
  BridgeDownload bridge() const;

  // --- observation ---
  // Returns once every byte written to the module before the call has been
  // taken and answered (false: not within timeout). A test that changes the
  // faults or counts telegrams after a request with resends waits for this
  // first, so that no telegram still on its way meets the new faults.
  bool waitQuiet(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  unsigned count(uint8_t command) const;
  // Every request telegram taken, whole (STX .. CRC).
  std::vector<std::vector<uint8_t>> telegrams() const;
  // The data bytes of the last request of command.
  std::optional<std::vector<uint8_t>> lastData(uint8_t command) const;
  std::vector<uint8_t> fieldbus(uint16_t offset, size_t length) const;
  std::map<uint32_t, uint8_t> flashWrites() const;
  unsigned resets() const;
  // Telegram frames the noisy line lost (loseOneIn), each way.
  unsigned lostRequests() const;
  unsigned lostReplies() const;
  unsigned mailFrames() const;
  // The flash loader's last download, ended by its checksum mail, with the
  // blocks stored since that download began (the loader entered, the erase,
  // or the program start mail).
  std::optional<SFlashChecksum> lastDownload() const;
  // Every mail telegram taken with a good CRC, whole (290 bytes).
  std::vector<std::vector<uint8_t>> mailLog() const;
  unsigned badMailFrames() const;
  bool inLoader() const;
  std::map<uint8_t, uint8_t> nodes() const;  // node -> 1 started, 0 stopped
  bool netRunning() const;

  // Builds a telegram with the module's own CRC (independent of the library).
  static std::vector<uint8_t> telegram(uint8_t command, const std::vector<uint8_t>& data);

 private:
  void run(PtyPeer::Context& ctx);
  // Answer of one request (nullopt: none), under the lock.
  std::optional<std::vector<uint8_t>> answer(uint8_t command, const std::vector<uint8_t>& data, uint8_t* replyCommand);
  void handleMailFrame(PtyPeer::Context& ctx, const std::vector<uint8_t>& frame);
  // request: the number of the request answered (0: none), for lateAt.
  void sendReply(PtyPeer::Context& ctx, uint8_t command, std::vector<uint8_t> block, unsigned request);
  // Bridge commands, under the lock.
  std::optional<std::vector<uint8_t>> bridgeAnswer(uint8_t command, const std::vector<uint8_t>& data);
  uint16_t bridgeCrc(uint32_t from, uint32_t to) const;
  // Holds the peer thread until count bytes would have crossed a paced line.
  void pace(PtyPeer::Context& ctx, std::chrono::steady_clock::time_point& lineFree, size_t count);
  bool answersAfterResend(uint8_t command, const std::vector<uint8_t>& data) const;
  // The noisy line's next draw, under the lock: true when this frame is lost.
  bool loseFrame();

  // A reply held back (answerAfterResend): the first copy's until a
  // telegram comes, or the resend's until due.
  struct HeldReply {
    std::vector<uint8_t> request;  // the telegram, whole
    uint8_t command = 0;
    std::vector<uint8_t> reply;    // the reply telegram, whole
    bool resent = false;
    std::chrono::steady_clock::time_point due{};
    unsigned number = 0;
  };

  PtyPeer pty_;
  SFlashModule flash_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> image_;
  std::array<uint8_t, 6> password_{};
  uint8_t pollStatus_ = 0;
  uint8_t pollLength_ = 1;
  std::vector<uint8_t> status_;
  std::vector<uint8_t> info_;
  std::vector<uint8_t> extInfo_;
  uint8_t listenReply_ = 0;
  std::optional<std::vector<uint8_t>> passAnswer_;
  std::vector<uint8_t> passTelegram_;
  std::vector<uint8_t> fieldbus_;
  std::map<uint32_t, uint8_t> flashWrites_;
  std::map<uint8_t, uint8_t> nodes_;
  bool net_ = false;
  bool listening_ = false;
  bool inLoader_ = false;
  CModuleFaults faults_;
  std::optional<HeldReply> held_;
  std::optional<std::vector<uint8_t>> repeatMail_;  // duplicateMail: the answer to send again
  Faults lineFaults_;
  std::map<uint8_t, unsigned> counts_;
  std::vector<std::vector<uint8_t>> telegrams_;
  std::map<uint8_t, std::vector<uint8_t>> lastData_;
  unsigned resets_ = 0;
  uint64_t loseState_ = 0;
  unsigned lostRequests_ = 0;
  unsigned lostReplies_ = 0;
  unsigned mailFrames_ = 0;
  unsigned downloadBlocks_ = 0;
  std::optional<SFlashChecksum> lastDownload_;
  unsigned requests_ = 0;  // request telegrams taken, for lateAt
  std::vector<std::vector<uint8_t>> mailLog_;
  unsigned badMailFrames_ = 0;
  int downloadNext_ = 0;
  unsigned silentSoFar_ = 0;
  // waitQuiet: tickets asked for, and the last ticket a quiet read began after.
  uint64_t quietAsked_ = 0;
  uint64_t quietSeen_ = 0;
  std::condition_variable quiet_;
  std::vector<uint8_t> bridgeFlash_;
  unsigned bridgeErases_ = 0;
  BridgeDownload bridge_;
  std::optional<uint32_t> bridgeCrcStart_;
  std::chrono::milliseconds bridgeEraseDelay_{0};
  unsigned pacing_ = 0;
  std::chrono::steady_clock::time_point inFree_{};
  std::chrono::steady_clock::time_point outFree_{};
};

}  // namespace zym::sim
