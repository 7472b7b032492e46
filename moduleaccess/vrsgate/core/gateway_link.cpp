#include "gateway_link.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "library_state.h"
#include "platform/line_time.h"
#include "support/crc.h"

namespace zym::vrsgate {
namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A 16-bit time-out count for the router, from a time in milliseconds.
uint16_t routerTimeout(uint32_t ms) { return static_cast<uint16_t>(std::min<uint32_t>(ms, 0xFFFF)); }

constexpr uint8_t kRefused = 0x80;
constexpr uint16_t kReplyMinLength = 10;
// Replies written off that may yet come: no more than the ledger keeps owed.
constexpr size_t kWrittenOffMax = 64;
// A line that keeps sending is not drained for ever: after this many reads
// the request goes out anyway and its reply is judged as usual.
constexpr int kStaleReadsMax = 64;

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

namespace {

enum class Scan { Reply, NeedMore, TooLong };

// Takes the next reply apart at the front of the bytes received: a Length of
// 10 to 600 and a matching CRC. A byte that cannot start a reply (a stray
// byte, the rest of a broken reply) is dropped and the look goes on at the
// next, so a reply behind it is kept. A Length above 600 where a reply must
// start (right after the request, or after the last reply) is reported:
// the caller may fail on it.
Scan nextReply(std::vector<uint8_t>& bytes, bool& atReplyStart, size_t* length) {
  for (;;) {
    if (bytes.size() < 2) return Scan::NeedMore;
    const uint16_t n = be16(bytes.data());
    if (n > kReplyMax && atReplyStart) return Scan::TooLong;
    if (n >= kReplyMinLength && n <= kReplyMax) {
      if (bytes.size() < n) return Scan::NeedMore;
      uint8_t crc[2];
      placeCrc(bytes.data(), n - 2, crc);
      if (crc[0] == bytes[n - 2] && crc[1] == bytes[n - 1]) {
        *length = n;
        return Scan::Reply;
      }
    }
    bytes.erase(bytes.begin());
    atReplyStart = false;
  }
}

}  // namespace

LinkState& GatewayLink::link() { return libraryState().links[&h_]; }

void forgetLink(const GatewayHandle& h) {
  LibraryState& s = libraryState();
  std::lock_guard lock(s.mutex);
  s.links.erase(&h);
}

VrsResult GatewayLink::readWaiting(std::vector<uint8_t>& bytes, uint16_t* got) {
  *got = 0;
  uint16_t waiting = 0;
  VrsResult r = api_.SerialGetInAmount(h_.Base.Path, &waiting);
  if (r != VRS_OK || waiting == 0) return r;
  uint16_t n = std::min<uint16_t>(waiting, kReplyMax);
  const size_t before = bytes.size();
  bytes.resize(before + n);
  r = api_.SerialRead(h_.Base.Path, bytes.data() + before, &n, kReadTimeoutMs);
  bytes.resize(before + (r == VRS_OK ? n : 0));
  *got = n;
  return r;
}

AnswerLedger::Await GatewayLink::awaitOwedReply(LinkState& link, uint64_t deadline, VrsResult* failure) {
  bool atReplyStart = false;  // what waits now may start anywhere
  for (;;) {
    size_t length = 0;
    if (nextReply(link.received, atReplyStart, &length) == Scan::Reply) {
      link.received.erase(link.received.begin(), link.received.begin() + static_cast<long>(length));
      return AnswerLedger::Await::Answer;
    }
    if (clock_.nowMs() >= deadline) return AnswerLedger::Await::Quiet;
    uint16_t got = 0;
    if (VrsResult r = readWaiting(link.received, &got); r != VRS_OK) {
      *failure = r;
      return AnswerLedger::Await::Failed;
    }
    if (got == 0) clock_.sleepMs(1);
  }
}

VrsResult GatewayLink::transact(uint16_t length, int expectedPayload, std::span<const uint8_t>* payload) {
  LibraryState& s = libraryState();
  uint8_t* q = s.request.data();
  LinkState& link = this->link();
  const uint32_t timeoutMs = uint32_t{h_.GatewayTimeout} * 1000;
  const uint32_t lineMs = zym::lineTimeMs(length, kSerialBaud) + zym::lineTimeMs(kReplyMax, kSerialBaud);
  // Replies carry nothing that names their request but their order. Copies
  // of an earlier request, and a request whose call gave up, still have
  // their replies coming: they are waited for (and dropped) first, for the
  // first try's grant and a tick of the gateway's clock, or as long as the
  // gateway has shown it may take, within the ledger's ceiling. They may
  // have waited in the line's buffer while the caller was idle, so they
  // teach nothing of the gateway's pace.
  const uint32_t firstGrantMs = static_cast<uint8_t>((kTries + 1) * h_.GatewayTimeout) * kGatewayTickMs;
  link.ledger.setFloor(firstGrantMs + kGatewayTickMs);
  const size_t owed = link.ledger.owed();
  size_t came = 0;
  VrsResult failure = VRS_OK;
  const auto settled = link.ledger.settle(clock_, lineMs, [&](uint64_t deadline) {
    const auto a = awaitOwedReply(link, deadline, &failure);
    if (a == AnswerLedger::Await::Answer) ++came;
    return a;
  });
  if (settled == AnswerLedger::Settle::Failed) return failure;
  if (settled == AnswerLedger::Settle::WrittenOff)
    link.writtenOff = static_cast<unsigned>(std::min<size_t>(link.writtenOff + owed - came, kWrittenOffMax));
  // What waits now is no reply anyone waits for (a power-up text, noise).
  VrsResult r = dropStaleInput();
  if (r != VRS_OK) return r;
  link.received.clear();
  // While replies written off may still come, a reply that fits may be one
  // of them, held up for as long as the gateway stalled: whatever this call
  // takes then says nothing of the gateway's pace.
  const bool writtenOffInPlay = link.writtenOff > 0;
  bool atReplyStart = true;
  bool misfit = false;
  for (uint16_t tryIndex = 0; tryIndex < kTries; ++tryIndex) {
    // The gateway may wait 4, 3, then 2 times the time-out for its module.
    const uint16_t triesLeft = kTries - tryIndex;
    q[2] = static_cast<uint8_t>((triesLeft + 1) * h_.GatewayTimeout);
    placeCrc(q, length - 2, q + length - 2);
    // Before sending again, leave the gateway the whole time this request
    // grants it, one tick of its clock, and the request's and the longest
    // reply's time on the line, never less than the time-out: the try's own
    // wait, booked as the request's grant. A gateway that has shown itself
    // slower is given that, up to the ledger's ceiling. A reply to any copy
    // answers the call: a resend leaves what has arrived on the line, and
    // all copies are booked. A copy still owed when the call ends is awaited
    // that grant and the line times again before the next request: when the
    // gateway kept its pace, its reply comes one try's wait behind the reply
    // taken.
    const AnswerLedger::Grant grant{std::max(timeoutMs, q[2] * kGatewayTickMs + kGatewayTickMs + lineMs)};
    const uint32_t limitMs =
        static_cast<uint32_t>(std::min<uint64_t>(link.ledger.replyWaitMs(grant, lineMs), UINT32_MAX));
    uint16_t count = length;
    r = api_.SerialWrite(h_.Base.Path, q, &count, kWriteTimeoutMs);
    if (r != VRS_OK) return r;
    const uint64_t start = clock_.nowMs();
    if (tryIndex == 0)
      link.ledger.sent(start, grant);
    else
      link.ledger.resent(start);
    uint16_t replyLength = 0;
    uint64_t arrivedMs = 0;
    switch (awaitReply(link, start, limitMs, expectedPayload, &replyLength, &arrivedMs, &failure, atReplyStart,
                       misfit)) {
      case TryOutcome::Failed:
        return failure;
      case TryOutcome::Answer: {
        // Only the reply to a request that went out once says how long the
        // gateway took. After a resend it may be the first copy's late reply
        // or the resend's prompt one; learning from it would make the resend
        // interval the pace, and the pace the next resend interval.
        if (tryIndex == 0 && !writtenOffInPlay)
          link.ledger.answered(arrivedMs);
        else
          link.ledger.answeredUntimed();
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
  // Replies came, but none of the length this request fixes: the gateway
  // answers, wrongly.
  return misfit ? VRS_PROTOCOL_ERROR : VRS_GATEWAY_SILENT;
}

GatewayLink::TryOutcome GatewayLink::awaitReply(LinkState& link, uint64_t start, uint32_t limitMs,
                                                int expectedPayload, uint16_t* replyLength, uint64_t* arrivedMs,
                                                VrsResult* failure, bool& atReplyStart, bool& misfit) {
  uint8_t* a = libraryState().reply.data();
  // A reply held while written-off replies may still come, and until when
  // the line must stay quiet behind it for it to count.
  bool held = false;
  uint64_t heldUntil = 0;
  const uint32_t behindMs = kGatewayTickMs + zym::lineTimeMs(kReplyMax, kSerialBaud);
  for (;;) {
    size_t length = 0;
    const Scan scan = nextReply(link.received, atReplyStart, &length);
    if (scan == Scan::TooLong) {
      *failure = VRS_BAD_PARAMETER;
      return TryOutcome::Failed;
    }
    if (scan == Scan::Reply) {
      std::vector<uint8_t> reply(link.received.begin(), link.received.begin() + static_cast<long>(length));
      link.received.erase(link.received.begin(), link.received.begin() + static_cast<long>(length));
      atReplyStart = true;
      if (held) {
        // Another reply right behind the one held: the gateway is answering
        // requests written off as unanswered, and in order, so the one held
        // answered one of them.
        held = false;
        --link.writtenOff;
      }
      const bool fits = expectedPayload < 0 || be16(reply.data() + 6) != 0 ||
                        length - kReplyHeader - 2 == static_cast<size_t>(expectedPayload);
      if (!fits) {
        // The answer to another request: one written off, or the gateway's
        // mistake. Dropped, and what follows it is kept.
        if (link.writtenOff > 0) {
          --link.writtenOff;
        } else {
          // It came for one of this request's copies, so that copy is no
          // longer owed; being no answer, it says nothing of the pace.
          misfit = true;
          link.ledger.answeredUntimed();
        }
        continue;
      }
      std::memcpy(a, reply.data(), length);
      *replyLength = static_cast<uint16_t>(length);
      *arrivedMs = clock_.nowMs();
      if (link.writtenOff == 0) return TryOutcome::Answer;
      held = true;
      heldUntil = clock_.nowMs() + behindMs;
      continue;
    }
    const uint64_t now = clock_.nowMs();
    if (held && now >= heldUntil) {
      // Nothing behind it: this is the answer, and the replies written off
      // are not coming.
      link.writtenOff = 0;
      return TryOutcome::Answer;
    }
    if (!held && now - start >= limitMs) return TryOutcome::Nothing;
    uint16_t got = 0;
    if (VrsResult r = readWaiting(link.received, &got); r != VRS_OK) {
      *failure = r;
      return TryOutcome::Failed;
    }
    if (got == 0) clock_.sleepMs(1);
  }
}

}  // namespace zym::vrsgate
