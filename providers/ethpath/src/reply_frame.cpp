/*
 * Turns a received reply into a result code and, where the command has an answer, into values in
 * the caller's record or buffer. The header's length word first tells how many bytes are still to
 * be read; the whole frame then goes to the function that matches the command sent. Each one
 * checks the frame's size against the sizes it names inside before it copies, and converts
 * big-endian numbers to host order. No state is kept between calls. A size that doesn't fit gives
 * PR_FAILED, otherwise the server's own status is handed on.
 */
#include "reply_frame.h"

#include <algorithm>
#include <cstring>

namespace zym::ethpath {

namespace {
constexpr uint16_t kMailDataMax = 256;

// Numbers arrive big-endian and land in the caller's record in host order.
void store16(uint8_t* record, size_t offset, const uint8_t* payload) {
  // The bytes 01 2C become 300. The memcpy lets the offset fall anywhere in the record, aligned or
  // not.
  uint16_t v = getBe16(payload + offset);
  std::memcpy(record + offset, &v, sizeof v);
}
}  // namespace

std::optional<uint16_t> replyBodySize(std::span<const uint8_t, kHeaderSize> header) {
  const uint16_t length = getBe16(header.data());
  // The length word counts the header itself. Without this check the subtraction below would wrap
  // to a huge body size; a length equal to the header gives 0, a bare status.
  if (length < kHeaderSize) return std::nullopt;
  return static_cast<uint16_t>(length - kHeaderSize);
}

ProviderResult statusOnlyResult(Reply r) { return r.statusOnly() ? ProviderResult{r.status()} : ProviderResult{PR_FAILED}; }

ProviderResult missingDataResult(Reply r) {
  if (!r.statusOnly()) return PR_FAILED;
  return r.status() == 0 ? ProviderResult{PR_FAILED} : ProviderResult{r.status()};
}

ProviderResult takeData(Reply r, uint8_t* buffer, uint16_t count) {
  // With a count of 0 a bare status is exactly the expected length, so it passes here and its
  // status is returned as it is.
  if (r.length() != kHeaderSize + count) return missingDataResult(r);
  if (count) std::memcpy(buffer, r.payload(), count);
  return r.status();
}

ProviderResult takeMaxFrame(Reply r, uint16_t* maxFrame) {
  // A bare error is passed on, while a bare success fails the length check below, as it brings no
  // frame size.
  if (r.statusOnly() && r.status()) return r.status();
  if (r.length() != kHeaderSize + 2) return PR_FAILED;
  if (r.status()) return r.status();
  *maxFrame = getBe16(r.payload());
  return PR_OK;
}

ProviderResult takeSerialRead(Reply r, uint16_t ask, uint8_t* buffer, uint16_t* got) {
  *got = 0;
  if (r.statusOnly()) return r.status();
  if (r.length() < kHeaderSize + 2) return PR_FAILED;
  // The count must agree with the frame: m = 5 needs the header, two bytes for the count and
  // exactly five more.
  const uint16_t m = getBe16(r.payload());
  if (r.length() != kHeaderSize + 2 + m) return PR_FAILED;
  // More than asked never lands past the caller's buffer.
  if (m > ask) return PR_FAILED;
  if (m) std::memcpy(buffer, r.payload() + 2, m);
  *got = m;
  return r.status();
}

ProviderResult takeSerialWrite(Reply r, uint16_t count, uint16_t* accepted, bool* statusOnly) {
  *statusOnly = r.statusOnly();
  *accepted = 0;
  if (*statusOnly) {
    // A bare success means the whole request was taken, so the count asked for is reported; a bare
    // error leaves 0.
    if (r.status() == 0) *accepted = count;
    return r.status();
  }
  if (r.length() != kHeaderSize + 2) return PR_FAILED;
  *accepted = std::min(getBe16(r.payload()), count);
  return r.status();
}

ProviderResult takeAmount(Reply r, uint16_t* amount) {
  *amount = 0;
  if (r.statusOnly()) return r.status();
  if (r.length() != kHeaderSize + 2) return PR_FAILED;
  *amount = getBe16(r.payload());
  return r.status();
}

ProviderResult takeProviderAnswer(Reply r, PscBlock* block) {
  // Without a usable answer the block still gets a defined content, an empty answer, so the caller
  // doesn't take its own request for one.
  auto noAnswer = [&](ProviderResult result) {
    block->Code = PSC_ANSWER_REGISTER_READ;
    block->Length = 0;
    return result;
  };
  if (r.statusOnly()) return noAnswer(r.status());
  // The payload is a four-byte code, a length byte and the data. The first test must come first:
  // it makes sure the length byte exists before the second reads it. Three data bytes make a
  // payload of 8.
  if (r.length() < kHeaderSize + 5 || r.length() != kHeaderSize + 5 + r.payload()[4]) return noAnswer(PR_FAILED);
  block->Code = getBe32(r.payload());
  block->Length = r.payload()[4];
  std::memcpy(block->Data, r.payload() + 5, block->Length);
  return r.status();
}

VrsResult takeModuleInfo(Reply r, VrsModuleInfo* info) {
  if (r.statusOnly()) return missingDataResult(r);
  if (r.length() < kHeaderSize + 2) return PR_FAILED;
  const uint16_t c = getBe16(r.payload());
  // The record begins with its own size, which counts that word too and must equal the whole
  // payload; 21 is the least, because byte 20 is read below.
  if (c <= 20 || c != r.length() - kHeaderSize) return PR_FAILED;
  auto* record = reinterpret_cast<uint8_t*>(info);
  // These are the 16-bit fields; bytes 8 to 11 form one 32-bit number and byte 20 stands alone, so
  // those are handled apart.
  for (size_t offset : {2, 4, 6, 12, 14, 16, 18}) store16(record, offset, r.payload());
  uint32_t long6 = getBe32(r.payload() + 8);
  std::memcpy(record + 8, &long6, sizeof long6);
  record[20] = r.payload()[20];
  info->Size = sizeof(VrsModuleInfo);
  return r.status();
}

VrsResult takeModuleStatus(Reply r, VrsModuleStatus* status) {
  if (r.statusOnly()) return missingDataResult(r);
  if (r.length() < kHeaderSize + 2) return PR_FAILED;
  const uint16_t c = getBe16(r.payload());
  if (c < VRS_MODULE_STATUS_MIN_SIZE || c != r.length() - kHeaderSize) return PR_FAILED;
  auto* record = reinterpret_cast<uint8_t*>(status);
  store16(record, 2, r.payload());
  // These six are copied in order as single bytes, with no swap.
  std::memcpy(record + 4, r.payload() + 4, 6);
  store16(record, 10, r.payload());
  record[12] = r.payload()[12];
  return r.status();
}

VrsResult takeMail(Reply r, Mail* mail) {
  if (r.statusOnly()) return missingDataResult(r);
  if (r.length() < kHeaderSize + kMailHeaderBytes) return PR_FAILED;
  const uint8_t* header = r.payload();
  const uint16_t dataSize = getBe16(header + 6);
  if (uint32_t{r.length()} != uint32_t{dataSize} + kHeaderSize + kMailHeaderBytes) return PR_FAILED;
  auto* words = reinterpret_cast<uint8_t*>(&mail->Header);
  for (size_t i = 0; i < kMailHeaderBytes; i += 2) store16(words, i, header);
  // Data beyond the room is dropped: a DataSize of 300 stores 256 bytes, while the header keeps
  // the 300 that was sent.
  std::memcpy(mail->Data, header + kMailHeaderBytes, std::min(dataSize, kMailDataMax));
  return r.status();
}

}  // namespace zym::ethpath
