// The serial gateway's wire, on one handle's router path: the slot selection
// and the request/reply exchange of the gateway commands.
//
// Frames (every multi-byte number big-endian, the CRC-16/MODBUS value in
// Modbus RTU byte order):
//   slot selection: FF FF 40 01 01, 4 x time-out (s), slot, CRC over the 7
//     bytes; reply of 9 bytes: byte 2 bit 7 refusal, byte 5 the gateway's
//     time-out in quarter seconds, CRC over bytes 0-6.
//   request: Length (whole frame), time-out in quarter seconds, command,
//     0 0, parameter (none, 1 or 2 bytes), command data, CRC.
//   reply: Length (10..600), 4 bytes not examined, status, payload, CRC.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "handlers/router_api.h"
#include "library_state.h"
#include "platform/answer_ledger.h"
#include "platform/clock.h"
#include "zym/vrsgate.h"

namespace zym::vrsgate {

enum GatewayCommand : uint8_t {
  kOpenLink = 1,
  kCloseLink = 2,
  kMemoryRead = 3,
  kMemoryWrite = 4,
  kVerifiedRead = 5,
  kVerifiedWrite = 6,
  kResetLine = 7,
  kModuleInfo = 32,
  kModuleStatus = 33,
  kReadControlArea = 34,
  kReadFieldbusArea = 35,
  kReadInArea = 36,
  kReadOutArea = 37,
  kReceiveMail = 38,
  kReleaseArea = 39,
  kRequestArea = 40,
  kReset = 41,
  kSendMail = 42,
  kSetDpramSize = 43,
  kWriteControlArea = 44,
  kWriteFieldbusArea = 45,
  kWriteInArea = 46,
};

inline constexpr size_t kSlotFrameSize = 9;
inline constexpr size_t kRequestHeader = 6;  // Length, time-out, command, 0 0
inline constexpr size_t kReplyHeader = 8;    // Length, 4 bytes, status
inline constexpr size_t kCommandDataMax = 592;
inline constexpr uint16_t kTries = 3;
inline constexpr uint16_t kWriteTimeoutMs = 500;
inline constexpr uint16_t kSlotWriteTimeoutMs = 1000;
inline constexpr uint16_t kReadTimeoutMs = 500;
// The gateway counts its time in quarter seconds.
inline constexpr uint32_t kGatewayTickMs = 250;
// The gateway's line: 57600 baud, 8 data bits, no parity, one stop bit.
inline constexpr uint32_t kSerialBaud = 57600;

// The CRC of data placed at out[0], out[1] in the gateway's byte order.
void placeCrc(const uint8_t* data, size_t length, uint8_t* out);
// The 9-byte slot selection request.
std::array<uint8_t, kSlotFrameSize> slotSelectFrame(uint16_t slot, uint16_t timeoutSeconds);

// Gets the reply payload of a successful exchange; its result is the call's.
using PayloadTaker = std::function<VrsResult(std::span<const uint8_t> payload)>;

// Forgets what the handle's line still owes (its open and its destruction).
void forgetLink(const GatewayHandle& h);

// Every request a link sends and every reply it reads is booked in the
// handle's ledger (library_state.h), so a reply that comes after its call
// gave up, or a second reply to a request sent twice, is waited for and
// dropped before the next request rather than taken as its answer.
class GatewayLink {
 public:
  GatewayLink(const RouterApi& api, GatewayHandle& h, Clock& clock = zym::clock())
      : api_(api), h_(h), clock_(clock) {}

  // Drops what waits on the line, sends the slot selection and takes the
  // gateway's time-out from its reply. 8 when nothing came back, 1 for a
  // short, corrupt or refusing reply.
  VrsResult selectSlot();

  // One gateway command: the parameter (0, 1 or 2 bytes) and the command data
  // after the 6 header bytes. Up to three tries; take gets the payload of
  // the first good reply with status 0. A nonzero status is the result; 8
  // when no good reply came. Where the command fixes the payload's length
  // (reads, module information and status, every command that answers
  // with none), a reply with status 0 and another length answers some other
  // request and is no answer.
  VrsResult command(uint8_t command, std::span<const uint8_t> parameter, std::span<const uint8_t> data,
                    const PayloadTaker& take = {});

 private:
  // Sends the request of `length` bytes in the shared buffer and waits for a
  // reply; *payload points into the shared reply buffer. expectedPayload <
  // 0: any length. Called with the library's mutex held.
  VrsResult transact(uint16_t length, int expectedPayload, std::span<const uint8_t>* payload);
  // One try's wait for a good reply, up to limitMs after start (the write);
  // the reply is copied to the shared reply buffer and *arrivedMs is when it
  // was read. misfit is set when a reply of another length than the request
  // fixes came.
  enum class TryOutcome { Answer, Nothing, Failed };
  TryOutcome awaitReply(LinkState& link, uint64_t start, uint32_t limitMs, int expectedPayload,
                        uint16_t* replyLength, uint64_t* arrivedMs, VrsResult* failure, bool& atReplyStart,
                        bool& misfit);
  // Waits until deadline for one reply still owed, and drops it.
  AnswerLedger::Await awaitOwedReply(LinkState& link, uint64_t deadline, VrsResult* failure);
  // Appends what waits on the line (at most one reply's worth) to bytes.
  VrsResult readWaiting(std::vector<uint8_t>& bytes, uint16_t* got);
  LinkState& link();
  // Reads and drops every byte that waits on the line.
  VrsResult dropStaleInput();

  const RouterApi& api_;
  GatewayHandle& h_;
  Clock& clock_;
};

}  // namespace zym::vrsgate
