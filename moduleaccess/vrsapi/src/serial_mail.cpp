#include "serial_mail.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/answer_ledger.h"
#include "platform/clock.h"
#include "platform/line_time.h"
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
// A line that keeps sending is not drained for ever: after this many reads
// the request goes out anyway and its reply is judged as usual.
constexpr int kStaleReadsMax = 64;

// No wait of a link ends later than this past the mailbox wait its request
// granted the far end (plus the frames' time on the line), whatever the link
// has seen: nine times the 100 ms a call gives its reply past that wait. A
// far end that answers every call half a second after the call gave up is
// still followed, with room for a busy machine. An answer still owed is
// waited for that long before it is written off: a call may have waited that
// long for it, so a shorter wait could leave it to answer the next request.
constexpr uint32_t kCeilingMs = 900;

// A request's and the longest reply's time on the line.
constexpr uint32_t kExchangeLineMs = 2 * lineTimeMs(kMaxFrameBytes, kSerialBaud);

// What one open serial link still owes and what it knows of its far end.
// The handle's layout is the callers', so this lives beside it, keyed by the
// handle, from the open frame to the path's destruction.
struct SerialLink {
  // The ceiling is both the floor and the most an owed answer is given:
  // nothing the link learns stretches a settle past it.
  AnswerLedger ledger{kCeilingMs, 1};
  // The request awaited: when it went out and what it granted.
  uint64_t sentMs = 0;
  AnswerLedger::Grant grant;
  bool waitedInVain = false;  // its call gave up waiting for the answer
  // The far end answered a call only after the call gave up. Until it
  // answers one within the protocol's own wait again, calls wait for their
  // answers up to the ceiling, so a far end that has turned slow is followed
  // instead of leaving every call one answer behind. It says nothing of how
  // slow: that answer may have waited in a buffer while the caller idled.
  bool late = false;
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

// grant: what the request gives the far end: the mailbox wait it may spend
// first and the margin its answer may take beyond that.
VrsResult sendRequest(const RouterApi& api, TpPath* path, SerialLink& link, const std::vector<uint8_t>& frame,
                      AnswerLedger::Grant grant) {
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
  link.sentMs = c.nowMs();
  link.grant = grant;
  link.waitedInVain = false;
  link.ledger.sent(link.sentMs, grant);
  const uint64_t deadline = c.nowMs() + lineTimeMs(frame.size(), kSerialBaud) + kDrainMarginMs;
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

// Before a request: the answer that the request before still owes (a reply
// that came after its caller gave up is still on its way) is waited for and
// dropped, from the end of the mailbox wait that request granted, for as
// long as any call may wait for an answer (the ceiling). It teaches nothing
// of the far end's pace: it may have waited in a buffer while the caller
// idled. That it came at all after its call gave up says the far end has
// turned late. A link that owes nothing goes on at once.
VrsResult settleOwed(const RouterApi& api, TpPath* path, SerialLink& link) {
  if (link.ledger.owed() == 0) return VRS_OK;
  VrsResult failure = VRS_OK;
  const auto settled = link.ledger.settle(clock(), kExchangeLineMs, [&](uint64_t deadline) {
    return awaitOwedFrame(api, path, deadline, &failure);
  });
  if (settled == AnswerLedger::Settle::Failed) return failure;
  if (settled == AnswerLedger::Settle::Settled && link.waitedInVain) link.late = true;
  return VRS_OK;
}

// How long a call waits for its reply: the mailbox wait and the margin its
// request granted; longer for a far end that has shown its pace (the
// smoothed delay beyond the mailbox wait, and a quarter more, as the pace
// varies) or that has turned late; never past the ceiling. Nothing is
// resent here, so a longer wait costs only a call that fails anyway.
uint64_t replyWaitMs(const SerialLink& link) {
  const uint64_t ceiling = kCeilingMs + kExchangeLineMs;
  const uint64_t pace = link.ledger.paceMs();
  uint64_t beyond = link.grant.replyMs;
  if (link.late)
    beyond = ceiling;
  else if (pace > 0)
    beyond = std::max<uint64_t>(beyond, pace + pace / 4 + kExchangeLineMs);
  return link.grant.allowanceMs + std::min(beyond, ceiling);
}

// Waits for the head of the reply to the request just sent and books it,
// timed as it arrived. One that comes within the protocol's own wait says
// the far end is back at its pace.
VrsResult readReplyHead(const RouterApi& api, TpPath* path, SerialLink& link, std::span<uint8_t> head) {
  VrsResult r = readExact(api, path, head, static_cast<uint32_t>(replyWaitMs(link)));
  if (r == VRS_TIMEOUT) link.waitedInVain = true;
  if (r != VRS_OK) return r;
  const uint64_t arrived = clock().nowMs();
  link.ledger.answered(arrived);
  if (arrived - link.sentMs <= uint64_t{link.grant.allowanceMs} + link.grant.replyMs) link.late = false;
  return VRS_OK;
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
  r = sendRequest(api, h.Path, link, EncodeOpenRequest(), {kOpenReplyTimeoutMs, 0});
  if (r != VRS_OK) return failOpen(api, h, r);
  std::array<uint8_t, kOpenReplyBytes> reply{};
  r = readReplyHead(api, h.Path, link, reply);
  if (r != VRS_OK) return failOpen(api, h, r);
  r = DecodeOpenReply(reply);
  if (r != VRS_OK) return failOpen(api, h, r);
  h.SerialLinkOpen = 1;
  return VRS_OK;
}

VrsResult serialSendMail(const RouterApi& api, VrsHandle& h, const Mail* mail, uint16_t timeoutMs) {
  if (h.SerialLinkOpen != 1) return VRS_NOT_AVAILABLE;
  SerialLink& link = linkOf(h);
  VrsResult r = sendRequest(api, h.Path, link, EncodeSendMailRequest(*mail, timeoutMs), {kReplyMarginMs, timeoutMs});
  if (r != VRS_OK) return r;
  std::array<uint8_t, kStatusReplyBytes> reply{};
  r = readReplyHead(api, h.Path, link, reply);
  if (r != VRS_OK) return r;
  return DecodeSendMailReply(reply);
}

VrsResult serialReceiveMail(const RouterApi& api, VrsHandle& h, Mail* mail, uint16_t timeoutMs) {
  if (h.SerialLinkOpen != 1) return VRS_NOT_AVAILABLE;
  SerialLink& link = linkOf(h);
  VrsResult r = sendRequest(api, h.Path, link, EncodeReceiveMailRequest(timeoutMs), {kReplyMarginMs, timeoutMs});
  if (r != VRS_OK) return r;
  std::array<uint8_t, kMaxFrameBytes> reply{};
  r = readReplyHead(api, h.Path, link, std::span(reply).first(kStatusReplyBytes));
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
