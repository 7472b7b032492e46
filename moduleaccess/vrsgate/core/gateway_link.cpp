#include "gateway_link.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "library_state.h"
#include "support/crc.h"

namespace zym::vrsgate {
namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A 16-bit time-out count for the router, from a time in milliseconds.
uint16_t routerTimeout(uint32_t ms) { return static_cast<uint16_t>(std::min<uint32_t>(ms, 0xFFFF)); }

constexpr uint8_t kRefused = 0x80;
constexpr uint16_t kReplyMinLength = 10;
// A line that keeps sending is not drained for ever: after this many reads
// the request goes out anyway and its reply is judged as usual.
constexpr int kStaleReadsMax = 64;

// Time on the line at 57600 baud, 10 bits a byte, rounded up.
uint32_t lineTimeMs(size_t bytes) { return static_cast<uint32_t>((bytes * 10 * 1000 + 57599) / 57600); }

// The reply payload that the request fixes, or -1 when its length varies
// (a mail). Reads answer the count asked for, the module information and
// status their records, every other command nothing.
int fixedPayload(uint8_t command, std::span<const uint8_t> data) {
  switch (command) {
    case kMemoryRead:
    case kVerifiedRead:
    case kReadControlArea:
    case kReadFieldbusArea:
    case kReadInArea:
    case kReadOutArea:
      return data.size() >= 2 ? be16(data.data()) : -1;
    case kModuleInfo:
      return 19;
    case kModuleStatus:
      return 11;
    case kReceiveMail:
      return -1;
    default:
      return 0;
  }
}

}  // namespace

void placeCrc(const uint8_t* data, size_t length, uint8_t* out) {
  // The CRC class gives the value with the byte the line sends first high.
  const uint16_t crc = CRC().Calculate(data, length);
  out[0] = static_cast<uint8_t>(crc >> 8);
  out[1] = static_cast<uint8_t>(crc);
}

std::array<uint8_t, kSlotFrameSize> slotSelectFrame(uint16_t slot, uint16_t timeoutSeconds) {
  std::array<uint8_t, kSlotFrameSize> f{0xFF, 0xFF, 0x40, 0x01, 0x01, static_cast<uint8_t>(4 * timeoutSeconds),
                                        static_cast<uint8_t>(slot), 0, 0};
  placeCrc(f.data(), 7, f.data() + 7);
  return f;
}

VrsResult GatewayLink::dropStaleInput() { return dropSerialInput(api_, h_.Base.Path, kStaleReadsMax, 0); }

VrsResult GatewayLink::selectSlot() {
  // The slot reply is read as exactly 9 bytes, so anything already waiting
  // would be taken for it: a gateway prints a text at power-up, and a
  // gateway that was used before may still send an answer.
  VrsResult r = dropStaleInput();
  if (r != VRS_OK) return r;
  auto request = slotSelectFrame(h_.GatewaySlot, h_.GatewayTimeout);
  uint16_t count = kSlotFrameSize;
  r = api_.SerialWrite(h_.Base.Path, request.data(), &count, kSlotWriteTimeoutMs);
  if (r != VRS_OK) return r;
  std::array<uint8_t, kSlotFrameSize> reply{};
  count = kSlotFrameSize;
  r = api_.SerialRead(h_.Base.Path, reply.data(), &count, routerTimeout(uint32_t{h_.GatewayTimeout} * 1000));
  if (r != VRS_OK) return r;
  if (count == 0) return VRS_GATEWAY_SILENT;
  if (count < kSlotFrameSize) return VRS_PROTOCOL_ERROR;
  uint8_t crc[2];
  placeCrc(reply.data(), 7, crc);
  if (crc[0] != reply[7] || crc[1] != reply[8]) return VRS_PROTOCOL_ERROR;
  if (reply[2] & kRefused) return VRS_PROTOCOL_ERROR;
  // The gateway's own time-out holds for the rest of the handle's life.
  h_.GatewayTimeout = reply[5] / 4;
  return VRS_OK;
}

VrsResult GatewayLink::command(uint8_t command, std::span<const uint8_t> parameter, std::span<const uint8_t> data,
                               const PayloadTaker& take) {
  const size_t length = kRequestHeader + parameter.size() + data.size() + 2;
  if (parameter.size() > 2 || length > kRequestMax) return VRS_BAD_PARAMETER;
  LibraryState& s = libraryState();
  std::lock_guard lock(s.mutex);
  uint8_t* q = s.request.data();
  q[0] = static_cast<uint8_t>(length >> 8);
  q[1] = static_cast<uint8_t>(length);
  q[2] = static_cast<uint8_t>(4 * h_.GatewayTimeout);
  q[3] = command;
  q[4] = q[5] = 0;
  if (!parameter.empty()) std::memcpy(q + kRequestHeader, parameter.data(), parameter.size());
  if (!data.empty()) std::memcpy(q + kRequestHeader + parameter.size(), data.data(), data.size());
  std::span<const uint8_t> payload;
  VrsResult r = transact(static_cast<uint16_t>(length), fixedPayload(command, data), &payload);
  if (r != VRS_OK) return r;
  return take ? take(payload) : VRS_OK;
}

VrsResult GatewayLink::transact(uint16_t length, int expectedPayload, std::span<const uint8_t>* payload) {
  LibraryState& s = libraryState();
  uint8_t* q = s.request.data();
  const uint32_t timeoutMs = uint32_t{h_.GatewayTimeout} * 1000;
  for (uint16_t tryIndex = 0; tryIndex < kTries; ++tryIndex) {
    // Replies carry nothing that names their request but their order, so
    // what waits now answers an earlier one (a try before this, a call that
    // gave up): dropped, it cannot answer this one.
    VrsResult r = dropStaleInput();
    if (r != VRS_OK) return r;
    // The gateway may wait 4, 3, then 2 times the time-out for its module.
    const uint16_t triesLeft = kTries - tryIndex;
    q[2] = static_cast<uint8_t>((triesLeft + 1) * h_.GatewayTimeout);
    placeCrc(q, length - 2, q + length - 2);
    // Before sending again, leave the gateway the whole time this request
    // grants it, one tick of its clock, and the request's and the longest
    // reply's time on the line: a gateway that uses its time must not see
    // the request twice and answer both.
    const uint32_t grantMs = q[2] * kGatewayTickMs + kGatewayTickMs + lineTimeMs(length) + lineTimeMs(kReplyMax);
    const uint32_t limitMs = std::max(timeoutMs, grantMs);
    uint16_t count = length;
    r = api_.SerialWrite(h_.Base.Path, q, &count, kWriteTimeoutMs);
    if (r != VRS_OK) return r;
    const uint64_t start = clock_.nowMs();
    uint16_t replyLength = 0;
    VrsResult failure = VRS_OK;
    switch (awaitReply(start, limitMs, expectedPayload, &replyLength, &failure)) {
      case TryOutcome::Failed:
        return failure;
      case TryOutcome::Answer: {
        if (tryIndex > 0) {
          // The request went out more than once, so more than one answer
          // may come: the rest of this try's time is waited out and what
          // arrives is dropped, so it cannot answer the next request. The
          // reply sits in the shared buffer, which the drain leaves alone.
          while (clock_.nowMs() - start < limitMs) {
            r = dropStaleInput();
            if (r != VRS_OK) return r;
            clock_.sleepMs(1);
          }
        }
        const uint8_t* a = s.reply.data();
        const uint16_t status = be16(a + 6);
        if (status != 0) return status;
        *payload = std::span<const uint8_t>(a + kReplyHeader, replyLength - kReplyHeader - 2);
        return VRS_OK;
      }
      case TryOutcome::Nothing:
        break;
    }
  }
  return VRS_GATEWAY_SILENT;
}

GatewayLink::TryOutcome GatewayLink::awaitReply(uint64_t start, uint32_t limitMs, int expectedPayload,
                                                uint16_t* replyLength, VrsResult* failure) {
  uint8_t* a = libraryState().reply.data();
  auto timeLeft = [&] { return clock_.nowMs() - start < limitMs; };
  do {
    uint16_t waiting = 0;
    VrsResult r = api_.SerialGetInAmount(h_.Base.Path, &waiting);
    if (r != VRS_OK) {
      *failure = r;
      return TryOutcome::Failed;
    }
    if (waiting >= kSlotFrameSize) {
      uint16_t got = std::min<uint16_t>(waiting, kReplyMax);
      r = api_.SerialRead(h_.Base.Path, a, &got, kReadTimeoutMs);
      if (r != VRS_OK) {
        *failure = r;
        return TryOutcome::Failed;
      }
      const uint16_t length = got >= 2 ? be16(a) : 0;
      if (length > kReplyMax) {
        *failure = VRS_BAD_PARAMETER;
        return TryOutcome::Failed;
      }
      while (got < length && timeLeft()) {
        uint16_t more = 0;
        r = api_.SerialGetInAmount(h_.Base.Path, &more);
        if (r != VRS_OK) {
          *failure = r;
          return TryOutcome::Failed;
        }
        more = std::min<uint16_t>(more, static_cast<uint16_t>(kReplyMax - got));
        if (more == 0) {
          clock_.sleepMs(1);
          continue;
        }
        r = api_.SerialRead(h_.Base.Path, a + got, &more, kReadTimeoutMs);
        if (r != VRS_OK) {
          *failure = r;
          return TryOutcome::Failed;
        }
        got = static_cast<uint16_t>(got + more);
      }
      if (got >= length && length >= kReplyMinLength) {
        uint8_t crc[2];
        placeCrc(a, length - 2, crc);
        const bool fits = expectedPayload < 0 || be16(a + 6) != 0 || length - kReplyHeader - 2 == static_cast<size_t>(expectedPayload);
        if (crc[0] == a[length - 2] && crc[1] == a[length - 1] && fits) {
          *replyLength = length;
          return TryOutcome::Answer;
        }
      }
      // Incomplete, too short, corrupt, or the answer to another request:
      // dropped, and the wait goes on.
    }
    clock_.sleepMs(1);
  } while (timeLeft());
  return TryOutcome::Nothing;
}

}  // namespace zym::vrsgate
