#include "serial_mail.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/answer_ledger.h"
#include "platform/clock.h"
#include "serial_frame.h"

namespace zym::vrsapi {
namespace {

constexpr uint32_t kSerialBaud = 57600;
constexpr uint8_t kSerialDataBits = 8;
constexpr uint16_t kWriteTimeoutMs = 100;
constexpr uint32_t kOpenReplyTimeoutMs = 100;
// The reply may come this much later than the far end's own mailbox wait.
constexpr uint32_t kReplyMarginMs = 100;
// The rest of a reply whose head has arrived.
constexpr uint32_t kReplyRestTimeoutMs = 100;
// The provider must have sent a frame within its time on the line plus this.
constexpr uint32_t kDrainMarginMs = 1000;
constexpr uint32_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
// A line that keeps sending is not drained for ever: after this many reads
// the request goes out anyway and its reply is judged as usual.
constexpr int kStaleReadsMax = 64;

// A far end that answered after the caller's wait is given this much more
// than the wait its request granted before its answer is written off.
constexpr uint32_t kOwedMarginMs = 200;

uint32_t lineTimeMs(size_t bytes) {
  return static_cast<uint32_t>((bytes * kBitsPerByte * 1000 + kSerialBaud - 1) / kSerialBaud);
}

// A request's and the longest reply's time on the line.
const uint32_t kExchangeLineMs = lineTimeMs(kMaxFrameBytes) + lineTimeMs(kMaxFrameBytes);

// What one open serial link still owes. The handle's layout is the callers',
// so this lives beside it, keyed by the handle, from the open frame to the
// path's destruction.
struct SerialLink {
  AnswerLedger ledger;
  // The mailbox wait that the request still owed granted the far end.
  uint32_t owedGrantMs = 0;
};

std::mutex g_linksMutex;
std::map<const VrsHandle*, SerialLink> g_links;

// One handle is driven by one thread at a time; the map is shared.
SerialLink& linkOf(const VrsHandle& h) {
  std::lock_guard lock(g_linksMutex);
  return g_links[&h];
}

// The frames carry nothing that ties a reply to its request but their order,
// and this library owns the line from a request to its reply. So bytes that
// already wait when a request is about to go out belong to an earlier
// exchange (a reply that came after its caller gave up, a reply the far end
// sent twice, the rest of a broken reply, text a device prints at power-up):
// they are read and dropped before each request, so they cannot pass as its
// answer. Then the whole request is written, and the wait goes on until the
// provider reports it sent. A provider that never empties its output queue costs at
// most the frame's time on the line plus a margin.
VrsResult settleOwed(const RouterApi& api, TpPath* path, SerialLink& link);

VrsResult sendRequest(const RouterApi& api, TpPath* path, SerialLink& link, const std::vector<uint8_t>& frame,
                      uint32_t grantMs) {
  VrsResult r = settleOwed(api, path, link);
  if (r != VRS_OK) return r;
  r = dropSerialInput(api, path, kStaleReadsMax, 0);
  if (r != VRS_OK) return r;
  uint16_t count = static_cast<uint16_t>(frame.size());
  Clock& c = clock();
  r = api.SerialWrite(path, frame.data(), &count, kWriteTimeoutMs);
  if (r != VRS_OK) return r;
  if (count < frame.size()) return VRS_TIMEOUT;
  // Whatever earlier requests owed was settled above: this one is all the
  // link waits for.
  link.ledger.sent(c.nowMs(), {kReplyMarginMs + kOwedMarginMs, grantMs});
  link.owedGrantMs = grantMs;
  const uint64_t deadline = c.nowMs() + lineTimeMs(frame.size()) + kDrainMarginMs;
  for (;;) {
    uint16_t pending = 0;
    r = api.SerialGetOutAmount(path, &pending);
    if (r != VRS_OK) return r;
    if (pending == 0) return VRS_OK;
    if (c.nowMs() >= deadline) return VRS_TIMEOUT;
    c.sleepMs(1);
  }
}

// Reads buffer.size() bytes before the deadline, in as many provider reads
// as it takes (the last one when the deadline has come); 4097 when they do
// not all arrive, and *got says how far it came.
VrsResult readUntil(const RouterApi& api, TpPath* path, std::span<uint8_t> buffer, uint64_t deadline, size_t* got) {
  Clock& c = clock();
  *got = 0;
  if (buffer.empty()) return VRS_OK;
  for (;;) {
    const uint64_t now = c.nowMs();
    const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 0xFFFF));
    uint16_t count = static_cast<uint16_t>(buffer.size() - *got);
    VrsResult r = api.SerialRead(path, buffer.data() + *got, &count, static_cast<uint16_t>(left));
    if (r != VRS_OK) return r;
    *got += std::min<size_t>(count, buffer.size() - *got);
    if (*got == buffer.size()) return VRS_OK;
    if (left == 0 || c.nowMs() >= deadline) return VRS_TIMEOUT;
    // A provider that answers at once with nothing must not make this spin.
    if (count == 0) c.sleepMs(1);
  }
}

// Reads exactly buffer.size() bytes before the time-out ends.
VrsResult readExact(const RouterApi& api, TpPath* path, std::span<uint8_t> buffer, uint32_t timeoutMs) {
  size_t got = 0;
  return readUntil(api, path, buffer, clock().nowMs() + timeoutMs, &got);
}

// Waits until deadline for one whole reply frame and drops it. Bytes that
// cannot start a frame (the rest of a broken reply, noise) are stepped over
// one at a time: a head names its length twice, so a frame behind them is
// found.
AnswerLedger::Await awaitOwedFrame(const RouterApi& api, TpPath* path, uint64_t deadline, VrsResult* failure) {
  std::array<uint8_t, kMaxFrameBytes> frame{};
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    VrsResult r = readUntil(api, path, std::span(frame).subspan(have, kFrameHeadBytes - have), deadline, &got);
    have += got;
    if (r == VRS_TIMEOUT) return AnswerLedger::Await::Quiet;
    if (r != VRS_OK) {
      *failure = r;
      return AnswerLedger::Await::Failed;
    }
    const FrameHead head = DecodeHead(std::span<const uint8_t, kFrameHeadBytes>(frame.data(), kFrameHeadBytes));
    if (head.complementOk && head.length >= kStatusReplyBytes && head.length <= kMaxFrameBytes) {
      // The far end answered; the rest of its frame comes right behind.
      const uint64_t restDeadline = std::max(deadline, clock().nowMs() + kReplyRestTimeoutMs);
      r = readUntil(api, path, std::span(frame).subspan(kFrameHeadBytes, head.length - kFrameHeadBytes),
                    restDeadline, &got);
      if (r != VRS_OK && r != VRS_TIMEOUT) {
        *failure = r;
        return AnswerLedger::Await::Failed;
      }
      return AnswerLedger::Await::Answer;
    }
    std::copy(frame.begin() + 1, frame.begin() + kFrameHeadBytes, frame.begin());
    have = kFrameHeadBytes - 1;
  }
}

// Before a request: the answers that earlier requests of this link still
// owe (a reply that came after its caller gave up is still on its way) are
// waited for and dropped, for as long as the far end has shown it may take
// and never less than the mailbox wait those requests granted it, the
// library's own margin and a margin more. A link that owes nothing goes on
// at once.
VrsResult settleOwed(const RouterApi& api, TpPath* path, SerialLink& link) {
  if (link.ledger.owed() == 0) return VRS_OK;
  link.ledger.setFloor(link.owedGrantMs + kReplyMarginMs + kOwedMarginMs);
  VrsResult failure = VRS_OK;
  const auto settled = link.ledger.settle(clock(), kExchangeLineMs, [&](uint64_t deadline) {
    return awaitOwedFrame(api, path, deadline, &failure);
  });
  if (settled == AnswerLedger::Settle::Failed) return failure;
  link.owedGrantMs = 0;
  return VRS_OK;
}

// Waits for the head of a reply: the caller's wait, or longer when this link
// has shown that its far end takes longer, so a slow far end does not leave
// every call one reply behind. A far end's pace varies, so it gets a quarter
// of its slowest answer more; nothing is resent here, so the longer wait
// costs only a call that fails anyway. The reply is booked once its head
// came.
VrsResult readReplyHead(const RouterApi& api, TpPath* path, SerialLink& link, std::span<uint8_t> head,
                        uint32_t ownWaitMs) {
  const uint32_t slack = static_cast<uint32_t>(std::min<uint64_t>(link.ledger.paceMs() / 4, UINT32_MAX / 2));
  const uint32_t waitMs = static_cast<uint32_t>(
      std::min<uint64_t>(link.ledger.replyWaitMs(ownWaitMs, kExchangeLineMs + slack), UINT32_MAX));
  VrsResult r = readExact(api, path, head, waitMs);
  if (r == VRS_OK) link.ledger.answered(clock().nowMs());
  return r;
}

VrsResult failOpen(const RouterApi& api, VrsHandle& h, VrsResult r) {
  forgetSerialLink(h);
  api.SerialClose(h.Path);
  api.DestroyPath(h.Path);
  h.Path = nullptr;
  return r;
}

}  // namespace

void forgetSerialLink(const VrsHandle& h) {
  std::lock_guard lock(g_linksMutex);
  g_links.erase(&h);
}

VrsResult openSerialPath(const RouterApi& api, VrsHandle& h) {
  h.ProviderCanWait = 1;
  forgetSerialLink(h);  // a new line owes nothing, whoever had this address before
  VrsResult r = api.SerialOpen(h.Path, kSerialBaud, kSerialDataBits, 0, 0);
  if (r != VRS_OK) {
    api.DestroyPath(h.Path);
    h.Path = nullptr;
    return r;
  }
  h.FastPaths = VrsFastPaths{};
  h.SerialLinkOpen = 0;
  SerialLink& link = linkOf(h);
  r = sendRequest(api, h.Path, link, EncodeOpenRequest(), 0);
  if (r != VRS_OK) return failOpen(api, h, r);
  std::array<uint8_t, kOpenReplyBytes> reply{};
  r = readReplyHead(api, h.Path, link, reply, kOpenReplyTimeoutMs);
  if (r != VRS_OK) return failOpen(api, h, r);
  r = DecodeOpenReply(reply);
  if (r != VRS_OK) return failOpen(api, h, r);
  h.SerialLinkOpen = 1;
  return VRS_OK;
}

VrsResult serialSendMail(const RouterApi& api, VrsHandle& h, const Mail* mail, uint16_t timeoutMs) {
  if (h.SerialLinkOpen != 1) return VRS_NOT_AVAILABLE;
  SerialLink& link = linkOf(h);
  VrsResult r = sendRequest(api, h.Path, link, EncodeSendMailRequest(*mail, timeoutMs), timeoutMs);
  if (r != VRS_OK) return r;
  std::array<uint8_t, kStatusReplyBytes> reply{};
  r = readReplyHead(api, h.Path, link, reply, uint32_t{timeoutMs} + kReplyMarginMs);
  if (r != VRS_OK) return r;
  return DecodeSendMailReply(reply);
}

VrsResult serialReceiveMail(const RouterApi& api, VrsHandle& h, Mail* mail, uint16_t timeoutMs) {
  if (h.SerialLinkOpen != 1) return VRS_NOT_AVAILABLE;
  SerialLink& link = linkOf(h);
  VrsResult r = sendRequest(api, h.Path, link, EncodeReceiveMailRequest(timeoutMs), timeoutMs);
  if (r != VRS_OK) return r;
  std::array<uint8_t, kMaxFrameBytes> reply{};
  r = readReplyHead(api, h.Path, link, std::span(reply).first(kStatusReplyBytes), uint32_t{timeoutMs} + kReplyMarginMs);
  if (r != VRS_OK) return r;
  const FrameHead head = DecodeHead(std::span<const uint8_t, kFrameHeadBytes>(reply.data(), kFrameHeadBytes));
  // Judge the length before reading on: a wrong one would make us wait for
  // bytes that never come, or read beyond the buffer.
  if (!head.complementOk || head.length > kMaxFrameBytes || head.length < kStatusReplyBytes) return VRS_PROTOCOL_ERROR;
  if (head.length > kStatusReplyBytes) {
    r = readExact(api, h.Path, std::span(reply).subspan(kStatusReplyBytes, head.length - kStatusReplyBytes),
                  kReplyRestTimeoutMs);
    if (r != VRS_OK) return r;
  }
  return DecodeMailReply(std::span<const uint8_t>(reply.data(), head.length), mail);
}

}  // namespace zym::vrsapi
