// Fake transport provider for tests: a provider library that records every
// call and answers from a script.
//
// Variants (build/testlib/<name>.so, all from fake_provider.cpp):
//   fakeprovider           every provider export (parallel and serial)
//   fakeprovider_serial    no Parallel* exports
//   fakeprovider_parallel  no Serial* exports
//   fakeprovider_nocore    no SetConfig (an always-required export)
//   fakeprovider_noconfig  no UserConfig and no GetConfig (path dialog refuses it)
//   fakeprovider_vrs       everything, plus VRS_ModuleInfo, VRS_ReceiveMail,
//                          VRS_Reset, VRS_SendMail and VRS_SetDpramSize
//
// How to use it. Register a path whose "Transport provider" is the variant's
// file name ("fakeprovider.so"), then load the same variant yourself through
// FakeProvider below (a bare-name load of the same file gives the same copy,
// and your reference keeps its state alive while the router loads and frees
// it). Script with the FAKE_ functions, act through the router, then read the
// call log.
//
// Scripting interface (extern "C", exported by every variant):
//   FAKE_Reset()                      forget log and script (live count stays)
//   FAKE_SetResult(name, result)      export `name` answers `result` from now
//                                     on ("CreatePath", "SerialRead",
//                                     "VRS_SendMail", ...). CreatePath with a
//                                     nonzero result makes no object.
//   FAKE_CallCount(name)              calls of export `name` since reset
//   FAKE_CallLog(buf, size)           one line per call, in order: the export
//                                     name, then its arguments ("SerialOpen
//                                     57600 8 0 0"); returns the full length
//   FAKE_LivePaths()                  path objects created and not destroyed
//   FAKE_LastSetConfig(buf, size)     bytes of the block last handed to
//                                     SetConfig (Size bytes, or 2 when Size is
//                                     smaller); returns that count
//   FAKE_SetUserConfigBlock(b, n)     UserConfig copies these bytes into the
//                                     object's block (n <= 64) before answering
//   FAKE_PushReadData(b, n)           bytes SerialRead hands out, in order
//   FAKE_TakeWritten(buf, size)       bytes SerialWrite accepted since the last
//                                     take; returns their count
//   FAKE_Memory()                     the 4096-byte dual-port memory behind
//                                     Parallel* (one per library copy)
//   FAKE_SetVrsAnswers(mode, k)       how command 5 (does the provider serve
//                                     this VRS_ function?) is answered:
//                                       0 honest: answer 0 (yes) for a name the
//                                         variant exports, 1 for any other
//                                       1 yes to every name, also names the
//                                         variant lacks
//                                       2 honest, but the k-th command 5 since
//                                         reset (1-based) fails: result 1,
//                                         answer 1
// The object's block is 8 bytes: Size 8, u16 0x4B46, u32 value (0 by default).
// ProviderSpecificCommand answers codes 1 to 3 with result 0 and answer 0
// (recorded with their data), any other code but 5 with result 1, answer 1.
// SetConfig, UserConfig, SerialOpen and ParallelOpen follow the provider rules
// (4 for a block whose Size is not 8, 7 while a channel is open).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dynlib.h"

namespace zym::testing {

inline constexpr uint16_t kFakeBlockSize = 8;
inline constexpr uint16_t kFakeMarker = 0x4B46;

class FakeProvider {
 public:
  explicit FakeProvider(const std::string& variant = "fakeprovider") {
    std::string error;
    auto lib = dynlib::Library::load(variant + ".so", &error);
    if (!lib) throw std::runtime_error(error);
    lib_ = std::move(*lib);
    reset_ = fn<void (*)()>("FAKE_Reset");
    setResult_ = fn<void (*)(const char*, int32_t)>("FAKE_SetResult");
    callCount_ = fn<int32_t (*)(const char*)>("FAKE_CallCount");
    callLog_ = fn<uint32_t (*)(char*, uint32_t)>("FAKE_CallLog");
    live_ = fn<int32_t (*)()>("FAKE_LivePaths");
    lastSetConfig_ = fn<uint32_t (*)(uint8_t*, uint32_t)>("FAKE_LastSetConfig");
    setUserBlock_ = fn<void (*)(const uint8_t*, uint32_t)>("FAKE_SetUserConfigBlock");
    pushRead_ = fn<void (*)(const uint8_t*, uint32_t)>("FAKE_PushReadData");
    takeWritten_ = fn<uint32_t (*)(uint8_t*, uint32_t)>("FAKE_TakeWritten");
    memory_ = fn<uint8_t* (*)()>("FAKE_Memory");
    setVrs_ = fn<void (*)(int32_t, int32_t)>("FAKE_SetVrsAnswers");
    reset_();
  }

  void reset() { reset_(); }
  void setResult(const std::string& name, int32_t result) { setResult_(name.c_str(), result); }
  int callCount(const std::string& name) const { return callCount_(name.c_str()); }
  std::vector<std::string> callLog() const {
    std::string text(callLog_(nullptr, 0), '\0');
    callLog_(text.data(), static_cast<uint32_t>(text.size()));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  int livePaths() const { return live_(); }
  std::vector<uint8_t> lastSetConfig() const {
    std::vector<uint8_t> b(70000);
    b.resize(lastSetConfig_(b.data(), static_cast<uint32_t>(b.size())));
    return b;
  }
  void setUserConfigBlock(const std::vector<uint8_t>& b) {
    setUserBlock_(b.data(), static_cast<uint32_t>(b.size()));
  }
  void pushReadData(const std::vector<uint8_t>& b) { pushRead_(b.data(), static_cast<uint32_t>(b.size())); }
  std::vector<uint8_t> takeWritten() {
    std::vector<uint8_t> b(70000);
    b.resize(takeWritten_(b.data(), static_cast<uint32_t>(b.size())));
    return b;
  }
  uint8_t* memory() { return memory_(); }
  void setVrsAnswers(int mode, int k = 0) { setVrs_(mode, k); }
  const dynlib::Library& library() const { return lib_; }

 private:
  template <class F>
  F fn(const char* name) {
    std::string error;
    auto f = lib_.function<F>(name, &error);
    if (!f) throw std::runtime_error(error);
    return f;
  }
  dynlib::Library lib_;
  void (*reset_)() = nullptr;
  void (*setResult_)(const char*, int32_t) = nullptr;
  int32_t (*callCount_)(const char*) = nullptr;
  uint32_t (*callLog_)(char*, uint32_t) = nullptr;
  int32_t (*live_)() = nullptr;
  uint32_t (*lastSetConfig_)(uint8_t*, uint32_t) = nullptr;
  void (*setUserBlock_)(const uint8_t*, uint32_t) = nullptr;
  void (*pushRead_)(const uint8_t*, uint32_t) = nullptr;
  uint32_t (*takeWritten_)(uint8_t*, uint32_t) = nullptr;
  uint8_t* (*memory_)() = nullptr;
  void (*setVrs_)(int32_t, int32_t) = nullptr;
};

}  // namespace zym::testing
