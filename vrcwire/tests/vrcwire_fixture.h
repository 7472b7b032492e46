// What the library tests share: the real vrcwire.so bound by name, a clock
// that runs faster than the wall (ten times unless a test asks for another
// pace, so a 1-s reply time-out costs 100 ms), a simulated
// C-family module on a pseudo-terminal mapped to COM7, and pumped waits with
// a time-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "sim/cmodule.h"
#include "zym/vrcwire.h"

namespace vrcwire_test {

// All exports, bound from the deliverable by name.
struct Api {
  // The pointers below lead into this library, so they can be called only while it stays loaded.
  zym::dynlib::Library lib;
  // Each pointer takes its type from the declaration in the public header, so a changed signature
  // reaches the tests at compile time. decltype does not evaluate its operand, so the test program
  // needs no link-time reference to the export. A pointer stays null until load finds its name.
  decltype(&VRCWIRE_Init) Init = nullptr;
  decltype(&VRCWIRE_Close) Close = nullptr;
  decltype(&VRCWIRE_OpenComPort) OpenComPort = nullptr;
  decltype(&VRCWIRE_CloseComPort) CloseComPort = nullptr;
  decltype(&VRCWIRE_OpenCfgFile) OpenCfgFile = nullptr;
  decltype(&VRCWIRE_SaveCfgFile) SaveCfgFile = nullptr;
  decltype(&VRCWIRE_iGetConfigValue) iGetConfigValue = nullptr;
  decltype(&VRCWIRE_SetConfigValue) SetConfigValue = nullptr;
  decltype(&VRCWIRE_CalculateChecksum) CalculateChecksum = nullptr;
  decltype(&VRCWIRE_UploadCfgRequest) UploadCfgRequest = nullptr;
  decltype(&VRCWIRE_DownloadCfgRequest) DownloadCfgRequest = nullptr;
  decltype(&VRCWIRE_PasswordCfgRequest) PasswordCfgRequest = nullptr;
  decltype(&VRCWIRE_FirmwareDownloadRequest) FirmwareDownloadRequest = nullptr;
  decltype(&VRCWIRE_FirmwareDownloadToVRSRequest) FirmwareDownloadToVRSRequest = nullptr;
  decltype(&VRCWIRE_ErasePswdRequest) ErasePswdRequest = nullptr;
  decltype(&VRCWIRE_DownloadAllRequest) DownloadAllRequest = nullptr;
  decltype(&VRCWIRE_MonReadStatusRequest) MonReadStatusRequest = nullptr;
  decltype(&VRCWIRE_MonReadInformationRequest) MonReadInformationRequest = nullptr;
  decltype(&VRCWIRE_MonReadExtendedInformationRequest) MonReadExtendedInformationRequest = nullptr;
  decltype(&VRCWIRE_MonReadFbDataRequest) MonReadFbDataRequest = nullptr;
  decltype(&VRCWIRE_MonWriteFbDataRequest) MonWriteFbDataRequest = nullptr;
  decltype(&VRCWIRE_MonProductionTestRequest) MonProductionTestRequest = nullptr;
  decltype(&VRCWIRE_MonStartNodeRequest) MonStartNodeRequest = nullptr;
  decltype(&VRCWIRE_MonStartListenRequest) MonStartListenRequest = nullptr;
  decltype(&VRCWIRE_MonStopListenRequest) MonStopListenRequest = nullptr;
  decltype(&VRCWIRE_MonStopNodeRequest) MonStopNodeRequest = nullptr;
  decltype(&VRCWIRE_MonStartNetRequest) MonStartNetRequest = nullptr;
  decltype(&VRCWIRE_MonStopNetRequest) MonStopNetRequest = nullptr;
  decltype(&VRCWIRE_MonTelegramSend) MonTelegramSend = nullptr;
  decltype(&VRCWIRE_MonTelegramSendRequest) MonTelegramSendRequest = nullptr;
  decltype(&VRCWIRE_MonTelegramResponseRequest) MonTelegramResponseRequest = nullptr;
  decltype(&VRCWIRE_MonTelegramExtendedSendRequest) MonTelegramExtendedSendRequest = nullptr;
  decltype(&VRCWIRE_CtlResetRequest) CtlResetRequest = nullptr;
  decltype(&VRCWIRE_PollRequest) PollRequest = nullptr;
  decltype(&VRCWIRE_CommandResponse) CommandResponse = nullptr;
  decltype(&VRCWIRE_BlockConfigurationRequest) BlockConfigurationRequest = nullptr;
  decltype(&VRCWIRE_GetFatalEventRecordRequest) GetFatalEventRecordRequest = nullptr;
  decltype(&VRCWIRE_ProdTestSetRs232Rs422Rs485) ProdTestSetRs232Rs422Rs485 = nullptr;
  decltype(&VRCWIRE_BolWriteFlashRequest) BolWriteFlashRequest = nullptr;
  decltype(&VRCWIRE_SetFlashEraseTimer) SetFlashEraseTimer = nullptr;
  // Goes up by one for each export found. load does not reset it, so a second load on the same
  // object would add to the old count.
  int bound = 0;

  // Loads build/lib/vrcwire.so; error names what failed.
  bool load(std::string* error) {
    const char* buildDir = std::getenv("ZYM_BUILD_DIR");
    if (!buildDir) {
      *error = "ZYM_BUILD_DIR is not set";
      return false;
    }
    // If the library itself cannot be loaded, this returns before any name is bound and every
    // pointer is still null.
    auto l = zym::dynlib::Library::load(std::string(buildDir) + "/lib/vrcwire.so", error);
    if (!l) return false;
    lib = std::move(*l);
    bool ok = true;
    // A missing name clears ok but does not stop the run, so the remaining exports are still bound
    // and bound shows how many were found.
    auto bind = [&](auto& fn, const char* name) {
      // fn is a reference to one of the pointers above, so decltype(fn) is a reference type; the
      // reference has to be stripped to get the plain function pointer type that the lookup
      // returns.
      fn = lib.function<std::remove_reference_t<decltype(fn)>>(name, error);
      if (fn) ++bound;
      else ok = false;
    };
    bind(Init, "VRCWIRE_Init");
    bind(Close, "VRCWIRE_Close");
    bind(OpenComPort, "VRCWIRE_OpenComPort");
    bind(CloseComPort, "VRCWIRE_CloseComPort");
    bind(OpenCfgFile, "VRCWIRE_OpenCfgFile");
    bind(SaveCfgFile, "VRCWIRE_SaveCfgFile");
    bind(iGetConfigValue, "VRCWIRE_iGetConfigValue");
    bind(SetConfigValue, "VRCWIRE_SetConfigValue");
    bind(CalculateChecksum, "VRCWIRE_CalculateChecksum");
    bind(UploadCfgRequest, "VRCWIRE_UploadCfgRequest");
    bind(DownloadCfgRequest, "VRCWIRE_DownloadCfgRequest");
    bind(PasswordCfgRequest, "VRCWIRE_PasswordCfgRequest");
    bind(FirmwareDownloadRequest, "VRCWIRE_FirmwareDownloadRequest");
    bind(FirmwareDownloadToVRSRequest, "VRCWIRE_FirmwareDownloadToVRSRequest");
    bind(ErasePswdRequest, "VRCWIRE_ErasePswdRequest");
    bind(DownloadAllRequest, "VRCWIRE_DownloadAllRequest");
    bind(MonReadStatusRequest, "VRCWIRE_MonReadStatusRequest");
    bind(MonReadInformationRequest, "VRCWIRE_MonReadInformationRequest");
    bind(MonReadExtendedInformationRequest, "VRCWIRE_MonReadExtendedInformationRequest");
    bind(MonReadFbDataRequest, "VRCWIRE_MonReadFbDataRequest");
    bind(MonWriteFbDataRequest, "VRCWIRE_MonWriteFbDataRequest");
    bind(MonProductionTestRequest, "VRCWIRE_MonProductionTestRequest");
    bind(MonStartNodeRequest, "VRCWIRE_MonStartNodeRequest");
    bind(MonStartListenRequest, "VRCWIRE_MonStartListenRequest");
    bind(MonStopListenRequest, "VRCWIRE_MonStopListenRequest");
    bind(MonStopNodeRequest, "VRCWIRE_MonStopNodeRequest");
    bind(MonStartNetRequest, "VRCWIRE_MonStartNetRequest");
    bind(MonStopNetRequest, "VRCWIRE_MonStopNetRequest");
    bind(MonTelegramSend, "VRCWIRE_MonTelegramSend");
    bind(MonTelegramSendRequest, "VRCWIRE_MonTelegramSendRequest");
    bind(MonTelegramResponseRequest, "VRCWIRE_MonTelegramResponseRequest");
    bind(MonTelegramExtendedSendRequest, "VRCWIRE_MonTelegramExtendedSendRequest");
    bind(CtlResetRequest, "VRCWIRE_CtlResetRequest");
    bind(PollRequest, "VRCWIRE_PollRequest");
    bind(CommandResponse, "VRCWIRE_CommandResponse");
    bind(BlockConfigurationRequest, "VRCWIRE_BlockConfigurationRequest");
    bind(GetFatalEventRecordRequest, "VRCWIRE_GetFatalEventRecordRequest");
    bind(ProdTestSetRs232Rs422Rs485, "VRCWIRE_ProdTestSetRs232Rs422Rs485");
    bind(BolWriteFlashRequest, "VRCWIRE_BolWriteFlashRequest");
    bind(SetFlashEraseTimer, "VRCWIRE_SetFlashEraseTimer");
    // False can still leave some pointers usable, which is why TearDown tests Close itself and not
    // the result of load.
    return ok;
  }
};

struct Outcome {
  // A starting value only: response overwrites it on its first poll.
  int16_t state = -100;
  std::vector<uint8_t> data;
};

// The library, a module on COM7 and the fast clock, for one test.
class VrcwireTest : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "COM7";

  // The library's clock runs factor / slowdown times as fast as the wall.
  // Tests that count resends or hold a module's answer close to the
  // library's waits run slower, so that a busy machine's scheduling delays
  // stay far inside those waits.
  explicit VrcwireTest(unsigned factor = 10, unsigned slowdown = 1)
      : clock_(factor, slowdown), factor_(factor), slowdown_(slowdown) {}
  // A time on the library's clock as wall time, for the module's faults.
  std::chrono::milliseconds wall(std::chrono::milliseconds libraryTime) const {
    // The inverse of the clock's pace, multiplied before dividing to keep precision. With factor
    // 10 and slowdown 1, 1000 ms of library time is 1000 * 1 / 10 = 100 ms of wall time. The
    // division drops fractions, so 15 ms becomes 1 ms, and factor must be at least 1.
    return libraryTime * slowdown_ / factor_;
  }

  void SetUp() override {
    // Creates the folder that will hold the registry hive file, not the file itself; a folder that
    // already exists is no error.
    std::filesystem::create_directories(
        std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
    // The fast clock goes in before the library is loaded, so no library call made by a test runs
    // at wall pace. The pointer refers to a member of this fixture, so TearDown has to take it out
    // again.
    zym::setClock(&clock_);
    std::string error;
    // A failure here leaves SetUp at once. GoogleTest then skips the test body but still runs
    // TearDown, which must therefore cope with a library that was not loaded and a module that was
    // not started.
    ASSERT_TRUE(api.load(&error)) << error;
    ASSERT_TRUE(module.start(kPort, &error)) << error;
  }
  void TearDown() override {
    // The library closes first, while the module is still running and the fast clock is still in
    // place. Close is null if load failed before binding it.
    if (api.Close) api.Close();
    module.stop();
    zym::setClock(nullptr);
  }

  void initAndOpen(int showDebug = 0) {
    api.Init(0, showDebug);
    // A failed ASSERT returns from this helper only, so the calling test carries on unless it
    // checks for a fatal failure itself.
    ASSERT_EQ(api.OpenComPort(kPort), 1);
  }

  // Polls CommandResponse (pumping, as a caller's window thread does) until
  // the request has ended; a request still busy after timeout fails.
  Outcome response(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    Outcome out;
    // The deadline is wall time, not library time: at the default pace the 20 s allow about 200 s
    // on the library's clock.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Both outputs are set afresh for each poll, so nothing from an earlier poll can pass for
      // this one's answer.
      uint8_t length = 0xEE;
      uint8_t* data = nullptr;
      out.state = api.CommandResponse(&length, &data);
      // State 1 means still busy; any other value, errors included, ends the wait and is left for
      // the test to judge.
      if (out.state != 1) {
        // The bytes are copied at once, so the Outcome does not depend on how long the library
        // keeps its buffer. A null pointer leaves data empty, whatever length says.
        if (data) out.data.assign(data, data + length);
        return out;
      }
      // Checked after the poll, so a request that has just ended still counts even if the time is
      // up. On a time-out the failure is not fatal and the caller gets state 1 with no data.
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "request still busy after the time-out";
        return out;
      }
      zym::ui::processMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Waits (real time, bounded) until pred holds.
  static bool waitFor(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // pred is tested before the deadline, so a condition that already holds succeeds even with a
    // zero timeout. Unlike response, this loop pumps no messages, so a condition that depends on
    // window events must pump them inside pred.
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A steady clock at factor / slowdown of the wall's pace.
  class PacedClock : public zym::Clock {
   public:
    PacedClock(unsigned factor, unsigned slowdown)
        : factor_(factor == 0 ? 1 : factor), slowdown_(slowdown == 0 ? 1 : slowdown),
          origin_(std::chrono::steady_clock::now()) {}
    uint64_t nowMs() override {
      // Measured in microseconds so that the speed-up does not make the clock jump. At factor 10
      // and slowdown 1, 12345 us of real time gives 12345 * 10 / 1 / 1000 = 123, so nowMs returns
      // 1000123; whole milliseconds would have moved in steps of 10.
      const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_);
      return kStartMs + static_cast<uint64_t>(real.count()) * factor_ / slowdown_ / 1000;
    }
    void sleepMs(uint32_t ms) override {
      // The reverse scaling of nowMs: 1000 ms at factor 10 and slowdown 1 sleeps 100000 us, or 100
      // ms. Widening to 64 bits first matters, because ms * 1000 would overflow 32 bits above
      // 4294967 ms.
      std::this_thread::sleep_for(std::chrono::microseconds(uint64_t{ms} * 1000 * slowdown_ / factor_));
    }

   private:
    // Starting well above zero lets code subtract up to this many milliseconds from an early
    // reading without wrapping the unsigned value.
    static constexpr uint64_t kStartMs = 1000000;
    unsigned factor_, slowdown_;
    std::chrono::steady_clock::time_point origin_;
  };

  // Declared before api and module, so it is destroyed after both of them.
  PacedClock clock_;
  unsigned factor_;
  unsigned slowdown_;
  Api api;
  zym::sim::CModule module;
};

}  // namespace vrcwire_test
