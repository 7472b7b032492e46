// Module access requests carried whole to the remote server, one exchange
// each, instead of the many register accesses a module library would need.
#include <algorithm>
#include <cstring>

#include "eth_path.h"

namespace zym::ethpath {

namespace {
constexpr uint16_t kMailHeaderBytes = 32;
constexpr uint16_t kMailDataMax = 256;

void store16(uint8_t* record, size_t offset, const uint8_t* payload) {
  uint16_t v = getBe16(payload + offset);
  std::memcpy(record + offset, &v, sizeof v);
}
}  // namespace

VrsResult EthPath::moduleInfo(VrsModuleInfo* info, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  if (info->Size <= 20) return kBadParameter;
  RequestWriter w(frame_.data(), kVrsModuleInfo);
  w.u16(timeoutMs);
  exchange(w, latency() + timeoutMs);
  const uint16_t len = replyLength();
  if (len == kHeaderSize) return missingDataResult();
  if (len < kHeaderSize + 2) return PR_FAILED;
  const uint16_t c = getBe16(replyPayload());
  if (c <= 20 || c != len - kHeaderSize) return PR_FAILED;
  auto* record = reinterpret_cast<uint8_t*>(info);
  for (size_t offset : {2, 4, 6, 12, 14, 16, 18}) store16(record, offset, replyPayload());
  uint32_t long6 = getBe32(replyPayload() + 8);
  std::memcpy(record + 8, &long6, sizeof long6);
  record[20] = replyPayload()[20];
  info->Size = sizeof(VrsModuleInfo);
  return replyStatus();
}

VrsResult EthPath::moduleStatus(VrsModuleStatus* status, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  if (status->Size < VRS_MODULE_STATUS_MIN_SIZE) return kBadParameter;
  RequestWriter w(frame_.data(), kVrsModuleStatus);
  w.u16(timeoutMs);
  exchange(w, latency() + timeoutMs);
  const uint16_t len = replyLength();
  if (len == kHeaderSize) return missingDataResult();
  if (len < kHeaderSize + 2) return PR_FAILED;
  const uint16_t c = getBe16(replyPayload());
  if (c < VRS_MODULE_STATUS_MIN_SIZE || c != len - kHeaderSize) return PR_FAILED;
  auto* record = reinterpret_cast<uint8_t*>(status);
  store16(record, 2, replyPayload());
  std::memcpy(record + 4, replyPayload() + 4, 6);
  store16(record, 10, replyPayload());
  record[12] = replyPayload()[12];
  return replyStatus();
}

VrsResult EthPath::readArea(uint16_t command, uint16_t offset, uint8_t* buffer, uint16_t length,
                            uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  if (length > MaxFrame_ - kHeaderSize) return kBadParameter;
  RequestWriter w(frame_.data(), command);
  w.u16(offset).u16(length).u16(timeoutMs);
  exchange(w, latency() + timeoutMs);
  if (replyLength() == kHeaderSize + length) {
    std::memcpy(buffer, replyPayload(), length);
    return replyStatus();
  }
  return missingDataResult();
}

VrsResult EthPath::writeArea(uint16_t command, uint16_t offset, const uint8_t* buffer, uint16_t length,
                             uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  if (length > MaxFrame_ - 10) return kBadParameter;
  RequestWriter w(frame_.data(), command);
  w.u16(offset).u16(length).u16(timeoutMs).bytes(buffer, length);
  // The server spends up to the caller's time-out on the area handshake.
  exchange(w, latency() + timeoutMs);
  return statusOnlyResult();
}

VrsResult EthPath::receiveMail(Mail* mail, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), kVrsReceiveMail);
  w.u16(timeoutMs);
  exchange(w, latency() + timeoutMs);
  const uint16_t len = replyLength();
  if (len == kHeaderSize) return missingDataResult();
  if (len < kHeaderSize + kMailHeaderBytes) return PR_FAILED;
  const uint8_t* header = replyPayload();
  const uint16_t dataSize = getBe16(header + 6);
  if (uint32_t{len} != uint32_t{dataSize} + kHeaderSize + kMailHeaderBytes) return PR_FAILED;
  auto* words = reinterpret_cast<uint8_t*>(&mail->Header);
  for (size_t i = 0; i < kMailHeaderBytes; i += 2) store16(words, i, header);
  std::memcpy(mail->Data, header + kMailHeaderBytes, std::min(dataSize, kMailDataMax));
  return replyStatus();
}

VrsResult EthPath::sendMail(const Mail* mail, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  const uint16_t n = std::min(mail->Header.DataSize, kMailDataMax);
  RequestWriter w(frame_.data(), kVrsSendMail);
  w.u16(timeoutMs);
  const auto* words = reinterpret_cast<const uint8_t*>(&mail->Header);
  for (size_t i = 0; i < kMailHeaderBytes; i += 2) {
    uint16_t v;
    std::memcpy(&v, words + i, sizeof v);
    w.u16(v);
  }
  w.bytes(mail->Data, n);
  exchange(w, latency() + timeoutMs);
  return statusOnlyResult();
}

VrsResult EthPath::byteRequest(uint16_t command, uint8_t value, uint16_t timeoutMs) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), command);
  w.u16(timeoutMs).u8(value);
  exchange(w, latency() + timeoutMs);
  return statusOnlyResult();
}

VrsResult EthPath::setDpramSize(uint16_t size) {
  if (!ChannelOpen) return PR_NOT_OPEN;
  RequestWriter w(frame_.data(), kVrsSetDpramSize);
  w.u16(size);
  exchange(w, latency());
  return statusOnlyResult();
}

}  // namespace zym::ethpath
