// Module access requests carried whole to the remote server, one exchange
// each, instead of the many register accesses a module library would need.
#include <algorithm>
#include <cstring>

#include "eth_path.h"

namespace zym::ethpath {

// The record's Size and the time-out go in from the caller; the answer is laid into the record by
// takeModuleInfo, which leaves it untouched when the reply is refused.
VrsResult EthPath::moduleInfo(VrsModuleInfo* info, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  // takeModuleInfo stores up to and including byte 20, so the record needs at least 21 bytes.
  if (info->Size <= 20) return kBadParameter;
  RequestWriter w(frame_.data(), kVrsModuleInfo);
  w.u16(timeoutMs);
  exchange(w, latency() + timeoutMs);
  return takeModuleInfo(reply(), info);
}

VrsResult EthPath::moduleStatus(VrsModuleStatus* status, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  if (status->Size < VRS_MODULE_STATUS_MIN_SIZE) return kBadParameter;
  RequestWriter w(frame_.data(), kVrsModuleStatus);
  w.u16(timeoutMs);
  exchange(w, latency() + timeoutMs);
  return takeModuleStatus(reply(), status);
}

VrsResult EthPath::readArea(uint16_t command, uint16_t offset, uint8_t* buffer, uint16_t length,
                            uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  // The data comes back in the reply behind its header, so the header's room is taken off the
  // largest frame.
  if (length > MaxFrame_ - kHeaderSize) return kBadParameter;
  RequestWriter w(frame_.data(), command);
  w.u16(offset).u16(length).u16(timeoutMs);
  exchange(w, latency() + timeoutMs);
  return takeData(reply(), buffer, length);
}

VrsResult EthPath::writeArea(uint16_t command, uint16_t offset, const uint8_t* buffer, uint16_t length,
                             uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  // Here the data travels in the request, so the three words ahead of it (offset, length,
  // time-out: six bytes) count against the frame as well.
  if (length > MaxFrame_ - 10) return kBadParameter;
  RequestWriter w(frame_.data(), command);
  w.u16(offset).u16(length).u16(timeoutMs).bytes(buffer, length);
  // The server spends up to the caller's time-out on the area handshake.
  exchange(w, latency() + timeoutMs);
  return statusOnlyResult(reply());
}

VrsResult EthPath::receiveMail(Mail* mail, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), kVrsReceiveMail);
  w.u16(timeoutMs);
  exchange(w, latency() + timeoutMs);
  return takeMail(reply(), mail);
}

VrsResult EthPath::sendMail(const Mail* mail, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  // A DataSize larger than the Data array is cut to the array, so the copy below never reads past
  // the caller's record.
  const uint16_t n = std::min<uint16_t>(mail->Header.DataSize, sizeof mail->Data);
  RequestWriter w(frame_.data(), kVrsSendMail);
  w.u16(timeoutMs);
  const auto* words = reinterpret_cast<const uint8_t*>(&mail->Header);
  // The header goes out as 32 / 2 = 16 separate words, because its fields are in host order here
  // and big-endian on the wire. The memcpy reads each word without relying on alignment.
  for (size_t i = 0; i < kMailHeaderBytes; i += 2) {
    uint16_t v;
    std::memcpy(&v, words + i, sizeof v);
    w.u16(v);
  }
  w.bytes(mail->Data, n);
  exchange(w, latency() + timeoutMs);
  return statusOnlyResult(reply());
}

// Serves the area request, the area release and the reset, which differ only in the command code
// and in what the byte means. The time-out stands before the byte in the request.
VrsResult EthPath::byteRequest(uint16_t command, uint8_t value, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), command);
  w.u16(timeoutMs).u8(value);
  exchange(w, latency() + timeoutMs);
  return statusOnlyResult(reply());
}

VrsResult EthPath::setDpramSize(uint16_t size) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), kVrsSetDpramSize);
  w.u16(size);
  // This request carries no time-out of its own, so the wait is the latency alone.
  exchange(w, latency());
  return statusOnlyResult(reply());
}

}  // namespace zym::ethpath
