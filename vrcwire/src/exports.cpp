// The VRCWIRE_ exports: argument checks, then the library state. No
// exception crosses the boundary.
#include <cstring>
#include <string>
#include <vector>

#include "firmware.h"
#include "library.h"
#include "platform/ui.h"
#include "requests.h"
#include "zym/vrcwire.h"

using namespace zym;
using namespace zym::vrcwire;

namespace {

// Also the answer to refused arguments and to caught exceptions, so a caller cannot tell these
// from a library that was not initialised.
constexpr int16_t kNotInitialised = 6;
// Both write requests put four bytes in front of the data, so 251 data bytes make 255 in all.
// Lengths of 252 to 255 are refused.
constexpr size_t kMaxWriteData = 251;

// A copy of the library for the length of one call: a handler run while the
// call pumps may close the library, which must not free it under the call.
std::shared_ptr<Library> lib() { return globals().library; }

// Runs f and turns any exception into onFailure. The failure value has the type f returns, which
// is why most callers spell out the lambda's return type: a plain 0 then converts to uint8_t or
// int16_t as needed.
template <class F>
auto guarded(F&& f, decltype(f()) onFailure) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return onFailure;
  }
}

// A request that sends one telegram with the usual outcome.
int16_t simple(const char* startLine, uint8_t command, std::vector<uint8_t> data, uint8_t tries,
               uint8_t firstTimeoutS) {
  // The request body owns its data and receives the library as an argument instead of capturing
  // the shared pointer, so a stored body does not keep the library alive by itself. The local copy
  // l covers the call to start.
  return guarded(
      [&]() -> int16_t {
        std::shared_ptr<Library> l = lib();
        if (!l) return kNotInitialised;
        return l->start(
            startLine,
            [command, data = std::move(data), tries, firstTimeoutS](Library& l) {
              return runSimpleRequest(l, command, data, tries, firstTimeoutS);
            },
            Wait::None);
      },
      kNotInitialised);
}

// The counterpart of simple for requests with a body of their own or another wait. Captured
// arguments must be owned by the body, as it is handed over to the library.
int16_t startRequest(const char* startLine, Library::Body body, Wait wait) {
  return guarded(
      [&]() -> int16_t {
        std::shared_ptr<Library> l = lib();
        if (!l) return kNotInitialised;
        return l->start(startLine, std::move(body), wait);
      },
      kNotInitialised);
}

// Data bytes behind a length: null data with a length is refused.
bool usableData(const uint8_t* data, size_t length) { return length == 0 || data != nullptr; }

}  // namespace

extern "C" {

ZYM_EXPORT void ZYM_CALL VRCWIRE_Init(int reserved, int showDebug) {
  try {
    // A nonzero reserved value is reported in a box, but the initialisation goes on afterwards.
    if (reserved != 0)
      ui::messageBox("Error initing vrcwire.dll", "Reserved value should be NULL", ui::Buttons::Ok, ui::Icon::Error);
    // The earlier library is closed before the next is created. If creation then throws, the
    // exception is swallowed here and no library is set, so requests that need one answer
    // kNotInitialised.
    if (globals().library) VRCWIRE_Close();
    globals().library = Library::create(showDebug == 1);
  } catch (...) {
  }
}

// A second call finds an empty pointer and does nothing. Calls still in progress hold their own
// copies, so the object is freed when the last of them lets go.
ZYM_EXPORT void ZYM_CALL VRCWIRE_Close(void) {
  try {
    // Taken out first: a handler that runs while Close waits finds no library.
    std::shared_ptr<Library> l = std::move(globals().library);
    if (l) l->close();
  } catch (...) {
  }
}

ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_OpenComPort(const char* name) {
  return guarded(
      [&]() -> uint8_t {
        std::shared_ptr<Library> l = lib();
        if (!l || name == nullptr) return 0;
        l->trace("VRCWIRE: Open comport");
        return l->openComPort(name) ? 1 : 0;
      },
      0);
}

ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_CloseComPort(void) {
  return guarded(
      [&]() -> uint8_t {
        if (!lib()) return 0;
        lib()->trace("VRCWIRE: Closing current comport.");
        return lib()->closeComPort() ? 1 : 0;
      },
      0);
}

ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_OpenCfgFile(const char* path) {
  return guarded(
      [&]() -> uint8_t {
        std::shared_ptr<Library> held = lib();
        if (!held || path == nullptr) return 0;
        Library& l = *held;
        l.trace("VRCWIRE: Open Cfg file");
        // Done before load, so the file is read into the configuration that config() gives after
        // the replacement.
        l.replaceConfig();
        long long length = -1;
        const bool ok = l.config()->load(path, &length);
        // A file that could not be opened has length -1 and is traced as 0. A file of the wrong
        // size is traced with its real length, which helps to tell the two apart.
        l.tracef("CONFIG: Configuration file length: %lld", length < 0 ? 0LL : length);
        if (!ok) ui::messageBox("Error", "Configuration file corrupt", ui::Buttons::Ok, ui::Icon::Error);
        // After a failed load the flag is 0, and VRCWIRE_iGetConfigValue shows its box and answers
        // 0 instead of reading the image.
        l.configValid = ok ? 1 : 0;
        return ok ? 1 : 0;
      },
      0);
}

// The valid flag is not consulted, so an image filled through VRCWIRE_SetConfigValue alone can be
// saved too.
ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_SaveCfgFile(const char* path) {
  return guarded(
      [&]() -> uint8_t {
        std::shared_ptr<Library> held = lib();
        if (!held || path == nullptr) return 0;
        Library& l = *held;
        l.trace("VRCWIRE: Save Cfg file");
        if (l.config()->save(path)) return 1;
        ui::messageBox("Error", "Save failed", ui::Buttons::Ok, ui::Icon::Error);
        return 0;
      },
      0);
}

// The result is signed: bytes 0xFF 0xFE at the offset read as -2. A 0 can be a stored value, an
// offset out of range, a configuration not marked valid or an absent library.
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_iGetConfigValue(int offset) {
  return guarded(
      [&]() -> int16_t {
        std::shared_ptr<Library> l = lib();
        if (!l) return 0;
        if (l->configValid != 1) {
          ui::messageBox("Error", "No valid configuration set, open or upload a configuration file", ui::Buttons::Ok,
                         ui::Icon::Error);
          return 0;
        }
        return l->config()->value(offset);
      },
      0);
}

// Works without a valid configuration and reports nothing. Of a value such as 0x12345 just 0x2345
// is stored.
ZYM_EXPORT void ZYM_CALL VRCWIRE_SetConfigValue(int offset, int value) {
  try {
    if (lib()) lib()->config()->setValue(offset, value);
  } catch (...) {
  }
}

ZYM_EXPORT int ZYM_CALL VRCWIRE_CalculateChecksum(const uint8_t* data, const uint8_t* end, uint8_t type,
                                                  uint8_t* width) {
  // Types 2 and 3 need no library at all. Type 1 needs the CRC object, so without a library it
  // gives 0 with width 0.
  return guarded([&] { return calculateChecksum(data, end, type, width, lib() && lib()->hasCrc()); }, 0);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_UploadCfgRequest(void) {
  return startRequest("CONFIG: Upload Cfg thread started.", [](Library& l) { return runConfigUpload(l); },
                      Wait::Pause100);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_DownloadCfgRequest(void) {
  return startRequest(
      "CONFIG: Download Cfg thread started.",
      [](Library& l) {
        // Busy is posted around the download, and the result is held in final so that the busy
        // state ends before the outcome is returned.
        l.postBusy(true);
        // The configuration is fetched when the body runs, not when the request is made.
        const int16_t final = runConfigDownload(l, l.config());
        l.postBusy(false);
        return final;
      },
      Wait::Pause100);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_PasswordCfgRequest(int /*reserved*/, const char* password) {
  if (password == nullptr) return kNotInitialised;
  return guarded(
      [&]() -> int16_t {
        std::shared_ptr<Library> l = lib();
        if (!l) return kNotInitialised;
        // Taken from the caller's text right away, so the body does not depend on the caller's
        // buffer.
        PasswordBytes bytes(password);
        return l->start(
            "CONFIG: Password Cfg thread started.",
            [bytes](Library& l) {
              // runSimpleRequest is given a vector, which means a second copy of the password for
              // the length of the telegram.
              std::vector<uint8_t> data(bytes.bytes().begin(), bytes.bytes().end());
              const int16_t final = runSimpleRequest(l, 0x22, data, 1, 1);
              // A vector frees its memory without clearing it, so this copy is overwritten before
              // it goes out of scope. The result is kept in final because the wipe has to come
              // after the request.
              wipe(data.data(), data.size());
              return final;
            },
            Wait::None);
      },
      kNotInitialised);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_FirmwareDownloadRequest(const char* path) {
  // Checked before the lambda is built, since a std::string cannot be made from a null pointer.
  // The string then gives the body its own copy of the path.
  if (path == nullptr) return kNotInitialised;
  return startRequest(
      "CONFIG: FWDL thread started.",
      [p = std::string(path)](Library& l) { return runFirmwareDownload(l, p); }, Wait::Pause100);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_FirmwareDownloadToVRSRequest(const char* path) {
  if (path == nullptr) return kNotInitialised;
  return startRequest(
      "CONFIG: FWDL VRS thread started.",
      [p = std::string(path)](Library& l) { return runFirmwareDownloadToVrs(l, p); }, Wait::Pause100);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_ErasePswdRequest(const char* accessText) {
  // An interlock against an accidental erase, not a credential.
  const bool granted = accessText != nullptr && std::strcmp(accessText, VRCWIRE_ERASE_ACCESS_TEXT) == 0;
  return startRequest(
      "CONFIG: Password lockup thread started.",
      [granted](Library& l) -> int16_t {
        // A wrong text does not stop the request from being started: the refusal is the body's own
        // result, and no erase telegram is sent.
        if (!granted) return 6;
        return runSimpleRequest(l, 0x23, {}, 5, 1);
      },
      Wait::None);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_DownloadAllRequest(const char* path) {
  if (path == nullptr) return kNotInitialised;
  return startRequest(
      "CONFIG: DlAll thread started.", [p = std::string(path)](Library& l) { return runDownloadAll(l, p); },
      Wait::Pause100);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonReadStatusRequest(void) {
  return simple("CONFIG: MON_READ_STATUS thread started.", 0x30, {}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonReadInformationRequest(void) {
  // Shares its runner with the extended request below; the command byte, 0x36 here and 0x70 there,
  // is the one difference between the bodies.
  return startRequest("CONFIG: MON_READ_INFORMATION thread started.",
                      [](Library& l) { return runReadInformation(l, 0x36); }, Wait::None);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonReadExtendedInformationRequest(void) {
  return startRequest("CONFIG: MON_READ_EXTENDED_INFORMATION thread started.",
                      [](Library& l) { return runReadInformation(l, 0x70); }, Wait::None);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonReadFbDataRequest(uint16_t offset, uint8_t length) {
  // Offset high byte first, then a zero byte and the length: offset 0x1234 with length 16 sends
  // 0x12 0x34 0x00 0x10.
  return simple("CONFIG: MON_READ_FB_DATA thread started.", 0x33,
                {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset & 0xFF), 0, length}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonWriteFbDataRequest(uint16_t offset, int length, const uint8_t* data) {
  // The low eight bits of length count: 0x104 writes 4 bytes, 256 writes none, and -1 becomes 255
  // and is refused by the limit.
  const size_t used = static_cast<uint8_t>(length);
  if (used > kMaxWriteData || !usableData(data, used)) return kNotInitialised;
  std::vector<uint8_t> bytes{static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset & 0xFF), 0,
                             static_cast<uint8_t>(used)};
  // With no data the pointer may be null, so the insertion is skipped and the telegram is the four
  // leading bytes alone.
  if (used) bytes.insert(bytes.end(), data, data + used);
  return simple("CONFIG: MON_WRITE_FB_DATA thread started.", 0x34, std::move(bytes), 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonProductionTestRequest(void) {
  // Far more patient than the other simple requests: 29 tries and a first timeout of 30 seconds,
  // against 5 tries and 1 second.
  return simple("CONFIG: MON_PRODUCTION_TEST thread started.", 0x35, {}, 29, 30);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStartNodeRequest(uint8_t node) {
  return simple("CONFIG: MON_START_NODE thread started.", 0x40, {node}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStartListenRequest(uint8_t value, uint16_t count) {
  return startRequest("CONFIG: MON_START_LISTEN thread started.",
                      [value, count](Library& l) { return runStartListen(l, value, count); }, Wait::None);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStopListenRequest(void) {
  return simple("CONFIG: MON_STOP_LISTEN thread started.", 0x38, {}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStopNodeRequest(uint8_t node) {
  return simple("CONFIG: MON_STOP_NODE thread started.", 0x41, {node}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStartNetRequest(void) {
  return simple("CONFIG: MON_START_NET thread started.", 0x42, {}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonStopNetRequest(void) {
  return simple("CONFIG: MON_STOP_NET thread started.", 0x43, {}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonTelegramSend(uint8_t length, const uint8_t* data) {
  if (!usableData(data, length)) return kNotInitialised;
  // The bytes are copied before the request starts. Null with length 0 forms an empty range, so an
  // empty telegram is passed on.
  std::vector<uint8_t> bytes(data, data + length);
  return startRequest("CONFIG: MON_TELEGRAM_SEND thread started.",
                      [bytes = std::move(bytes)](Library& l) { return runTelegramSend(l, bytes); }, Wait::Pause0);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonTelegramSendRequest(uint8_t length, const uint8_t* data) {
  return VRCWIRE_MonTelegramSend(length, data);
}

// Answers 0 whether or not there is a library, and starts nothing.
ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonTelegramResponseRequest(void) { return 0; }

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_MonTelegramExtendedSendRequest(uint8_t length, const uint8_t* data) {
  if (!usableData(data, length)) return kNotInitialised;
  std::vector<uint8_t> bytes(data, data + length);
  return startRequest("CONFIG: MON_TELEGRAM_EXTENDED_SEND thread started.",
                      [bytes = std::move(bytes)](Library& l) { return runTelegramExtendedSend(l, bytes); },
                      Wait::Pause0);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_CtlResetRequest(void) {
  return simple("CONFIG: CTL_RESET thread started.", 0x01, {}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_PollRequest(void) {
  return startRequest("CONFIG: Polling thread started.", [](Library& l) { return runPoll(l); }, Wait::None);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_CommandResponse(uint8_t* length, uint8_t** data) {
  // Cleared before the library is looked up, so the caller reads length 0 on the early failure as
  // well. On that path the data pointer is left untouched.
  if (length) *length = 0;
  return guarded(
      [&]() -> int16_t {
        std::shared_ptr<Library> l = lib();
        if (!l) return kNotInitialised;
        return l->commandResponse(length, data);
      },
      kNotInitialised);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_BlockConfigurationRequest(void) {
  return simple("CONFIG: BOCK_CFG thread started.", 0x50, {}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_GetFatalEventRecordRequest(void) {
  return simple("CONFIG: GET_FATAL_EVENT_RECORD thread started.", 0x51, {}, 5, 1);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_ProdTestSetRs232Rs422Rs485(uint8_t mode) {
  return guarded(
      [&]() -> int16_t {
        std::shared_ptr<Library> l = lib();
        if (!l) return kNotInitialised;
        // Unlike the other requests, this one reports the library's state after the wait instead
        // of the plain result of start. A failed start is returned as it is, since there is then
        // no state of this request to report.
        const int16_t started = l->start(
            "CONFIG: PROD_TST_SET_RS232_RS422_RS485 thread started.",
            [mode](Library& w) { return runSimpleRequest(w, 0x60, {mode}, 5, 1); }, Wait::Pause100);
        if (started != 0) return started;
        // The library may have been closed while the call waited.
        return l->closed() ? kNotInitialised : l->state();
      },
      kNotInitialised);
}

ZYM_EXPORT int16_t ZYM_CALL VRCWIRE_BolWriteFlashRequest(uint32_t address, int length, const uint8_t* data) {
  // Follows the same length rule as VRCWIRE_MonWriteFbDataRequest: low eight bits, at most 251.
  const size_t used = static_cast<uint8_t>(length);
  if (used > kMaxWriteData || !usableData(data, used)) return kNotInitialised;
  // Address high byte first: 0x00010400 becomes 0x00 0x01 0x04 0x00. No length byte follows; the
  // data comes directly after the address.
  std::vector<uint8_t> bytes{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                             static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  if (used) bytes.insert(bytes.end(), data, data + used);
  return simple("CONFIG: MON_WRITE_FLASH_DATA thread started.", 0x19, std::move(bytes), 5, 1);
}

ZYM_EXPORT uint8_t ZYM_CALL VRCWIRE_SetFlashEraseTimer(uint16_t seconds) {
  // Accepts 0 to 999; a larger value gives 0 and leaves the earlier setting in place.
  if (seconds >= 1000) return 0;
  // Kept beside the library and not in it, so the timer can be set before VRCWIRE_Init.
  globals().eraseTimerSeconds = seconds;
  return 1;
}

}  // extern "C"
