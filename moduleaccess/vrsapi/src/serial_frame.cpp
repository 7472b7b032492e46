/*
 * Turns mails and time-outs into request frames and checks and unpacks the replies, working on
 * byte buffers alone with no shared state. Each encoder sizes its frame first, fills the payload
 * behind the head and places the CRC last. Each reply decoder judges the frame's form before it
 * trusts the status, and the status before the payload. The far end's own non-zero status is
 * passed through unchanged as the result.
 */
#include "serial_frame.h"

#include <algorithm>
#include <cstring>

#include "support/crc.h"

namespace zym::vrsapi {
namespace {

uint16_t getBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A frame of the given length with its head filled and room for the payload.
std::vector<uint8_t> startFrame(size_t length, uint16_t command) {
  std::vector<uint8_t> f(length, 0);
  putBe16(f.data(), static_cast<uint16_t>(length));
  // The complement lets a reader recognise a head: a length of 8 goes out as 00 08 FF F7.
  putBe16(f.data() + 2, static_cast<uint16_t>(~length));
  putBe16(f.data() + 4, command);
  return f;
}

// Call this after the last payload byte is written; a later change to the frame would no longer
// match the CRC.
void placeCrc(std::vector<uint8_t>& f) {
  const size_t body = f.size() - kFrameCrcBytes;
  putBe16(f.data() + body, Crc16Modbus(std::span<const uint8_t>(f.data(), body)));
}

void putHeader(uint8_t* p, const MailHeader& h) {
  // This order is the wire order and must stay the mirror of getHeader: word i sits at byte 2 * i,
  // so Extended[7] is at byte 30.
  const uint16_t words[16] = {h.MsgId,       h.MsgInfo,     h.Command,     h.DataSize,    h.FrameCount,
                              h.FrameNumber, h.OffsetHigh,  h.OffsetLow,   h.Extended[0], h.Extended[1],
                              h.Extended[2], h.Extended[3],  h.Extended[4], h.Extended[5], h.Extended[6],
                              h.Extended[7]};
  for (int i = 0; i < 16; ++i) putBe16(p + 2 * i, words[i]);
}

MailHeader getHeader(const uint8_t* p) {
  uint16_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = getBe16(p + 2 * i);
  MailHeader h{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], {w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]}};
  return h;
}

}  // namespace

uint16_t Crc16Modbus(std::span<const uint8_t> bytes) {
  // The shared CRC class gives the value with its bytes exchanged.
  const uint16_t swapped = CRC().Calculate(bytes.data(), bytes.size());
  // For the digits 1 to 9 the class yields 0x374B, and the exchange makes it 0x4B37.
  return static_cast<uint16_t>(swapped >> 8 | swapped << 8);
}

std::vector<uint8_t> EncodeOpenRequest() {
  auto f = startFrame(kFrameHeadBytes + kFrameCrcBytes, kFrameOpen);
  placeCrc(f);
  return f;
}

std::vector<uint8_t> EncodeSendMailRequest(const Mail& mail, uint16_t timeoutMs) {
  // A DataSize of 300 gives n = 256 and a frame of 6 + 2 + 32 + 256 + 2 = 298 bytes, while the
  // header still says 300.
  const size_t n = std::min<size_t>(mail.Header.DataSize, kMailDataMax);
  auto f = startFrame(kFrameHeadBytes + 2 + kMailHeaderBytes + n + kFrameCrcBytes, kFrameSendMail);
  putBe16(f.data() + kFrameHeadBytes, timeoutMs);
  putHeader(f.data() + kFrameHeadBytes + 2, mail.Header);
  std::memcpy(f.data() + kFrameHeadBytes + 2 + kMailHeaderBytes, mail.Data, n);
  placeCrc(f);
  return f;
}

std::vector<uint8_t> EncodeReceiveMailRequest(uint16_t timeoutMs) {
  auto f = startFrame(kFrameHeadBytes + 2 + kFrameCrcBytes, kFrameReceiveMail);
  putBe16(f.data() + kFrameHeadBytes, timeoutMs);
  placeCrc(f);
  return f;
}

FrameHead DecodeHead(std::span<const uint8_t, kFrameHeadBytes> head) {
  FrameHead h;
  h.length = getBe16(head.data());
  // The cast is needed because ~ works on a promoted int: without it ~0x0008 would be negative and
  // never equal the 0xFFF7 read from the frame.
  h.complementOk = static_cast<uint16_t>(~h.length) == getBe16(head.data() + 2);
  h.status = getBe16(head.data() + 4);
  return h;
}

bool FrameCrcOk(std::span<const uint8_t> frame) {
  // Without this test the unsigned subtraction below would wrap for a frame of 0 or 1 bytes.
  if (frame.size() < kFrameCrcBytes) return false;
  const size_t body = frame.size() - kFrameCrcBytes;
  return Crc16Modbus(frame.first(body)) == getBe16(frame.data() + body);
}

VrsResult DecodeOpenReply(std::span<const uint8_t, kOpenReplyBytes> reply) {
  const FrameHead h = DecodeHead(reply.first<kFrameHeadBytes>());
  if (!h.complementOk || !FrameCrcOk(reply)) return VRS_PROTOCOL_ERROR;
  // The service value is judged only on success, so a refusal keeps the far end's own reason.
  if (h.status != 0) return h.status;
  if (getBe16(reply.data() + kFrameHeadBytes) != kMailServiceOffered) return VRS_NOT_AVAILABLE;
  return VRS_OK;
}

VrsResult DecodeSendMailReply(std::span<const uint8_t, kStatusReplyBytes> reply) {
  const FrameHead h = DecodeHead(reply.first<kFrameHeadBytes>());
  if (!h.complementOk || h.length != kStatusReplyBytes || !FrameCrcOk(reply)) return VRS_PROTOCOL_ERROR;
  return h.status;
}

VrsResult DecodeMailReply(std::span<const uint8_t> frame, Mail* mail) {
  if (frame.size() < kStatusReplyBytes || frame.size() > kMaxFrameBytes) return VRS_PROTOCOL_ERROR;
  const FrameHead h = DecodeHead(frame.first<kFrameHeadBytes>());
  if (!h.complementOk || h.length != frame.size() || !FrameCrcOk(frame)) return VRS_PROTOCOL_ERROR;
  if (h.status != 0) return h.status;
  // A success must carry the mail it reports: a header cut short, or fewer
  // data bytes than its DataSize names, would leave the caller's record
  // half old and half new.
  if (frame.size() < kMailReplyMinBytes) return VRS_PROTOCOL_ERROR;
  const MailHeader header = getHeader(frame.data() + kFrameHeadBytes);
  const size_t n = std::min<size_t>(header.DataSize, kMailDataMax);
  // A DataSize of 10 needs 40 + 10 = 50 bytes, and one of 300 is capped and needs 296. A longer
  // frame is accepted and its extra bytes are ignored.
  if (frame.size() < kMailReplyMinBytes + n) return VRS_PROTOCOL_ERROR;
  // Tested after the frame, so a broken frame or a far-end status is reported even when mail is
  // null.
  if (!mail) return VRS_BAD_PARAMETER;
  mail->Header = header;
  std::memcpy(mail->Data, frame.data() + kFrameHeadBytes + kMailHeaderBytes, n);
  return VRS_OK;
}

}  // namespace zym::vrsapi
