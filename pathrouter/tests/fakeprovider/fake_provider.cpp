// Fake transport provider; see fake_provider.h for the variants and the
// scripting interface.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zym/provider.h"
#include "zym/vrs.h"

#ifndef FAKE_PARALLEL
// These switches decide which groups of exports are compiled in, and the #ifndef guards let the
// build set them per variant. A build that sets none gets everything but the VRS_ functions.
#define FAKE_PARALLEL 1
#endif
#ifndef FAKE_SERIAL
#define FAKE_SERIAL 1
#endif
#ifndef FAKE_SETCONFIG
#define FAKE_SETCONFIG 1
#endif
#ifndef FAKE_USERCONFIG
#define FAKE_USERCONFIG 1
#endif
#ifndef FAKE_VRS
#define FAKE_VRS 0
#endif

namespace {

// Kept in step with kFakeBlockSize and kFakeMarker of fake_provider.h.
constexpr uint16_t kFakeBlockSize = 8;
constexpr uint16_t kFakeMarker = 0x4B46;

#pragma pack(push, 1)
// Blocks are copied into and out of this struct as raw bytes, so the field layout is the format:
// Size at offset 0, Marker at 2, Value at 4.
struct FakeBlock {
  uint16_t Size;
  uint16_t Marker;
  uint32_t Value;
};
#pragma pack(pop)
static_assert(sizeof(FakeBlock) == kFakeBlockSize);

struct FakePath {
  FakeBlock block{kFakeBlockSize, kFakeMarker, 0};
  // Shared by the serial and the parallel channel, so an open one blocks opening the other as well
  // as UserConfig and SetConfig.
  bool open = false;
};

// The VRS_ functions this variant exports.
const char* const kVrsExports[] = {
#if FAKE_VRS
    "VRS_ModuleInfo", "VRS_ReceiveMail", "VRS_Reset", "VRS_SendMail", "VRS_SetDpramSize",
#endif
    nullptr};

struct State {
  std::mutex mutex;
  std::map<std::string, int32_t> results;
  std::map<std::string, int32_t> counts;
  std::string log;
  int32_t live = 0;
  std::vector<uint8_t> lastSetConfig;
  std::vector<uint8_t> userBlock;
  std::deque<uint8_t> readData;
  std::vector<uint8_t> written;
  uint8_t memory[4096] = {};
  int32_t vrsMode = 0;
  // The 1-based position of the command 5 that fails in mode 2. A value of 0 matches none, since
  // vrsAsked is raised before the comparison.
  int32_t vrsFailAt = 0;
  int32_t vrsAsked = 0;
};
State& state() {
  static State s;
  return s;
}

// Records the call and gives its scripted result (default 0).
int32_t record(const char* name, const std::string& args = {}) {
  // The caller must already hold the mutex: it is not recursive, so locking it here would
  // deadlock.
  State& s = state();
  ++s.counts[name];
  s.log += name;
  if (!args.empty()) s.log += " " + args;
  s.log += "\n";
  auto it = s.results.find(name);
  return it == s.results.end() ? 0 : it->second;
}

// Joins the arguments as decimals with single spaces, so {57600, 8, 0, 0} becomes "57600 8 0 0".
std::string numbers(std::initializer_list<long long> values) {
  std::string text;
  for (long long v : values) {
    if (!text.empty()) text += ' ';
    text += std::to_string(v);
  }
  return text;
}

bool exportsVrs(const std::string& name) {
  for (const char* const* n = kVrsExports; *n; ++n)
    if (name == *n) return true;
  return false;
}

}  // namespace

#define FAKE_API extern "C" ZYM_EXPORT
#define PROVIDER_API extern "C" ZYM_EXPORT ProviderResult ZYM_CALL

// ---- scripting interface ----
FAKE_API void FAKE_Reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The live count is not cleared with the rest: objects that still exist lower it when they are
  // destroyed, and a zeroed count would then go negative.
  s.results.clear();
  s.counts.clear();
  s.log.clear();
  s.lastSetConfig.clear();
  s.userBlock.clear();
  s.readData.clear();
  s.written.clear();
  std::memset(s.memory, 0, sizeof s.memory);
  s.vrsMode = s.vrsFailAt = s.vrsAsked = 0;
}
FAKE_API void FAKE_SetResult(const char* name, int32_t result) {
  std::lock_guard lock(state().mutex);
  state().results[name] = result;
}
FAKE_API int32_t FAKE_CallCount(const char* name) {
  std::lock_guard lock(state().mutex);
  auto it = state().counts.find(name);
  return it == state().counts.end() ? 0 : it->second;
}
FAKE_API uint32_t FAKE_CallLog(char* buf, uint32_t size) {
  std::lock_guard lock(state().mutex);
  const std::string& log = state().log;
  // Copies at most size bytes with no terminating null, yet the full length is returned. With the
  // log "CreatePath\n" and size 4 it copies "Crea" and returns 11, so a first call with a null
  // buffer tells the room needed.
  if (buf && size) std::memcpy(buf, log.data(), std::min<size_t>(size, log.size()));
  return static_cast<uint32_t>(log.size());
}
FAKE_API int32_t FAKE_LivePaths() {
  std::lock_guard lock(state().mutex);
  return state().live;
}
FAKE_API uint32_t FAKE_LastSetConfig(uint8_t* buf, uint32_t size) {
  std::lock_guard lock(state().mutex);
  const auto& b = state().lastSetConfig;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, b.size()));
  if (buf) std::memcpy(buf, b.data(), n);
  return n;
}
FAKE_API void FAKE_SetUserConfigBlock(const uint8_t* bytes, uint32_t n) {
  std::lock_guard lock(state().mutex);
  state().userBlock.assign(bytes, bytes + std::min<uint32_t>(n, 64));
}
FAKE_API void FAKE_PushReadData(const uint8_t* bytes, uint32_t n) {
  std::lock_guard lock(state().mutex);
  state().readData.insert(state().readData.end(), bytes, bytes + n);
}
FAKE_API uint32_t FAKE_TakeWritten(uint8_t* buf, uint32_t size) {
  std::lock_guard lock(state().mutex);
  auto& w = state().written;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, w.size()));
  if (buf) std::memcpy(buf, w.data(), n);
  w.erase(w.begin(), w.begin() + n);
  return n;
}
// Points into the static state itself, so a change made through it shows in the next parallel
// read. It stays valid while the library is loaded.
FAKE_API uint8_t* FAKE_Memory() { return state().memory; }
FAKE_API void FAKE_SetVrsAnswers(int32_t mode, int32_t k) {
  std::lock_guard lock(state().mutex);
  state().vrsMode = mode;
  state().vrsFailAt = k;
  // The count restarts with the new mode, so k = 1 fails the very next command 5 in mode 2.
  state().vrsAsked = 0;
}

// ---- provider exports ----
PROVIDER_API CreatePath(void** path) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("CreatePath");
  if (r != 0) return r;
  *path = new FakePath;
  ++state().live;
  return 0;
}

PROVIDER_API DestroyPath(void* path) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("DestroyPath");
  // The object goes even when a failure is scripted, so the live count still shows whether the
  // caller destroyed what it created.
  delete static_cast<FakePath*>(path);
  --state().live;
  return r;
}

#if FAKE_USERCONFIG
// The caller gets a pointer into the path object, not a copy: it ends with DestroyPath and shows
// later changes to the block. It is set even when the scripted result is a failure.
PROVIDER_API GetConfig(void* path, PathConfigBlock** block) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("GetConfig");
  auto* p = static_cast<FakePath*>(path);
  // UserConfig may have overwritten Size with scripted bytes, for instance 2 from a block {2, 0},
  // so the real length is put back before the block is handed out.
  p->block.Size = kFakeBlockSize;
  *block = reinterpret_cast<PathConfigBlock*>(&p->block);
  return r;
}

PROVIDER_API UserConfig(void* path, int32_t pathType) {
  std::lock_guard lock(state().mutex);
  auto* p = static_cast<FakePath*>(path);
  // A refused call still counts and appears in the log, but its scripted result is dropped in
  // favour of PR_OPEN_FAILED.
  if (p->open) return record("UserConfig", numbers({pathType})), PR_OPEN_FAILED;
  const int32_t r = record("UserConfig", numbers({pathType}));
  const auto& b = state().userBlock;
  // The copy happens whatever result is scripted, so a caller that ignores a cancel gives itself
  // away by storing these bytes. A short block changes just the leading bytes: two bytes replace
  // Size alone.
  std::copy_n(b.data(), std::min(b.size(), sizeof p->block), reinterpret_cast<uint8_t*>(&p->block));
  return r;
}
#endif

#if FAKE_SETCONFIG
PROVIDER_API SetConfig(void* path, const PathConfigBlock* block) {
  std::lock_guard lock(state().mutex);
  uint16_t size = 0;
  std::memcpy(&size, block, 2);
  const auto* bytes = reinterpret_cast<const uint8_t*>(block);
  // Kept before the checks, so that a refused block can be inspected too. The block must hold as
  // many bytes as its Size says; Size 0 still stores the two bytes of Size.
  state().lastSetConfig.assign(bytes, bytes + std::max<uint16_t>(size, 2));
  const int32_t r = record("SetConfig", numbers({size}));
  auto* p = static_cast<FakePath*>(path);
  // The provider rules come before the script: an open channel wins over a wrong size, and both
  // win over a scripted result. Size 2 with a scripted 5 answers PR_CONFIG.
  if (p->open) return PR_OPEN_FAILED;
  if (size != kFakeBlockSize) return PR_CONFIG;
  if (r != 0) return r;
  std::memcpy(&p->block, block, sizeof p->block);
  return 0;
}
#endif

PROVIDER_API ProviderSpecificCommand(void* path, PscBlock* block) {
  std::lock_guard lock(state().mutex);
  (void)path;
  State& s = state();
  if (block->Code == PSC_SERVES_VRS) {
    // The name is delimited by Length, not by a terminator, so it has to be copied before Length
    // is cleared for the answer.
    const std::string name(reinterpret_cast<const char*>(block->Data), block->Length);
    // The scripted result is ignored for command 5; FAKE_SetVrsAnswers governs it instead.
    record("ProviderSpecificCommand", "5 " + name);
    ++s.vrsAsked;
    block->Length = 0;
    if (s.vrsMode == 2 && s.vrsAsked == s.vrsFailAt) {
      block->Code = PSC_ANSWER_NOT_SUPPORTED;
      return PR_FAILED;
    }
    block->Code = (s.vrsMode == 1 || exportsVrs(name)) ? PSC_ANSWER_DONE : PSC_ANSWER_NOT_SUPPORTED;
    return 0;
  }
  std::string args = std::to_string(block->Code);
  for (int i = 0; i < block->Length; ++i) args += " " + std::to_string(block->Data[i]);
  const int32_t r = record("ProviderSpecificCommand", args);
  // For these codes a scripted result is returned together with PSC_ANSWER_DONE. Codes that fall
  // through to the end fail whatever is scripted.
  if (block->Code >= PSC_RESET_LINE && block->Code <= PSC_APPLICATION_LED) {
    block->Code = PSC_ANSWER_DONE;
    block->Length = 0;
    return r;
  }
  block->Code = PSC_ANSWER_NOT_SUPPORTED;
  block->Length = 0;
  return PR_FAILED;
}

#if FAKE_PARALLEL
PROVIDER_API ParallelOpen(void* path, uint16_t size) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("ParallelOpen", numbers({size}));
  auto* p = static_cast<FakePath*>(path);
  if (p->open) return PR_OPEN_FAILED;
  if (r == 0) p->open = true;
  return r;
}
PROVIDER_API ParallelClose(void* path) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("ParallelClose");
  static_cast<FakePath*>(path)->open = false;
  return r;
}
PROVIDER_API ParallelRead(void*, uint16_t address, uint8_t* buffer, uint16_t length) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("ParallelRead", numbers({address, length}));
  // The sum is computed as int, so large uint16_t values do not wrap past the check: 4000 + 96
  // still fits, 4000 + 97 copies nothing.
  if (r == 0 && address + length <= 4096) std::memcpy(buffer, state().memory + address, length);
  return r;
}
PROVIDER_API ParallelWrite(void*, uint16_t address, const uint8_t* buffer, uint16_t length) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("ParallelWrite", numbers({address, length}));
  if (r == 0 && address + length <= 4096) std::memcpy(state().memory + address, buffer, length);
  return r;
}
PROVIDER_API ParallelVerifyRead(void*, uint16_t address, uint8_t* buffer, uint16_t length, uint16_t tries) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("ParallelVerifyRead", numbers({address, length, tries}));
  if (r == 0 && address + length <= 4096) std::memcpy(buffer, state().memory + address, length);
  return r;
}
PROVIDER_API ParallelVerifyWrite(void*, uint16_t address, const uint8_t* buffer, uint16_t length,
                                 uint16_t tries) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("ParallelVerifyWrite", numbers({address, length, tries}));
  if (r == 0 && address + length <= 4096) std::memcpy(state().memory + address, buffer, length);
  return r;
}
#endif

#if FAKE_SERIAL
PROVIDER_API SerialOpen(void* path, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("SerialOpen", numbers({baud, dataBits, parity, stopBits}));
  auto* p = static_cast<FakePath*>(path);
  if (p->open) return PR_OPEN_FAILED;
  if (r == 0) p->open = true;
  return r;
}
PROVIDER_API SerialClose(void* path) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("SerialClose");
  static_cast<FakePath*>(path)->open = false;
  return r;
}
PROVIDER_API SerialRead(void*, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("SerialRead", numbers({*count, timeoutMs}));
  auto& q = state().readData;
  // Gives what is queued without waiting for timeoutMs: asked for 10 with 3 queued, it hands out 3
  // and sets *count to 3. The bytes leave the queue even when a failure is scripted.
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(*count, q.size()));
  std::copy_n(q.begin(), n, buffer);
  q.erase(q.begin(), q.begin() + n);
  *count = n;
  return r;
}
PROVIDER_API SerialWrite(void*, const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("SerialWrite", numbers({*count, timeoutMs}));
  state().written.insert(state().written.end(), buffer, buffer + *count);
  return r;
}
PROVIDER_API SerialGetInAmount(void*, uint16_t* amount) {
  std::lock_guard lock(state().mutex);
  // The amount is capped, not wrapped: 70000 queued bytes give 65535, where a plain cast would
  // give 4464.
  const int32_t r = record("SerialGetInAmount");
  *amount = static_cast<uint16_t>(std::min<size_t>(state().readData.size(), 0xFFFF));
  return r;
}
PROVIDER_API SerialGetOutAmount(void*, uint16_t* amount) {
  std::lock_guard lock(state().mutex);
  const int32_t r = record("SerialGetOutAmount");
  *amount = 0;
  return r;
}
#endif

#if FAKE_VRS
// The provider's own fast paths: the caller hands the provider path object in
// place of its handle; the other arguments are as the VRS_ interface gives.
#define VRS_API extern "C" ZYM_EXPORT VrsResult ZYM_CALL
// The VRS_ functions just record the call and give the scripted result; the handle and the
// structures passed in are left untouched.
VRS_API VRS_ModuleInfo(VrsHandle*, VrsModuleInfo*, uint16_t timeoutMs) {
  std::lock_guard lock(state().mutex);
  return record("VRS_ModuleInfo", numbers({timeoutMs}));
}
VRS_API VRS_ReceiveMail(VrsHandle*, Mail*, uint16_t timeoutMs) {
  std::lock_guard lock(state().mutex);
  return record("VRS_ReceiveMail", numbers({timeoutMs}));
}
VRS_API VRS_Reset(VrsHandle*, uint8_t kind, uint16_t timeoutMs) {
  std::lock_guard lock(state().mutex);
  return record("VRS_Reset", numbers({kind, timeoutMs}));
}
VRS_API VRS_SendMail(VrsHandle*, Mail*, uint16_t timeoutMs) {
  std::lock_guard lock(state().mutex);
  return record("VRS_SendMail", numbers({timeoutMs}));
}
VRS_API VRS_SetDpramSize(VrsHandle*, uint16_t size) {
  std::lock_guard lock(state().mutex);
  return record("VRS_SetDpramSize", numbers({size}));
}
#endif
