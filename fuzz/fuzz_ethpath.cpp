// What the Ethernet provider takes from the network: the whole input as one
// discovery answer, then the same bytes as a stream of reply frames, each
// checked and taken by every kind of request. Every frame and caller buffer
// lives in a block of exactly its size, so a read or write past it shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "discovery.h"
#include "reply_frame.h"

namespace {

using namespace zym::ethpath;

void takeEveryWay(Reply r) {
  const uint16_t payload = static_cast<uint16_t>(r.length() - kHeaderSize);
  // Read counts that match the frame, and ones that do not (payload - 2 wraps
  // to a count far past a short frame).
  for (uint16_t count : {uint16_t{0}, uint16_t{1}, payload, static_cast<uint16_t>(payload - 2)}) {
    std::vector<uint8_t> buffer(count);
    (void)takeData(r, buffer.data(), count);
    uint16_t got = 0;
    (void)takeSerialRead(r, count, buffer.data(), &got);
    if (got > count) std::abort();
    uint16_t accepted = 0;
    bool statusOnly = false;
    (void)takeSerialWrite(r, count, &accepted, &statusOnly);
    if (accepted > count) std::abort();
  }
  uint16_t value = 0;
  (void)statusOnlyResult(r);
  (void)missingDataResult(r);
  (void)takeMaxFrame(r, &value);
  (void)takeAmount(r, &value);
  auto block = std::make_unique<PscBlock>();
  (void)takeProviderAnswer(r, block.get());
  auto info = std::make_unique<VrsModuleInfo>();
  info->Size = sizeof(VrsModuleInfo);
  (void)takeModuleInfo(r, info.get());
  auto status = std::make_unique<VrsModuleStatus>();
  status->Size = sizeof(VrsModuleStatus);
  (void)takeModuleStatus(r, status.get());
  auto mail = std::make_unique<Mail>();
  (void)takeMail(r, mail.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = parseDiscoveryReply({data, size});
  if (answer && (answer->hostName.size() > size || answer->name.empty() || answer->name.size() > size))
    std::abort();

  // Frames follow one another on the link: each consumes exactly its length.
  size_t at = 0;
  while (size - at >= kHeaderSize) {
    auto body = replyBodySize(std::span<const uint8_t, kHeaderSize>(data + at, kHeaderSize));
    if (!body || size - at - kHeaderSize < *body) break;
    const size_t length = kHeaderSize + *body;
    std::vector<uint8_t> frame(data + at, data + at + length);
    takeEveryWay(Reply(frame));
    at += length;
  }
  return 0;
}
