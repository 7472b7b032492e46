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
// Faults: sim::Faults on every reply block, and per command silence, error
// replies, late replies, a second copy of a reply, a bad CRC, a stray byte
// before the STX, a wrong download acknowledgement or an error packet.
#pragma once

#include <array>
#include <chrono>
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
  std::set<uint8_t> duplicate;                  // the reply is sent twice
  std::set<uint8_t> badCrc;                     // the reply's last CRC byte is wrong
  std::set<uint8_t> noStx;                      // a stray byte comes before the reply
  std::optional<int> wrongAckAt;                // download packet i is acknowledged as i - 1
  std::optional<int> errorPacketAt;             // download packet i gets an error packet (0x71)
  std::optional<int> strangeAckAt;              // download packet i gets a reply of command 0x05
  unsigned silentTimes = 0;                     // the first n telegrams of a silent command only
};

class CModule {
 public:
  static constexpr size_t kImageSize = 16368;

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
  SFlashModule& flash() { return flash_; }

  // --- observation ---
  unsigned count(uint8_t command) const;
  // Every request telegram taken, whole (STX .. CRC).
  std::vector<std::vector<uint8_t>> telegrams() const;
  // The data bytes of the last request of command.
  std::optional<std::vector<uint8_t>> lastData(uint8_t command) const;
  std::vector<uint8_t> fieldbus(uint16_t offset, size_t length) const;
  std::map<uint32_t, uint8_t> flashWrites() const;
  unsigned resets() const;
  unsigned mailFrames() const;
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
  void sendReply(PtyPeer::Context& ctx, uint8_t command, std::vector<uint8_t> block);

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
  Faults lineFaults_;
  std::map<uint8_t, unsigned> counts_;
  std::vector<std::vector<uint8_t>> telegrams_;
  std::map<uint8_t, std::vector<uint8_t>> lastData_;
  unsigned resets_ = 0;
  unsigned mailFrames_ = 0;
  unsigned badMailFrames_ = 0;
  int downloadNext_ = 0;
  unsigned silentSoFar_ = 0;
};

}  // namespace zym::sim
