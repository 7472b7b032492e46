// A reply frame of the remote path server as it arrived, and what the path
// object takes from it. The bytes come from the peer, so every check here
// reads nothing past the frame's own length, and nothing lands in a caller's
// record or buffer beyond the room the call gave.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "eth_frame.h"
#include "zym/provider.h"
#include "zym/vrs.h"

namespace zym::ethpath {

// A mail header travels as sixteen big-endian words.
inline constexpr uint16_t kMailHeaderBytes = 32;

// The number of bytes that still follow a received header; nullopt when the
// length word claims less than the header itself (a protocol error).
std::optional<uint16_t> replyBodySize(std::span<const uint8_t, kHeaderSize> header);

// A whole frame: header plus exactly the bytes its length word names.
class Reply {
 public:
  explicit Reply(std::span<const uint8_t> frame) : frame_(frame) {}
  uint16_t length() const { return static_cast<uint16_t>(frame_.size()); }
  uint16_t status() const { return getBe16(frame_.data() + 2); }
  const uint8_t* payload() const { return frame_.data() + kHeaderSize; }
  bool statusOnly() const { return frame_.size() == kHeaderSize; }

 private:
  std::span<const uint8_t> frame_;
};

// A reply that should carry a status only.
ProviderResult statusOnlyResult(Reply r);
// A reply that should carry data but came as a bare status: a bare success
// would leave the caller's buffer unfilled.
ProviderResult missingDataResult(Reply r);
// Exactly count data bytes (parallel and area reads).
ProviderResult takeData(Reply r, uint8_t* buffer, uint16_t count);
// The keep-alive time answer: the server's largest frame.
ProviderResult takeMaxFrame(Reply r, uint16_t* maxFrame);
// A serial read: a count, then that many bytes, never more than asked.
ProviderResult takeSerialRead(Reply r, uint16_t ask, uint8_t* buffer, uint16_t* got);
// A serial write: a bare status (all or nothing) or the count accepted.
ProviderResult takeSerialWrite(Reply r, uint16_t count, uint16_t* accepted, bool* statusOnly);
// The bytes waiting in or out of a serial line.
ProviderResult takeAmount(Reply r, uint16_t* amount);
// A provider-specific command's answer, or a bare status.
ProviderResult takeProviderAnswer(Reply r, PscBlock* block);
VrsResult takeModuleInfo(Reply r, VrsModuleInfo* info);
VrsResult takeModuleStatus(Reply r, VrsModuleStatus* status);
VrsResult takeMail(Reply r, Mail* mail);

}  // namespace zym::ethpath
