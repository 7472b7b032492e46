// "x-gateway": the serial gateway of an X-family unit, with two simulated
// S-family modules in its slots 0 ("Lower") and 1 ("Upper").
//
// What it serves on its byte stream (every number big-endian, CRC-16/MODBUS
// in Modbus RTU byte order, 37 4B for "123456789"):
//   - slot selection: FF FF 40 01 01, time-out (quarter seconds), slot, CRC;
//     answered with 9 bytes: FF FF, 40 (C0 when refused), 01 01, the
//     gateway's time-out in quarter seconds, the slot, CRC.
//   - gateway requests: Length, time-out, command, 0 0, parameter, data, CRC;
//     answered with Length, the request's bytes 2-5, status, payload, CRC.
//     Commands 1 and 2 open and close the link; 3-6 read and write the slot
//     module's memory (5 and 6 verified, tries ignored); 7 sets its reset
//     line; 32-46 run whole VRS_ calls on the module with the host side of
//     the dual-port memory handshakes.
//   A request with a wrong CRC is dropped unanswered.
//
// Three ways to use it: receive() on bytes in-process, a pseudo-terminal
// (startOnPty, mapped as "COMn"), or serialDevice() behind a serial path of
// the remote path server.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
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
#include "zym/vrs.h"

namespace zym::sim {

// Misbehaviour on request; may change while the gateway runs.
struct XGatewayFaults {
  bool refuseSlot = false;                 // slot selections answered with bit 7 of byte 2 set
  std::map<uint8_t, uint16_t> status;      // these commands answer this status, no payload
  bool badCrc = false;                     // every reply carries a wrong CRC
  bool silent = false;                     // nothing is answered
  uint16_t lengthWord = 0;                 // nonzero: written into every reply's Length (e.g. 601)
  bool splitReplies = false;               // replies go out in pieces of 7 bytes, 5 ms apart
  std::optional<uint8_t> slotTimeoutByte;  // the time-out byte of the slot selection reply
  // A gateway that repeats itself, answers late or puts noise on the line;
  // gateway requests (not slot selections) counted from 1 from setFaults on.
  std::set<unsigned> duplicateReply;  // the reply to these goes out twice, the copy 50 ms behind
  std::set<unsigned> strayBefore;     // one stray byte (0x00) goes out right before the reply to these
  // The reply to these goes out this long after the request came (the
  // pseudo-terminal front ends; the remote-server front end queues at once).
  std::map<unsigned, std::chrono::milliseconds> lateReply;
  // The reply to every request goes out this long after the request came.
  // Late replies keep their order: later replies queue behind them.
  std::optional<std::chrono::milliseconds> lateAll;
  // Printed on the pseudo-terminal when the gateway starts, as a carrier
  // board does at power-up.
  std::string powerUpText;
  // A noisy line: nonzero N, one gateway request in N is not heard and one
  // reply in N is lost (the request was carried out), drawn for each
  // request in turn from a generator seeded with lossSeed.
  unsigned loseOneIn = 0;
  uint64_t lossSeed = 1;
};

// Parses "duplicate-at=2,late-at=3,late-ms=1200,stray-at=4,late-all,power-up,
// lose=30:7" (each key but late-all and power-up may be given more
// than once; late-ms, default 1000, holds for every late-at and late-all).
bool parseXGatewayFaults(std::string_view spec, XGatewayFaults& faults, std::string* error = nullptr);
// The keys of parseXGatewayFaults, one per line, for --help.
const char* xgatewayFaultKeysHelp();

class XGateway {
 public:
  struct Request {
    uint8_t command;
    uint8_t timeoutByte;
    std::vector<uint8_t> body;  // bytes 6 to Length - 3: parameter and data
  };
  static constexpr size_t kRequestMax = 602;
  static constexpr size_t kReplyMax = 600;

  // Starts both slot modules.
  XGateway();
  ~XGateway();
  XGateway(const XGateway&) = delete;
  XGateway& operator=(const XGateway&) = delete;

  SModule& module(int slot) { return *modules_[slot & 1]; }
  void setFaults(const XGatewayFaults& faults);

  // Takes bytes from the line; returns the blocks to send back, in order.
  std::vector<std::vector<uint8_t>> receive(std::span<const uint8_t> bytes);
  // The same, each block with the time to wait before it goes out.
  // A block goes out `delay` after the one before it (a copy); the first
  // block of a late reply (fromRequest) `delay` after its request came, and
  // never ahead of what goes out before it.
  struct TimedBlock {
    std::vector<uint8_t> bytes;
    std::chrono::milliseconds delay{0};
    bool fromRequest = false;
  };
  std::vector<TimedBlock> receiveTimed(std::span<const uint8_t> bytes);
  // The power-up text of the faults ("" when none).
  std::string powerUpText() const;

  // Observation.
  std::vector<std::array<uint8_t, 9>> slotSelections() const;
  std::vector<Request> requests() const;
  void clearRecords();
  int selectedSlot() const;
  bool linkOpen() const;
  // True while received bytes wait for the rest of their frame.
  bool midFrame();
  // What the noisy line (loseOneIn) lost since setFaults.
  struct Losses {
    unsigned requests = 0;  // not heard
    unsigned replies = 0;   // carried out, reply lost
  };
  Losses losses() const;

  // Serves the gateway on a pseudo-terminal; comName ("COM4") may be empty.
  bool startOnPty(std::string_view comName, std::string* error = nullptr);
  void stop();
  PtyPeer& pty() { return pty_; }

  // The gateway as a serial device of the remote path server.
  std::shared_ptr<SerialDevice> serialDevice();

 private:
  class SlotPort;
  std::vector<uint8_t> handle(const uint8_t* frame, size_t length);
  std::vector<uint8_t> slotReply(const uint8_t* frame);
  std::vector<uint8_t> run(uint8_t command, const uint8_t* body, size_t n, uint16_t* status);
  std::vector<std::vector<uint8_t>> shape(std::vector<uint8_t> reply, bool fixLength);
  std::vector<TimedBlock> timed(std::vector<std::vector<uint8_t>> blocks, const XGatewayFaults& faults,
                                unsigned request);
  void serve(PtyPeer::Context& ctx);

  std::array<std::unique_ptr<SModule>, 2> modules_;
  std::array<VrsHandle, 2> state_{};
  std::mutex serve_;          // one receive() at a time
  mutable std::mutex mutex_;  // faults and records
  XGatewayFaults faults_;
  std::vector<uint8_t> pending_;
  std::vector<std::array<uint8_t, 9>> selections_;
  std::vector<Request> requests_;
  unsigned faultRequests_ = 0;  // counted from the last setFaults
  uint64_t lossState_ = 0;      // the noisy line's generator
  Losses losses_;
  int slot_ = -1;
  bool linkOpen_ = false;
  PtyPeer pty_;
};

}  // namespace zym::sim
