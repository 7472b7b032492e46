// "x-gateway-board": the carrier board of one simulated X-family gateway on a
// pseudo-terminal. It is either in its boot monitor (text menu or start-up
// options and prompt, "fwdownload", an XMODEM-CRC receiver that takes block 0
// first) or in its running firmware, which speaks the KRQCOM line protocol of
// include/zym/krqcom.h with files and folders kept in memory.
//
// Faults: NAKs, a lost ACK, one or two CANs on a chosen block, a late "C"
// sent together with a block's ACK, no "C", the
// start-up text instead of the menu; per KRQCOM command or command line:
// busy, silence, refusal, a lost or a late answer; one frame in N (command
// lines, answers, blocks and block answers) lost at random (seeded); the
// version bytes. Optional pacing at 57600 baud (10 bits per byte)
// in both directions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/pty_peer.h"
#include "sim/xgateway.h"

namespace zym::sim {

struct XBoardFaults {
  // Boot monitor.
  bool promptInsteadOfMenu = false;  // start-up text, options and "\>" prompt
  bool noC = false;                  // never asks for the XMODEM transfer
  unsigned nakBlock = 0;             // answer this block (by its number) with NAK...
  unsigned nakTimes = 0;             // ...this many times before taking it
  int lostAckBlock = -1;             // take this block but send no ACK the first time
  int canBlock = -1;                 // answer this block with CAN instead of ACK
  unsigned canCount = 1;             // 1: one CAN (the transfer goes on), 2: cancel
  int requestWithAckBlock = -1;      // a late "C" request goes out with this block's ACK, in one write
  int lateBlock = -1;                // answer this block lateBlockBy late (copies sent meanwhile wait behind)
  std::chrono::milliseconds lateBlockBy{1500};
  int repeatAckBlock = -1;           // this block's ACK comes twice, the copy a few ms after it
  bool nakFirstEot = false;          // NAK the first EOT and ACK the next, as many receivers do
  // Running firmware, by command word ("HELLO", "JVER", "FWDL", ...) or by
  // whole command line ("CD web"): how many times it answers BUSY, neither
  // carries the line out nor answers it, as if never heard (silent; the line
  // still counts in commands()), refuses (ERR), or carries the command out
  // but its answer is lost on the way (lost).
  std::map<std::string, unsigned> busy;
  std::map<std::string, unsigned> silent;
  std::map<std::string, unsigned> refuse;
  std::map<std::string, unsigned> lost;
  // Lines of that word or line served normally before its busy, silent,
  // refuse or lost faults start.
  std::map<std::string, unsigned> skip;
  // A noisy line: one frame in loseOneIn is lost, drawn in order from a
  // generator seeded with loseSeed (0: none; lostFrames() counts them). A
  // lost command line or block is never heard; a lost answer line or block
  // answer never reaches the sender, though the command was carried out or
  // the block taken.
  unsigned loseOneIn = 0;
  uint32_t loseSeed = 1;
  // ... or how many times it answers lateBy late (a busy gateway: later
  // command lines wait their turn behind it, and are answered in order).
  // The word "*" stands for every command.
  std::map<std::string, unsigned> late;
  // Answers of that command given on time before the late ones start.
  std::map<std::string, unsigned> lateAfter;
  std::chrono::milliseconds lateBy{2000};
};

struct XBoardOptions {
  bool startInMonitor = false;  // power up in the boot monitor instead of the firmware
  bool paced = false;           // 57600 baud, 10 bits per byte, both directions
  uint32_t baud = 57600;
  // The monitor's wait for a key before it boots the firmware.
  std::chrono::milliseconds autoboot{3000};
  // After a transfer the monitor shows its menu and boots the new loader
  // after this long without a key.
  std::chrono::milliseconds bootAfterTransfer{1500};
  // Interval between the receiver's "C" requests.
  std::chrono::milliseconds requestInterval{1000};
  // How long the monitor's XMODEM receiver waits for the sender's next byte
  // before it gives up the transfer.
  std::chrono::milliseconds monitorPatience{10000};
};

// One of the board's zymsim keys ("paced", "late=CD:1", "version=2.5.1", ...)
// into options, faults and version (major -1: unchanged); false when arg is
// no key of the board's or its value is bad. kXBoardKeys lists them.
bool parseXBoardKey(const std::string& arg, XBoardOptions& options, XBoardFaults& faults, int version[3]);
extern const char kXBoardKeys[];

class XGatewayBoard {
 public:
  XGatewayBoard();
  ~XGatewayBoard();
  XGatewayBoard(const XGatewayBoard&) = delete;
  XGatewayBoard& operator=(const XGatewayBoard&) = delete;

  // Starts the board and points comName ("COM5") at it.
  bool start(std::string_view comName, const XBoardOptions& options = {}, std::string* error = nullptr);
  void stop();
  PtyPeer& pty() { return pty_; }

  void setFaults(const XBoardFaults& faults);
  // Joins a gateway's frames to the line: while the firmware runs, bytes
  // that start no command line go to the gateway and its replies come back
  // (one simulated gateway on one COM port). Set before start(); nullptr
  // detaches.
  void attachGateway(XGateway* gateway) { gateway_ = gateway; }
  // Bytes 3, 4 and 5 of both version records.
  void setVersion(uint8_t major, uint8_t minor, uint8_t build);
  // As when the engineer switches the gateway off and on: the boot monitor
  // starts again.
  void powerCycle();
  // The reference for the paced benchmark: the board only takes bytes in at
  // the line rate and counts them (drained()).
  void startSink();
  size_t drained() const;

  enum class Mode { Firmware, Monitor, Sink };
  Mode mode() const;
  // Waits (real time) until the board is in mode m.
  bool waitForMode(Mode m, std::chrono::milliseconds timeout) const;

  // --- what the board holds ---
  // Files of the file system by full name ("\web\logo.gif").
  std::map<std::string, std::vector<uint8_t>> files() const;
  std::set<std::string> folders() const;
  // Firmware files taken by FWDL, by their YMODEM name.
  std::map<std::string, std::vector<uint8_t>> firmware() const;
  // Images the boot monitor took (with their padding).
  std::vector<std::vector<uint8_t>> monitorImages() const;
  // Every 133-byte frame the monitor received, in order.
  std::vector<std::vector<uint8_t>> monitorFrames() const;
  // Bytes the monitor received outside frames (keys, commands, ACK, CAN).
  std::string monitorKeys() const;
  unsigned menusShown() const;  // menus and start-up texts the monitor printed
  unsigned sessions() const;   // HELLOs answered OK
  unsigned formats() const;
  unsigned reboots() const;
  bool senderCancelled() const;      // the XMODEM sender sent CAN CAN
  bool senderAckedCancel() const;    // it acknowledged the board's CAN CAN
  std::vector<std::string> commands() const;  // KRQCOM command lines heard
  unsigned lostFrames() const;                 // frames the noisy line lost

  // The 50-byte version records.
  std::vector<uint8_t> applicationVersion() const;

 private:
  class Line;
  void run(PtyPeer::Context& ctx);
  void runMonitor(Line& line);
  void runFirmware(Line& line);
  void runSink(Line& line);
  bool xmodemReceive(Line& line);
  bool menu(Line& line, bool afterTransfer);
  void prompt(Line& line);
  void setMode(Mode m);

  PtyPeer pty_;
  std::atomic<XGateway*> gateway_{nullptr};
  XBoardOptions options_;
  mutable std::mutex mutex_;
  XBoardFaults faults_;
  Mode mode_ = Mode::Firmware;
  std::atomic<bool> powerCycle_{false};
  std::atomic<bool> sink_{false};
  size_t drained_ = 0;
  uint8_t version_[3] = {2, 5, 1};
  std::map<std::string, std::vector<uint8_t>> files_;
  std::set<std::string> folders_;
  std::map<std::string, std::vector<uint8_t>> firmware_;
  std::vector<std::vector<uint8_t>> images_;
  std::vector<std::vector<uint8_t>> frames_;
  std::string keys_;
  std::vector<std::string> commands_;
  unsigned sessions_ = 0;
  unsigned menus_ = 0;
  unsigned formats_ = 0;
  unsigned reboots_ = 0;
  unsigned lostFrames_ = 0;
  uint64_t noise_ = 1;  // the noisy line's draws
  bool senderCancelled_ = false;
  bool senderAckedCancel_ = false;
};

}  // namespace zym::sim
