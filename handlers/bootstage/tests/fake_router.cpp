/*
 * Plays the router from one global control block, which a test fills through the exported accessor
 * and reads back afterwards. Serial writes record what they are given and release further scripted
 * answers, which the input count and the reads then work on. The open and close calls return fixed
 * codes and touch no state.
 */
#include "fake_router.h"

#include <algorithm>

#include "zym/router.h"

namespace {
FakeRouterControl g_control;
}

#define ROUTER_API extern "C" ZYM_EXPORT TpResult ZYM_CALL

extern "C" ZYM_EXPORT FakeRouterControl* FakeRouter() { return &g_control; }

ROUTER_API TP_SelectPath(int32_t*, uint32_t, TpPath**) { return 11; }
ROUTER_API TP_UserSelectPath(int32_t*, uint32_t*, TpPath**) { return 5; }
ROUTER_API TP_DestroyPath(TpPath*) { return 0; }
ROUTER_API TP_PathName(TpPath*, const char**) { return 0; }
ROUTER_API TP_ProviderSpecificCommand(TpPath*, PscBlock*) { return 1; }
ROUTER_API TP_ParallelOpen(TpPath*, uint16_t) { return 0; }
ROUTER_API TP_ParallelClose(TpPath*) { return 0; }
ROUTER_API TP_ParallelRead(TpPath*, uint16_t, uint8_t*, uint16_t) { return 0; }
ROUTER_API TP_ParallelWrite(TpPath*, uint16_t, const uint8_t*, uint16_t) { return 0; }
ROUTER_API TP_ParallelVerifyRead(TpPath*, uint16_t, uint8_t*, uint16_t, uint16_t) { return 0; }
ROUTER_API TP_ParallelVerifyWrite(TpPath*, uint16_t, const uint8_t*, uint16_t, uint16_t) { return 0; }
ROUTER_API TP_SerialOpen(TpPath*, uint32_t, uint8_t, uint8_t, uint8_t) { return 0; }
ROUTER_API TP_SerialClose(TpPath*) { return 0; }
namespace {
// Writes raise visible even when the script has run out, so the count is capped at the answers
// left.
size_t visibleAnswers() { return std::min(g_control.visible, g_control.answers.size()); }
}  // namespace

ROUTER_API TP_SerialGetInAmount(TpPath*, uint16_t* amount) {
  if (g_control.inAmountFails) return 2;
  *amount = static_cast<uint16_t>(visibleAnswers());
  return 0;
}

ROUTER_API TP_SerialWrite(TpPath*, const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  g_control.writeTimeouts.push_back(timeoutMs);
  if (g_control.write == FakeRouterControl::WriteFails) {
    *count = 0;
    return 2;
  }
  // Still returns 0: only the count, one below the request, shows the shortfall.
  if (g_control.write == FakeRouterControl::WriteShort && *count > 0) --*count;
  g_control.written.emplace_back(buffer, buffer + *count);
  // With answers AA 00 15, visible 1 and perWrite 2, a read takes AA, then one write lets out both
  // 00 and 15.
  g_control.visible += g_control.perWrite;
  return 0;
}

ROUTER_API TP_SerialGetOutAmount(TpPath*, uint16_t* amount) {
  ++g_control.outAmountCalls;
  if (g_control.out == FakeRouterControl::OutFails) return 2;
  *amount = g_control.out == FakeRouterControl::NeverDrains ? 17 : 0;
  return 0;
}

ROUTER_API TP_SerialRead(TpPath*, uint8_t* buffer, uint16_t* count, uint16_t) {
  if (g_control.readFails) {
    *count = 0;
    return 2;
  }
  // Having nothing to serve is a success with count 0, returned at once whatever the time-out.
  if (visibleAnswers() == 0 || *count == 0) {
    *count = 0;
    return 0;
  }
  buffer[0] = g_control.answers.front();
  g_control.answers.erase(g_control.answers.begin());
  // Cannot wrap: the check above has ruled out 0.
  --g_control.visible;
  *count = 1;
  return 0;
}
