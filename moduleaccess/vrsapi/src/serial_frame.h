// The frames that carry mails over a serial path: an open frame and the two
// mail frames, requests and replies alike laid out as
//
//   Length (u16) | NotLength (u16) | Command or Status (u16) | payload | CRC
//
// every word big-endian, Length counting the whole frame, and the CRC-16/MODBUS
// of all bytes before it with its high-order byte first. Plain functions over
// bytes: the replies come from the far end of a line, so nothing here reads
// past the bytes it was given or writes past the caller's Mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zym/vrs.h"

namespace zym::vrsapi {

inline constexpr uint16_t kFrameOpen = 0x0011;
inline constexpr uint16_t kFrameSendMail = 0x002A;
inline constexpr uint16_t kFrameReceiveMail = 0x0026;

inline constexpr size_t kFrameHeadBytes = 6;     // Length, NotLength, Command/Status
inline constexpr size_t kFrameCrcBytes = 2;
inline constexpr size_t kStatusReplyBytes = 8;   // head and CRC only
inline constexpr size_t kOpenReplyBytes = 10;    // head, the service value, CRC
inline constexpr size_t kMailHeaderBytes = 32;
inline constexpr size_t kMailDataMax = 256;
inline constexpr size_t kMaxFrameBytes = 298;    // a receive reply with a full mail
// The smallest mail reply: the head, the mail header and the CRC.
inline constexpr size_t kMailReplyMinBytes = kFrameHeadBytes + kMailHeaderBytes + kFrameCrcBytes;

// The far end offers the mail service when its open reply says this.
inline constexpr uint16_t kMailServiceOffered = 1;

// CRC-16/MODBUS (start 0xFFFF, reflected polynomial 0xA001) as a number:
// 0x4B37 for the nine ASCII digits 1 to 9.
uint16_t Crc16Modbus(std::span<const uint8_t> bytes);

// Complete requests with their CRC in place.
std::vector<uint8_t> EncodeOpenRequest();
// At most 256 data bytes travel; the header keeps the caller's DataSize.
std::vector<uint8_t> EncodeSendMailRequest(const Mail& mail, uint16_t timeoutMs);
std::vector<uint8_t> EncodeReceiveMailRequest(uint16_t timeoutMs);

// The first six bytes of a reply.
struct FrameHead {
  uint16_t length = 0;
  bool complementOk = false;  // NotLength is the complement of Length
  uint16_t status = 0;
};
FrameHead DecodeHead(std::span<const uint8_t, kFrameHeadBytes> head);

// True when the frame's last two bytes hold the CRC of the bytes before them.
bool FrameCrcOk(std::span<const uint8_t> frame);

// The whole open reply (10 bytes): 0, 1 for a broken frame, the far end's
// Status, or 4099 when the far end does not offer the mail service.
VrsResult DecodeOpenReply(std::span<const uint8_t, kOpenReplyBytes> reply);
// The whole send-mail reply (8 bytes): the Status, or 1 for a broken frame.
VrsResult DecodeSendMailReply(std::span<const uint8_t, kStatusReplyBytes> reply);
// A whole receive-mail reply of the length its head names: a Status other
// than 0 is returned as it is; with Status 0 the mail header (to host order)
// and min(DataSize, 256) data bytes go into mail. 1 for a broken frame, and
// for a frame too short for the header or for the data its DataSize names.
VrsResult DecodeMailReply(std::span<const uint8_t> frame, Mail* mail);

}  // namespace zym::vrsapi
