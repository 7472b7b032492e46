/*
 * Carries a firmware download from the plug-in's calls down to the serial path and the handler
 * libraries. The caller initialises the interface, selects a path, loads a package and prepares;
 * then it calls RunFirmwareDownload repeatedly, and each call runs one Step of the derived class.
 * Step builds on the helpers here for serial input and output, for choosing files and for driving
 * the handlers. The state number shared between them decides when the run ends and EndRun cleans
 * up.
 */
#include "vrxcomport/serial_boot.h"

#include <cstdio>
#include <cstring>

#include "handlers/router_binder.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace zym::serialboot {
namespace {

constexpr const char* kFailedText = "Failed to download firmware";
constexpr const char* kDoneText = "Firmware downloaded.";
constexpr const char* kOpenFailedText = "Download failed, failed to open firmware file";

// The plug-in whose file a module handler is downloading: its texts go
// through that plug-in's status forwarder.
SerialBootPlugin* g_downloading = nullptr;

void ZYM_CALL forwardHandlerText(const char* text) {
  // The handler's callback carries no context, so the global supplies the plug-in. Text that comes
  // while no download is set is dropped.
  if (g_downloading && text) g_downloading->Status(text);
}

void errorBox(const std::string& text) { ui::messageBox("Error", text, ui::Buttons::Ok, ui::Icon::Error); }

}  // namespace

// The bytes must add up to 0 modulo 256, the last one making up the difference: 01 02 FD gives
// 256, which is 0 in eight bits.
bool checkByteOk(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum == 0;
}

// Reads three 16-bit numbers, high byte first, from six bytes the caller must provide: 01 02 gives
// 0x0102, or 258.
ModuleIds moduleIdsOf(const uint8_t* r) {
  return ModuleIds{static_cast<uint32_t>(r[0] << 8 | r[1]), static_cast<uint32_t>(r[2] << 8 | r[3]),
                   static_cast<uint32_t>(r[4] << 8 | r[5])};
}

// The later members read options_, not the parameter that was moved from, so options_ has to be
// declared before them in the class.
SerialBootPlugin::SerialBootPlugin(Options options)
    : options_(std::move(options)),
      package_(options_.pkgstoreLibrary),
      handlers_(options_.handlerStems.empty() ? HandlerBinder() : HandlerBinder(options_.handlerStems)) {}

// Handler text that arrives later must not reach a destroyed object.
SerialBootPlugin::~SerialBootPlugin() {
  if (g_downloading == this) g_downloading = nullptr;
}

void SerialBootPlugin::Status(const std::string& text) {
  debug::output(text);
  // The callback may be null. The text pointer is good for the duration of the call only, as many
  // callers pass a temporary string.
  if (status_) status_(text.c_str());
}

int32_t SerialBootPlugin::InitInterface(FwdlStatusCallback status) {
  status_ = status;
  RouterBinder& binder = moduleRouterBinder();
  int32_t r = binder.LoadRouterLibrary("pathrouter.DLL");
  if (r == ROUTER_BIND_FAILED) {
    debug::output("serial-boot: " + binder.lastError());
    errorBox("Failed to load pathrouter.dll");
    return 1;
  }
  // Points into the binder, so it must not be used after UnloadRouterLibrary. ownRouter_ makes
  // CloseInterface do that unloading.
  router_ = &binder.api();
  ownRouter_ = true;
  return 0;
}

// Uses a router table the caller owns: it must stay valid until CloseInterface, which does not
// unload it.
int32_t SerialBootPlugin::InitInterfaceWith(FwdlStatusCallback status, const RouterApi* router) {
  status_ = status;
  router_ = router;
  ownRouter_ = false;
  return 0;
}

// Clearing path_ makes a second call harmless.
void SerialBootPlugin::DestroyPath() {
  if (path_ && router_) router_->DestroyPath(path_);
  path_ = nullptr;
}

int32_t SerialBootPlugin::CloseInterface(FwdlFileInfo* info) {
  // The handlers go first: the module handler was given path_, and the handler libraries lie in
  // the extraction folder that package_.release() removes.
  ReleaseHandlers();
  package_.release();
  if (info && info->InfoLines) info->InfoLines = nullptr;
  // The path belongs to the router: it goes before the router does.
  DestroyPath();
  if (ownRouter_) moduleRouterBinder().UnloadRouterLibrary();
  router_ = nullptr;
  ownRouter_ = false;
  return 0;
}

// The old path is destroyed before the user chooses, so a cancelled selection leaves the plug-in
// without a path.
int32_t SerialBootPlugin::ChangePath(uint32_t* pathId) {
  BeforeChangePath();
  if (!router_ || !pathId) return 1;
  DestroyPath();
  int32_t typeMask = 1;
  TpPath* chosen = nullptr;
  if (router_->UserSelectPath(&typeMask, pathId, &chosen) == 0 && chosen) {
    path_ = chosen;
    return 0;
  }
  // A path handed back together with an error code is not kept, so it is destroyed here.
  if (chosen) router_->DestroyPath(chosen);
  return 1;
}

// A failure that still yields a path leads to the user's selection in ChangePath; a failure
// without one just returns 1.
int32_t SerialBootPlugin::SetPath(uint32_t* pathId) {
  if (!router_ || !pathId) return 1;
  DestroyPath();
  int32_t type = 1;
  TpPath* chosen = nullptr;
  if (router_->SelectPath(&type, *pathId, &chosen) == 0 && chosen) {
    path_ = chosen;
    return 0;
  }
  if (chosen) {
    router_->DestroyPath(chosen);
    return ChangePath(pathId);
  }
  return 1;
}

int32_t SerialBootPlugin::LoadFirmwareFile(const char* fileName, int32_t, FwdlFileInfo* info) {
  // package_.load drops the previous package first, and with it the folder the loaded handlers
  // came from.
  ReleaseHandlers();
  if (!fileName || !package_.load(fileName)) return 1;
  if (info) {
    info->Crc = -1;
    info->Checksum = -1;
    info->InfoLines = nullptr;
  }
  return 0;
}

// Required before each run, because state_ keeps its end value after the last one. The port is
// opened later, by the first Step.
int32_t SerialBootPlugin::PrepareFirmwareDownload() {
  state_ = 0;
  return 0;
}

int32_t SerialBootPlugin::RunFirmwareDownload() {
  int32_t result = Step();
  // While the run goes on, the result is Step's own, which can be a progress value instead of the
  // state. A state outside this range ends the run.
  if (state_ >= 0 && state_ < kRunDone) return result;
  EndRun();
  return state_;
}

void SerialBootPlugin::EndRun() {
  ReleaseHandlers();
  if (state_ == kRunDone) ui::messageBox("Success", kDoneText, ui::Buttons::Ok, ui::Icon::None);
  else errorBox(kFailedText);
  // The path goes with the run, so another run needs SetPath or ChangePath first.
  DestroyPath();
}

// Records the failure only; the clean-up follows in RunFirmwareDownload once Step has returned.
int32_t SerialBootPlugin::Fail() {
  state_ = kRunFailed;
  return state_;
}

int32_t SerialBootPlugin::Goto(int32_t state) {
  state_ = state;
  return state_;
}

uint64_t SerialBootPlugin::Now() const { return clock().nowMs(); }

void SerialBootPlugin::BeginBootWait(uint64_t& mark, const char* waitingText) {
  Flush();
  Status(waitingText);
  // Set 5 ms back, which shortens the gap before the first write. Unsigned arithmetic keeps this
  // right near zero: at Now() 2 the mark wraps, and 2 minus the mark is still 5.
  mark = Now() - 5;
  bootWaitStart_ = Now();
}

// Repeats the start text at intervals of at least kStartRepeatMs until a version reply is there or
// the overall limit has passed. The reply is looked for right after a write, so it may well answer
// an earlier one.
SerialBootPlugin::Reply SerialBootPlugin::WakeBootCode(uint64_t& mark) {
  if (Now() - mark < kStartRepeatMs) return Reply::NotYet;
  if (Elapsed(bootWaitStart_, kBootWaitLimitMs)) {
    Status("No answer from the device");
    return Reply::Failed;
  }
  mark = Now();
  if (!Write(reinterpret_cast<const uint8_t*>(kStartFwDl), std::strlen(kStartFwDl))) return Reply::Failed;
  uint8_t version[4];
  const Reply r = ReadReply(version, sizeof version, true);
  if (r != Reply::Ok) return r;
  char text[48];
  // The fourth byte is the check byte and is not shown: 01 04 0C EF gives "1.4 build 12".
  std::snprintf(text, sizeof text, "%d.%d build %d", version[0], version[1], version[2]);
  Status(text);
  clock().sleepMs(kPauseAfterBootVersionMs);
  return Reply::Ok;
}

void SerialBootPlugin::ReportModuleIds(const ModuleIds& ids) {
  char text[96];
  std::snprintf(text, sizeof text, "ModuleType 0x%x, NetworkType 0x%x, HwFuncId 0x%x", ids.moduleType,
                ids.networkType, ids.hwFuncId);
  Status(text);
}

bool SerialBootPlugin::OpenSerial() {
  Status("Opening COM port");
  if (!path_ || !router_) return false;
  if (router_->SerialOpen(path_, kSerialBaud, 8, 0, 0) != 0) {
    DestroyPath();
    return false;
  }
  // Old input is dropped before the identify byte is sent, so that it is not mistaken for the
  // answer.
  Flush();
  return WriteIdentify();
}

void SerialBootPlugin::Flush() {
  // A line that never goes quiet is not waited out: what still comes meets
  // the reply's own checks.
  dropSerialInput(*router_, path_, kFlushReadsMax, kReadTimeoutMs);
}

// A short write counts as a failure. The router takes a 16-bit count, so n must not exceed 65535.
bool SerialBootPlugin::Write(const uint8_t* bytes, size_t n) {
  uint16_t count = static_cast<uint16_t>(n);
  return router_->SerialWrite(path_, bytes, &count, kWriteTimeoutMs) == 0 && count == n;
}

bool SerialBootPlugin::WriteIdentify() { return Write(&kIdentifyByte, 1); }

bool SerialBootPlugin::InAmount(uint16_t& waiting) {
  waiting = 0;
  return router_->SerialGetInAmount(path_, &waiting) == 0;
}

// Takes nothing until n bytes are waiting, so NotYet leaves the input whole for the next try. With
// n at 4, 3 waiting bytes give NotYet, while of 9 waiting bytes 4 are read and 5 stay. A failed
// check has already consumed its bytes.
SerialBootPlugin::Reply SerialBootPlugin::ReadReply(uint8_t* into, size_t n, bool checked) {
  uint16_t waiting = 0;
  if (!InAmount(waiting)) return Reply::Failed;
  if (waiting < n) return Reply::NotYet;
  uint16_t count = static_cast<uint16_t>(n);
  if (router_->SerialRead(path_, into, &count, kReadTimeoutMs) != 0 || count != n) return Reply::Failed;
  if (checked && !checkByteOk(into, n)) return Reply::Failed;
  return Reply::Ok;
}

// Uses the item's first version only. version_ points into the package lists, so the package must
// stay loaded while its files are sent.
bool SerialBootPlugin::SelectItem(const PackageItem& item) {
  version_ = item.versions.empty() ? nullptr : &item.versions.front();
  fileIndex_ = 0;
  return HasFile();
}

bool SerialBootPlugin::HasFile() const { return version_ && fileIndex_ < version_->files.size(); }

bool SerialBootPlugin::NextFile() {
  ++fileIndex_;
  return HasFile();
}

// HasFile() must be true, since neither the version nor the index is checked here.
const PackageFile& SerialBootPlugin::CurrentFile() const { return version_->files[fileIndex_]; }

// Loads both handlers, opens the file, initialises the module handler and measures the file, so
// that DownloadStep can follow.
bool SerialBootPlugin::StartFile(const std::optional<std::string>& loaderText, int32_t baudRate) {
  ReleaseHandlers();
  const PackageFile& file = CurrentFile();
  if (!handlers_.loadFileHandler(file.fileDll, FileHandlerNeeds::DownloadEx)) {
    debug::output("serial-boot: " + handlers_.cause());
    errorBox(handlers_.error());
    return false;
  }
  if (!handlers_.loadModuleHandler(file.moduleDll)) {
    debug::output("serial-boot: " + handlers_.cause());
    errorBox(handlers_.error());
    handlers_.unload();
    return false;
  }
  const FileHandlerApi& fh = handlers_.file();
  const ModuleHandlerApi& mh = handlers_.module();
  if (!fh.Open(file.file.c_str(), "")) {
    errorBox(kOpenFailedText);
    handlers_.unload();
    return false;
  }
  // Set only after Open succeeded, so ReleaseHandlers closes no file that was not opened.
  fileOpen_ = true;
  FwFileHeader header{};
  header.Size = sizeof header;
  bool haveHeader = fh.GetFwFileHeader && fh.GetFwFileHeader(&header) != 0;
  // Set before Initialise so that text sent from inside that call already gets through.
  g_downloading = this;
  mh.Initialise(fh.GetNextFwRecord, forwardHandlerText, path_, file.moduleOptions.c_str());
  if (loaderText && mh.InitialiseVRXCOMPORT) {
    // Loader text "1 2", rate 115200 and header values 1 to 3 of 0xA, 0xB and 0xC give "1 2 115200
    // 0xb 0xc 0xa".
    char text[512];
    if (haveHeader)
      std::snprintf(text, sizeof text, "%s %d 0x%x 0x%x 0x%x", loaderText->c_str(), baudRate, header.Values[2],
                    header.Values[3], header.Values[1]);
    else
      std::snprintf(text, sizeof text, "%s %d", loaderText->c_str(), baudRate);
    mh.InitialiseVRXCOMPORT(text);
  }
  Status("Downloading " + version_->name + " " + version_->version);
  total_ = 0;
  FwRecord record{};
  while (fh.GetNextFwRecord(&record) && record.Length != 0) total_ += record.Length;
  // Counting has read the records to the end; without the rewind the module handler would find
  // none left to send.
  fh.ResetFwFile();
  repeat_ = true;
  return true;
}

// Progress is the transferred share of span added to base: with base 7, span 92 and 5000 of 10000
// bytes, 7 + 46 = 53. It is set only when the result is Running.
SerialBootPlugin::FileStep SerialBootPlugin::DownloadStep(int32_t base, int32_t span, int32_t& progress) {
  const ModuleHandlerApi& mh = handlers_.module();
  int32_t step = mh.DoDownload();
  // Read before the switch, because the finished case unloads the handlers.
  uint64_t bytes = mh.GetBytesTransferred();
  if (repeat_) {
    repeat_ = false;
    Status("Downloading " + version_->name + " " + version_->version);
  }
  switch (step) {
    case DOWNLOAD_STEP_AGAIN:
      // A file without data bytes stays at the start of its range.
      progress = base + static_cast<int32_t>(total_ ? bytes * static_cast<uint64_t>(span) / total_ : 0);
      return FileStep::Running;
    case DOWNLOAD_STEP_DONE:
      ReleaseHandlers();
      return FileStep::Done;
    case DOWNLOAD_STEP_FAILED:
      return FileStep::Failed;  // the caller reads the error text first, then releases
    default:
      progress = base;
      return FileStep::Running;
  }
}

// Null when no file handler is loaded or it offers no GetErrorString.
const char* SerialBootPlugin::LastHandlerError() const {
  return handlers_.fileLoaded() && handlers_.file().GetErrorString ? handlers_.file().GetErrorString() : nullptr;
}

// May be called at any stage and more than once: each part is tested before it is released.
void SerialBootPlugin::ReleaseHandlers() {
  // The file is closed before its handler goes.
  if (fileOpen_ && handlers_.fileLoaded() && handlers_.file().CloseFwFile) handlers_.file().CloseFwFile();
  fileOpen_ = false;
  handlers_.unload();
  if (g_downloading == this) g_downloading = nullptr;
}

}  // namespace zym::serialboot
