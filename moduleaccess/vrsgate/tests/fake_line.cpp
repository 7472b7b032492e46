/*
 * Plays the router and the serial line in memory for tests. fakeRouter hands out a table of
 * functions that all work on the single g_line, whatever path they are given. serialWrite records
 * each frame and puts the answer on the line at once, while bytes queued with deliverAt wait until
 * the test's clock reaches their time and arrive() moves them over. Since the line outlives a
 * test, resetLine has to run before the next one to drop its bytes, hooks and counters.
 */
#include "fake_line.h"

#include <algorithm>

#include "support/crc.h"

namespace zym::testing {
namespace {

FakeLine g_line;
TpPath* thePath() { return reinterpret_cast<TpPath*>(&g_line); }

// Moves what is due by now onto the line.
void arrive() {
  // The queue is in time order, so the first entry not yet due ends the loop. Without a clock
  // nothing queued arrives.
  while (!g_line.due.empty() && g_line.clock && g_line.due.front().atMs <= g_line.clock->nowMs()) {
    g_line.in.insert(g_line.in.end(), g_line.due.front().bytes.begin(), g_line.due.front().bytes.end());
    g_line.due.pop_front();
  }
}

TpResult ZYM_CALL selectPath(int32_t* type, uint32_t, TpPath** path) {
  *type = g_line.pathType;
  *path = thePath();
  return 0;
}
TpResult ZYM_CALL userSelectPath(int32_t* mask, uint32_t* id, TpPath** path) {
  *mask = g_line.pathType;
  *id = g_line.userPathId;
  *path = thePath();
  return 0;
}
TpResult ZYM_CALL destroyPath(TpPath*) {
  ++g_line.destroyed;
  return 0;
}
TpResult ZYM_CALL pathName(TpPath*, const char** name) {
  *name = "Fake line";
  return 0;
}
TpResult ZYM_CALL providerHandle(TpPath*, void** module, void** providerPath) {
  *module = nullptr;
  *providerPath = nullptr;
  return 0;
}
// Refuses each command in the block and by a nonzero result, and leaves the block's length alone.
TpResult ZYM_CALL psc(TpPath*, PscBlock* block) {
  block->Code = PSC_ANSWER_NOT_SUPPORTED;
  return 1;
}
TpResult ZYM_CALL parallelOpen(TpPath*, uint16_t) { return 0; }
TpResult ZYM_CALL parallelClose(TpPath*) {
  ++g_line.parallelCloses;
  return 0;
}
// The parallel accesses fail, so a memory access that succeeds in a test must have gone over the
// serial line.
TpResult ZYM_CALL parallelRead(TpPath*, uint16_t, uint8_t*, uint16_t) { return PR_NO_HARDWARE; }
TpResult ZYM_CALL parallelWrite(TpPath*, uint16_t, const uint8_t*, uint16_t) { return PR_NO_HARDWARE; }
TpResult ZYM_CALL parallelVerifyRead(TpPath*, uint16_t, uint8_t*, uint16_t, uint16_t) { return PR_NO_HARDWARE; }
TpResult ZYM_CALL parallelVerifyWrite(TpPath*, uint16_t, const uint8_t*, uint16_t, uint16_t) {
  return PR_NO_HARDWARE;
}
TpResult ZYM_CALL serialOpen(TpPath*, uint32_t, uint8_t, uint8_t, uint8_t) {
  g_line.serialOpen = true;
  return 0;
}
TpResult ZYM_CALL serialClose(TpPath*) {
  ++g_line.serialCloses;
  g_line.serialOpen = false;
  return 0;
}
TpResult ZYM_CALL serialWrite(TpPath*, const uint8_t* buffer, uint16_t* count, uint16_t) {
  std::span<const uint8_t> bytes(buffer, *count);
  g_line.written.emplace_back(bytes.begin(), bytes.end());
  // respond takes precedence over the simulated gateway. With neither set the frame is only
  // recorded, which plays a gateway that stays silent. *count is left as it was, so the whole
  // frame counts as written.
  if (g_line.respond) {
    auto answer = g_line.respond(bytes);
    g_line.in.insert(g_line.in.end(), answer.begin(), answer.end());
  } else if (g_line.gateway) {
    for (auto& block : g_line.gateway->receive(bytes)) g_line.in.insert(g_line.in.end(), block.begin(), block.end());
  }
  return 0;
}
TpResult ZYM_CALL serialRead(TpPath*, uint8_t* buffer, uint16_t* count, uint16_t) {
  arrive();
  // Asked for 10 bytes with 4 waiting, it gives 4 and sets *count to 4; an empty line gives 0 and
  // still succeeds.
  const size_t n = std::min<size_t>(*count, g_line.in.size());
  std::copy_n(g_line.in.begin(), n, buffer);
  g_line.in.erase(g_line.in.begin(), g_line.in.begin() + static_cast<long>(n));
  *count = static_cast<uint16_t>(n);
  return 0;
}
TpResult ZYM_CALL inAmount(TpPath*, uint16_t* amount) {
  // Due bytes are moved first, so that polling the amount alone is enough to see a late reply come
  // in.
  arrive();
  *amount = static_cast<uint16_t>(g_line.in.size());
  return 0;
}
TpResult ZYM_CALL outAmount(TpPath*, uint16_t* amount) {
  *amount = 0;
  return 0;
}

}  // namespace

FakeLine& line() { return g_line; }
void resetLine() { g_line = FakeLine{}; }

void deliverAt(uint64_t atMs, std::vector<uint8_t> bytes) {
  // Keeps the queue in time order, as on a real line: with an entry due at 100, one asked for at
  // 50 is moved to 100 and arrives behind it.
  if (!g_line.due.empty()) atMs = std::max(atMs, g_line.due.back().atMs);
  g_line.due.push_back({atMs, std::move(bytes)});
}

RouterApi fakeRouter(bool withProviderReport) {
  RouterApi api;
  api.DestroyPath = destroyPath;
  api.ParallelClose = parallelClose;
  api.ParallelOpen = parallelOpen;
  api.ParallelRead = parallelRead;
  api.ParallelVerifyRead = parallelVerifyRead;
  api.ParallelVerifyWrite = parallelVerifyWrite;
  api.ParallelWrite = parallelWrite;
  api.PathName = pathName;
  api.ProviderSpecificCommand = psc;
  api.SelectPath = selectPath;
  api.SerialClose = serialClose;
  api.SerialGetInAmount = inAmount;
  api.SerialGetOutAmount = outAmount;
  api.SerialOpen = serialOpen;
  api.SerialRead = serialRead;
  api.SerialWrite = serialWrite;
  api.UserSelectPath = userSelectPath;
  // A null entry plays a router that lacks this function.
  api.GetProviderHandleAndPath = withProviderReport ? providerHandle : nullptr;
  return api;
}

std::vector<uint8_t> replyFrame(const std::vector<uint8_t>& request, uint16_t status,
                                const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> r;
  r.reserve(payload.size() + 10);
  // Needs a request of at least 6 bytes, as bytes 2 to 5 are copied from it. The first two are
  // filled in below.
  r.assign({0, 0, request[2], request[3], request[4], request[5], static_cast<uint8_t>(status >> 8),
            static_cast<uint8_t>(status)});
  for (uint8_t b : payload) r.push_back(b);
  const size_t total = r.size() + 2;
  // The length counts the CRC too: 3 payload bytes give 8 + 3 + 2 = 13, so 00 0D. It must be in
  // place before the CRC is computed, which covers it.
  r[0] = static_cast<uint8_t>(total >> 8);
  r[1] = static_cast<uint8_t>(total);
  const uint16_t crc = CRC().Calculate(r.data(), r.size());
  r.push_back(static_cast<uint8_t>(crc >> 8));
  r.push_back(static_cast<uint8_t>(crc));
  return r;
}

}  // namespace zym::testing
