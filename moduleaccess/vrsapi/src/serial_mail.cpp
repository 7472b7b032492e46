#include "serial_mail.h"

#include <algorithm>
#include <array>
#include <vector>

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

uint32_t lineTimeMs(size_t bytes) {
  return static_cast<uint32_t>((bytes * kBitsPerByte * 1000 + kSerialBaud - 1) / kSerialBaud);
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
VrsResult sendRequest(const RouterApi& api, TpPath* path, const std::vector<uint8_t>& frame) {
  VrsResult r = dropSerialInput(api, path, kStaleReadsMax, 0);
  if (r != VRS_OK) return r;
  uint16_t count = static_cast<uint16_t>(frame.size());
  r = api.SerialWrite(path, frame.data(), &count, kWriteTimeoutMs);
  if (r != VRS_OK) return r;
  if (count < frame.size()) return VRS_TIMEOUT;
  Clock& c = clock();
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

// Reads exactly buffer.size() bytes before the time-out ends, in as many
// provider reads as it takes; 4097 when they do not all arrive.
VrsResult readExact(const RouterApi& api, TpPath* path, std::span<uint8_t> buffer, uint32_t timeoutMs) {
  Clock& c = clock();
  const uint64_t deadline = c.nowMs() + timeoutMs;
  size_t got = 0;
  for (;;) {
    const uint64_t now = c.nowMs();
    const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
    uint16_t count = static_cast<uint16_t>(buffer.size() - got);
    VrsResult r = api.SerialRead(path, buffer.data() + got, &count, static_cast<uint16_t>(std::min<uint32_t>(left, 0xFFFF)));
    if (r != VRS_OK) return r;
    got += std::min<size_t>(count, buffer.size() - got);
    if (got == buffer.size()) return VRS_OK;
    if (left == 0 || c.nowMs() >= deadline) return VRS_TIMEOUT;
    // A provider that answers at once with nothing must not make this spin.
    if (count == 0) c.sleepMs(1);
  }
}

VrsResult failOpen(const RouterApi& api, VrsHandle& h, VrsResult r) {
  api.SerialClose(h.Path);
  api.DestroyPath(h.Path);
  h.Path = nullptr;
  return r;
}

}  // namespace

VrsResult openSerialPath(const RouterApi& api, VrsHandle& h) {
  h.ProviderCanWait = 1;
  VrsResult r = api.SerialOpen(h.Path, kSerialBaud, kSerialDataBits, 0, 0);
  if (r != VRS_OK) {
    api.DestroyPath(h.Path);
    h.Path = nullptr;
    return r;
  }
  h.FastPaths = VrsFastPaths{};
  h.SerialLinkOpen = 0;
  r = sendRequest(api, h.Path, EncodeOpenRequest());
  if (r != VRS_OK) return failOpen(api, h, r);
  std::array<uint8_t, kOpenReplyBytes> reply{};
  r = readExact(api, h.Path, reply, kOpenReplyTimeoutMs);
  if (r != VRS_OK) return failOpen(api, h, r);
  r = DecodeOpenReply(reply);
  if (r != VRS_OK) return failOpen(api, h, r);
  h.SerialLinkOpen = 1;
  return VRS_OK;
}

VrsResult serialSendMail(const RouterApi& api, VrsHandle& h, const Mail* mail, uint16_t timeoutMs) {
  if (h.SerialLinkOpen != 1) return VRS_NOT_AVAILABLE;
  VrsResult r = sendRequest(api, h.Path, EncodeSendMailRequest(*mail, timeoutMs));
  if (r != VRS_OK) return r;
  std::array<uint8_t, kStatusReplyBytes> reply{};
  r = readExact(api, h.Path, reply, uint32_t{timeoutMs} + kReplyMarginMs);
  if (r != VRS_OK) return r;
  return DecodeSendMailReply(reply);
}

VrsResult serialReceiveMail(const RouterApi& api, VrsHandle& h, Mail* mail, uint16_t timeoutMs) {
  if (h.SerialLinkOpen != 1) return VRS_NOT_AVAILABLE;
  VrsResult r = sendRequest(api, h.Path, EncodeReceiveMailRequest(timeoutMs));
  if (r != VRS_OK) return r;
  std::array<uint8_t, kMaxFrameBytes> reply{};
  r = readExact(api, h.Path, std::span(reply).first(kStatusReplyBytes), uint32_t{timeoutMs} + kReplyMarginMs);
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
