// A router for the package route's serial tests, built with the router's
// soname so that a binder finds it once the test has loaded it. One serial
// path whose boot code answers the module-id request with a reply the test
// sets; FakeRouter_Counts tells what the plug-in did with the path.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zym/router.h"

namespace {

struct Fake {
  TpResult selectResult = 0;
  TpResult openResult = 0;
  std::vector<uint8_t> reply;
  int drainBytes = 0;
  bool armed = false;
  int selects = 0, opens = 0, closes = 0, destroys = 0, requests = 0, drained = 0;
} fake;

}  // namespace

// The path record the router hands out; only its address matters here.
struct TpPath {
  int id;
};
static TpPath thePath{7};

#define API extern "C" ZYM_EXPORT TpResult ZYM_CALL

API TP_SelectPath(int32_t*, uint32_t, TpPath**) { return 11; }
API TP_UserSelectPath(int32_t* typeMask, uint32_t* pathId, TpPath** path) {
  ++fake.selects;
  *path = nullptr;
  if (!typeMask || *typeMask != 1) return 4;
  if (fake.selectResult != 0) return fake.selectResult;
  *pathId = 3;
  *path = &thePath;
  return 0;
}
API TP_DestroyPath(TpPath*) {
  ++fake.destroys;
  return 0;
}
API TP_PathName(TpPath*, const char** name) {
  *name = "Fake serial path";
  return 0;
}
API TP_ProviderSpecificCommand(TpPath*, PscBlock*) { return 1; }
API TP_ParallelOpen(TpPath*, uint16_t) { return 1; }
API TP_ParallelClose(TpPath*) { return 1; }
API TP_ParallelRead(TpPath*, uint16_t, uint8_t*, uint16_t) { return 1; }
API TP_ParallelWrite(TpPath*, uint16_t, const uint8_t*, uint16_t) { return 1; }
API TP_ParallelVerifyRead(TpPath*, uint16_t, uint8_t*, uint16_t, uint16_t) { return 1; }
API TP_ParallelVerifyWrite(TpPath*, uint16_t, const uint8_t*, uint16_t, uint16_t) { return 1; }
API TP_SerialOpen(TpPath*, uint32_t baud, uint8_t dataBits, uint8_t, uint8_t) {
  ++fake.opens;
  return baud == 57600 && dataBits == 8 ? fake.openResult : 4;
}
API TP_SerialClose(TpPath*) {
  ++fake.closes;
  return 0;
}
API TP_SerialRead(TpPath*, uint8_t* buffer, uint16_t* count, uint16_t) {
  if (fake.armed) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(*count, fake.reply.size()));
    std::memcpy(buffer, fake.reply.data(), n);
    *count = n;
    fake.armed = false;
    return 0;
  }
  if (fake.drainBytes != 0 && *count == 1) {
    if (fake.drainBytes > 0) --fake.drainBytes;  // -1: a line that never falls silent
    ++fake.drained;
    buffer[0] = 0x55;
    return 0;
  }
  *count = 0;
  return 0;
}
API TP_SerialWrite(TpPath*, const uint8_t* buffer, uint16_t* count, uint16_t) {
  if (*count == 1 && buffer[0] == 0x04) {
    ++fake.requests;
    fake.armed = true;
  }
  return 0;
}
API TP_SerialGetInAmount(TpPath*, uint16_t* amount) {
  *amount = 0;
  return 0;
}
API TP_SerialGetOutAmount(TpPath*, uint16_t* amount) {
  *amount = 0;
  return 0;
}

extern "C" ZYM_EXPORT void FakeRouter_Set(TpResult selectResult, TpResult openResult, const uint8_t* reply,
                                          int replyLength, int drainBytes) {
  fake = Fake{};
  fake.selectResult = selectResult;
  fake.openResult = openResult;
  fake.reply.assign(reply, reply + replyLength);
  fake.drainBytes = drainBytes;
}

// selects, opens, closes, destroys, module-id requests, bytes drained
extern "C" ZYM_EXPORT void FakeRouter_Counts(int* counts) {
  const int values[] = {fake.selects, fake.opens, fake.closes, fake.destroys, fake.requests, fake.drained};
  std::memcpy(counts, values, sizeof values);
}
