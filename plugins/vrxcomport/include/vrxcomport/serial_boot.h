// What the two serial-boot plug-ins share: the host-facing exports' logic,
// the router path, the serial boot protocol's reads and writes, starting and
// stepping one package file through its handlers, and the end of a run.
// Each plug-in adds its own state machine (Step) on top.
//
// Everything runs on the host's window thread; the host pumps between steps
// and inside every status call, so no lock is held across them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handlers/handler_binder.h"
#include "handlers/router_api.h"
#include "vrxcomport/imp_pkgstore.h"
#include "zym/fwdl.h"

namespace zym::serialboot {

// Frames of the serial boot protocol.
inline constexpr uint8_t kIdentifyByte = 0x04;
inline constexpr char kStartFwDl[] = "START_FW_DL";  // sent without its terminator
inline constexpr uint32_t kSerialBaud = 57600;
inline constexpr uint16_t kWriteTimeoutMs = 10;
inline constexpr uint16_t kReadTimeoutMs = 1;
// Dropping what waits before a request: at most this many reads.
inline constexpr int kFlushReadsMax = 16;
// How long the first identify byte may go unanswered before the boot code is
// woken with "START_FW_DL".
inline constexpr uint64_t kFirstAnswerWindowMs = 100;
inline constexpr uint64_t kStartRepeatMs = 3;
// How long "START_FW_DL" is repeated before the run gives up: the engineer
// resets the device meanwhile.
inline constexpr uint64_t kBootWaitLimitMs = 60000;
inline constexpr uint64_t kReplyLimitMs = 1000;
inline constexpr uint32_t kPauseAfterBootVersionMs = 1000;
inline constexpr size_t kMaxLoaderText = 127;

enum RunEnd : int32_t { kRunFailed = -1, kRunDone = 100 };

// A reply is valid when the 8-bit sum of all its bytes is 0.
bool checkByteOk(const uint8_t* bytes, size_t n);

struct ModuleIds {
  uint32_t moduleType = 0;
  uint32_t networkType = 0;
  uint32_t hwFuncId = 0;
};
// The three ids of a 7-byte module-id reply (high byte first).
ModuleIds moduleIdsOf(const uint8_t* reply);

class SerialBootPlugin {
 public:
  struct Options {
    std::string pkgstoreLibrary = PKGSTORE_LIBRARY_NAME;
    std::vector<std::string> handlerStems;  // empty: the handlers the toolset ships
  };
  explicit SerialBootPlugin(Options options);
  virtual ~SerialBootPlugin();
  SerialBootPlugin(const SerialBootPlugin&) = delete;
  SerialBootPlugin& operator=(const SerialBootPlugin&) = delete;

  int32_t InitInterface(FwdlStatusCallback status);
  // Tests: the same with a router table of their own.
  int32_t InitInterfaceWith(FwdlStatusCallback status, const RouterApi* router);
  int32_t CloseInterface(FwdlFileInfo* info);
  virtual int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* settings) = 0;
  int32_t SetPath(uint32_t* pathId);
  int32_t ChangePath(uint32_t* pathId);
  int32_t LoadFirmwareFile(const char* fileName, int32_t fileCount, FwdlFileInfo* info);
  int32_t PrepareFirmwareDownload();
  int32_t RunFirmwareDownload();

  // The status forwarder: debug output, then the host's callback.
  void Status(const std::string& text);

  int32_t state() const { return state_; }
  TpPath* path() const { return path_; }
  const PackageState& package() const { return package_; }

 protected:
  // One step of the plug-in's own state machine: sets state_ and returns what
  // the Run call answers while the state lies in 0..99.
  virtual int32_t Step() = 0;
  // Shown before the path selection of FWDL_ChangePath.
  virtual void BeforeChangePath() {}

  int32_t Fail();
  int32_t Goto(int32_t state);

  // The protocol on the selected path.
  bool OpenSerial();
  void Flush();  // drops what waits, bounded for a line that keeps sending
  bool Write(const uint8_t* bytes, size_t n);
  bool WriteIdentify();
  bool InAmount(uint16_t& waiting);
  enum class Reply { NotYet, Ok, Failed };
  // Waits for n bytes: fewer waiting is NotYet; then exactly n are read, the
  // rest stays waiting. With `checked` the check byte must be right.
  Reply ReadReply(uint8_t* into, size_t n, bool checked);
  uint64_t Now() const;
  bool Elapsed(uint64_t since, uint64_t ms) const { return Now() - since > ms; }

  // Waking the boot code once the first identify byte went unanswered.
  // BeginBootWait flushes the line, shows `waitingText` and starts the wait,
  // with `mark` set so that the first "START_FW_DL" goes out at once.
  void BeginBootWait(uint64_t& mark, const char* waitingText);
  // One step of the wake-up: sends "START_FW_DL" again when kStartRepeatMs
  // have passed since `mark` and reads the 4-byte boot version; Ok once it
  // came (shown, then the pause after it), NotYet while it has not, Failed
  // once the wait has lasted kBootWaitLimitMs (with the status "No answer
  // from the device"), when a write fails or the reply is bad.
  Reply WakeBootCode(uint64_t& mark);
  // Shows the three ids of a module-id reply.
  void ReportModuleIds(const ModuleIds& ids);

  // Starting and stepping the current file of the current version.
  bool SelectItem(const PackageItem& item);  // false: the item has nothing to download
  bool HasFile() const;
  bool NextFile();  // true when the version has a further file
  const PackageFile& CurrentFile() const;
  // Loads both handlers, opens the file, initialises the module handler and
  // counts the total; vrxcomportText is handed to InitialiseVRXCOMPORT when
  // set (with the header values appended by the caller's rule).
  bool StartFile(const std::optional<std::string>& loaderText, int32_t baudRate);
  enum class FileStep { Running, Done, Failed };
  // One DoDownload; `progress` gets base + bytes * span / total.
  FileStep DownloadStep(int32_t base, int32_t span, int32_t& progress);
  void ReleaseHandlers();
  const char* LastHandlerError() const;

  Options options_;
  FwdlStatusCallback status_ = nullptr;
  const RouterApi* router_ = nullptr;
  bool ownRouter_ = false;
  TpPath* path_ = nullptr;
  PackageState package_;
  HandlerBinder handlers_;
  int32_t state_ = 0;
  uint64_t bootWaitStart_ = 0;

 private:
  void DestroyPath();
  void EndRun();

  const PackageVersion* version_ = nullptr;
  size_t fileIndex_ = 0;
  uint64_t total_ = 0;
  bool repeat_ = false;
  bool fileOpen_ = false;
};

// The plug-in instance of the deliverable (each .so defines it).
SerialBootPlugin& thePlugin();

}  // namespace zym::serialboot
