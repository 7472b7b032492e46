// The fake protocol library: the ten exports over in-memory queues, plus the
// FakeZicp_ controls. Built in variants: FAKE_ZICP_WITHOUT_SETNETWORKDEVICE
// leaves one export out.
#include "fake_zicp.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

// What the fake remembers between calls, shared by the control exports and the library exports and
// guarded by lock.
struct State {
  // Recursive because some exports call record() while holding it and record() locks again; a
  // plain mutex would deadlock there.
  std::recursive_mutex lock;
  // Oldest first: pushed at the back, taken from the front.
  std::deque<ModuleRecord> responses;
  std::deque<std::array<uint8_t, 6>> macs;
  ZicpCallback callback = nullptr;
  std::string calls;
  ConfigureRequest last{};
  // Tells whether last holds a request sent since the last reset.
  bool haveLast = false;
};

State& state() {
  // Built on the first call and shared by the exports from then on.
  static State s;
  return s;
}

void record(const std::string& line) {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  state().calls += line + "\n";
}

}  // namespace

extern "C" {

// The bytes of last stay too, but with haveLast false FakeZicp_LastConfigure no longer hands them
// out.
ZYM_EXPORT void FakeZicp_Reset(void) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  s.responses.clear();
  s.macs.clear();
  s.calls.clear();
  s.haveLast = false;
}

ZYM_EXPORT void FakeZicp_PushResponse(const ModuleRecord* r) {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  state().responses.push_back(*r);
}

// mac must point to six bytes; they are copied, so the caller's buffer may go away afterwards.
ZYM_EXPORT void FakeZicp_PushInvalidMac(const uint8_t* mac) {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  std::array<uint8_t, 6> m;
  std::memcpy(m.data(), mac, 6);
  state().macs.push_back(m);
}

ZYM_EXPORT size_t FakeZicp_InvalidMacCount(void) {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  return state().macs.size();
}

ZYM_EXPORT void FakeZicp_Raise(int32_t event) {
  // The pointer is copied under the lock and called after its release, so the callback does not
  // run with the fake's state locked. Without a callback the event is dropped.
  ZicpCallback cb;
  {
    std::lock_guard<std::recursive_mutex> hold(state().lock);
    cb = state().callback;
  }
  if (cb) cb(event);
}

ZYM_EXPORT size_t FakeZicp_Calls(char* buffer, size_t size) {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  const std::string& c = state().calls;
  if (buffer && size) {
    // One byte is kept for the terminator. With "Start\n" logged, a size of 4 yields "Sta" and the
    // return value is still 6, which shows the caller that the text was cut.
    const size_t n = std::min(size - 1, c.size());
    std::memcpy(buffer, c.data(), n);
    buffer[n] = '\0';
  }
  return c.size();
}

ZYM_EXPORT int32_t FakeZicp_LastConfigure(ConfigureRequest* r) {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  if (!state().haveLast) return 0;
  *r = state().last;
  return 1;
}

// Hands out the oldest answer and removes it; on an empty queue it returns 0 and leaves *r
// untouched.
ZYM_EXPORT int32_t ZYM_CALL ZICP_GetResponse(ModuleRecord* r) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (s.responses.empty()) return 0;
  *r = s.responses.front();
  s.responses.pop_front();
  return 1;
}

// Only looks at the head. The entry stays queued until ZICP_RemoveFirstInvPswdMacId, so the caller
// can compare it before deciding to drop it.
ZYM_EXPORT int32_t ZYM_CALL ZICP_GetInvPswdMacId(uint8_t* mac) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  if (s.macs.empty()) return 0;
  std::memcpy(mac, s.macs.front().data(), 6);
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_RemoveFirstInvPswdMacId(void) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  // Logged before the queue is looked at, so a call on an empty queue shows in the log too and
  // also returns 1.
  record("RemoveFirstInvPswdMacId");
  if (!s.macs.empty()) s.macs.pop_front();
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_Start(void) {
  record("Start");
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_Stop(void) {
  record("Stop");
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_SendModuleScan(void) {
  record("SendModuleScan");
  return 1;
}

ZYM_EXPORT int32_t ZYM_CALL ZICP_SendConfigure(const ConfigureRequest* r) {
  auto& s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  record("SendConfigure");
  // Copied, so a test can inspect the request after the sender's own is gone. A later send
  // overwrites it.
  s.last = *r;
  s.haveLast = true;
  return 1;
}

// Null unregisters. The return value is the callback just passed in, not the one it replaced.
ZYM_EXPORT ZicpCallback ZYM_CALL ZICP_RegisterCallBack(ZicpCallback cb) {
  std::lock_guard<std::recursive_mutex> hold(state().lock);
  state().callback = cb;
  record(cb ? "RegisterCallBack set" : "RegisterCallBack none");
  return cb;
}

ZYM_EXPORT int32_t ZYM_CALL DllGetVersion(ZicpDllVersionInfo* info) {
  record("DllGetVersion");
  if (info) {
    info->dwMajorVersion = 1;
    info->dwMinorVersion = 7;
  }
  // Zero is the success value here, unlike the 1 of the ZICP_ calls.
  return 0;
}

#ifndef FAKE_ZICP_WITHOUT_SETNETWORKDEVICE
ZYM_EXPORT int32_t ZYM_CALL ZICP_SetNetworkDevice(uint32_t index, const char* address) {
  // Logged before the index is checked, so a refused index still appears; a null address is
  // written as "(none)".
  record("SetNetworkDevice " + std::to_string(index) + " " + (address ? address : "(none)"));
  return index < ZICP_MAX_ADAPTERS ? 1 : 0;
}
#endif

}  // extern "C"
