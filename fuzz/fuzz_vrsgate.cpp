// What the gateway library takes from the serial line: the slot-selection
// reply, then the replies to every kind of request, on a fake clock so the
// waits cost nothing. Caller buffers are blocks of exactly their size, so a
// write past one shows.
//
// The input is a list of chunks, each a big-endian length (low 10 bits) and
// that many bytes: every request the library writes puts the next chunk on
// the line, so a chunk may hold a reply, a piece of one, two replies, noise,
// or bytes that are still waiting when the next request goes out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gateway_core.h"
#include "gateway_link.h"
#include "platform/clock.h"

namespace {

using namespace zym;
using namespace zym::vrsgate;

struct Line {
  const uint8_t* data = nullptr;
  size_t size = 0, next = 0;    // input, and where its next chunk starts
  std::vector<uint8_t> waiting; // on the line, not yet read
} g_line;

void releaseChunk() {
  if (g_line.size - g_line.next < 2) {
    g_line.next = g_line.size;
    return;
  }
  const size_t length = (size_t{g_line.data[g_line.next]} << 8 | g_line.data[g_line.next + 1]) & 0x3FF;
  g_line.next += 2;
  const size_t n = std::min(length, g_line.size - g_line.next);
  g_line.waiting.insert(g_line.waiting.end(), g_line.data + g_line.next, g_line.data + g_line.next + n);
  g_line.next += n;
}

TpResult ZYM_CALL serialWrite(TpPath*, const uint8_t*, uint16_t*, uint16_t) {
  releaseChunk();
  return 0;
}
TpResult ZYM_CALL serialRead(TpPath*, uint8_t* buffer, uint16_t* count, uint16_t) {
  const size_t n = std::min<size_t>(*count, g_line.waiting.size());
  std::copy_n(g_line.waiting.begin(), n, buffer);
  g_line.waiting.erase(g_line.waiting.begin(), g_line.waiting.begin() + static_cast<long>(n));
  *count = static_cast<uint16_t>(n);
  return 0;
}
TpResult ZYM_CALL inAmount(TpPath*, uint16_t* amount) {
  *amount = static_cast<uint16_t>(std::min<size_t>(g_line.waiting.size(), 0xFFFF));
  return 0;
}

// Nothing reaches the line but at a write, so when the library sleeps, what
// it waits for cannot come before its deadline: the clock jumps past the
// longest wait (255 quarter seconds and the line times) instead of stepping
// through it a millisecond at a time.
class JumpingClock : public Clock {
 public:
  uint64_t nowMs() override { return now_; }
  void sleepMs(uint32_t ms) override { now_ += std::max<uint64_t>(ms, kJumpMs); }

 private:
  static constexpr uint64_t kJumpMs = 100000;
  uint64_t now_ = 1000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RouterApi api;
  api.SerialWrite = serialWrite;
  api.SerialRead = serialRead;
  api.SerialGetInAmount = inAmount;
  JumpingClock clock;
  GatewayHandle h{};
  h.Base.PathType = PATH_TYPE_SERIAL;
  h.GatewayTimeout = 1;
  h.ProviderKnown = 1;

  g_line = Line{data, size, 0, {}};
  GatewayLink(api, h, clock).selectSlot();
  h.GatewayTimeout = 1;
  h.GatewayLinkOpen = 1;

  Gateway g(api, h, clock);
  auto info = std::make_unique<VrsModuleInfo>();
  info->Size = sizeof *info;
  auto status = std::make_unique<VrsModuleStatus>();
  status->Size = sizeof *status;
  auto mail = std::make_unique<Mail>();
  std::vector<uint8_t> area(590);
  PscBlock block{};
  while (g_line.next < g_line.size) {
    const size_t before = g_line.next;
    g.moduleInfo(info.get(), 100);
    g.moduleStatus(status.get(), 100);
    g.receiveMail(mail.get(), 100);
    g.readArea(dpram::Area::In, 0, area.data(), static_cast<uint16_t>(area.size()), 100);
    g.parallelVerifyRead(0, area.data(), 450, 3);
    block.Code = PSC_RESET_LINE;
    block.Length = 1;
    block.Data[0] = 1;
    g.providerCommand(&block);
    if (g_line.next == before) break;
  }
  // The handle lives on this stack frame: its owed answers must not carry
  // over to the next input, which may get the same address.
  forgetLink(h);
  return 0;
}
