// What the gateway library takes from the serial line: the input as the
// slot-selection reply, then as the stream of gateway replies to every kind
// of request, on a fake clock so the waits cost nothing. Caller buffers are
// blocks of exactly their size, so a write past one shows.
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
  size_t size = 0, pos = 0;
} g_line;

TpResult ZYM_CALL serialWrite(TpPath*, const uint8_t*, uint16_t*, uint16_t) { return 0; }
TpResult ZYM_CALL serialRead(TpPath*, uint8_t* buffer, uint16_t* count, uint16_t) {
  const size_t n = std::min<size_t>(*count, g_line.size - g_line.pos);
  std::copy_n(g_line.data + g_line.pos, n, buffer);
  g_line.pos += n;
  *count = static_cast<uint16_t>(n);
  return 0;
}
TpResult ZYM_CALL inAmount(TpPath*, uint16_t* amount) {
  *amount = static_cast<uint16_t>(std::min<size_t>(g_line.size - g_line.pos, 0xFFFF));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RouterApi api;
  api.SerialWrite = serialWrite;
  api.SerialRead = serialRead;
  api.SerialGetInAmount = inAmount;
  FakeClock clock;
  GatewayHandle h{};
  h.Base.PathType = PATH_TYPE_SERIAL;
  h.GatewayTimeout = 1;
  h.ProviderKnown = 1;

  g_line = Line{data, size, 0};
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
  for (size_t start : {size_t{0}, size_t{9}}) {
    g_line = Line{data, size, std::min(start, size)};
    g.moduleInfo(info.get(), 100);
    g.moduleStatus(status.get(), 100);
    g.receiveMail(mail.get(), 100);
    g.readArea(dpram::Area::In, 0, area.data(), static_cast<uint16_t>(area.size()), 100);
    g.parallelVerifyRead(0, area.data(), 450, 3);
    block.Code = PSC_RESET_LINE;
    block.Length = 1;
    block.Data[0] = 1;
    g.providerCommand(&block);
  }
  return 0;
}
