/*
 * Takes a firmware package from loading to its last file, with the download run as a state machine
 * that the caller drives. LoadPackage keeps the package and its chosen version,
 * PreparePackageDownload finds the route by asking the module for its ids and compares them with
 * the chosen item, and each RunPackageDownload call does one step. All of them share the one
 * PackageRouteState, whose needsPreparation flag blocks the run until a preparation succeeds.
 * ReleasePackageDownload gives up the path and handlers before a load or preparation, after a
 * failed step, at the end and on close.
 */
#include "package_route.h"

#include <algorithm>
#include <cstdio>

#include "flash_mails.h"
#include "handlers/router_binder.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "plugin.h"
#include "support/package_description.h"

namespace vrsflash {
namespace {

using zym::ui::Buttons;
using zym::ui::Icon;

constexpr const char* kInterfacesKey = "\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces";
constexpr const char* kRouterLibrary = "pathrouter.DLL";
constexpr const char* kUnableToDownload = "Unable to download firmware.";

// Module-information exchange.
constexpr uint8_t kResetKind = 2;
constexpr uint16_t kInfoResetTimeoutMs = 15000;
constexpr uint16_t kInfoMailTimeoutMs = 2000;
constexpr uint64_t kInfoReplyWaitMs = 4000;
// The size must match exactly, although only the first six bytes are decoded.
constexpr uint16_t kInfoReplyBytes = 10;

// Serial path and the boot code's module-id request.
constexpr uint32_t kSerialBaud = 57600;
constexpr uint8_t kSerialDataBits = 8;
constexpr uint32_t kSerialSettleMs = 500;
constexpr uint16_t kDrainReadTimeoutMs = 50;
// A module that keeps sending is not drained for ever.
constexpr int kMaxDrainBytes = 4096;
constexpr uint8_t kModuleIdRequest = 0x04;
constexpr uint16_t kRequestWriteTimeoutMs = 10;
constexpr uint16_t kReplyReadTimeoutMs = 250;
// Three 16-bit ids, high byte first, and a seventh byte that brings the 8-bit sum of the reply to
// zero.
constexpr uint16_t kModuleIdReplyBytes = 7;

// The record source numbers its records in 16 bits.
constexpr uint32_t kMaxRecords = 0xFFFF;

void box(const std::string& text, const char* caption = "Error", Icon icon = Icon::Error) {
  zym::ui::messageBox(caption, text, Buttons::Ok, icon);
}

// The callback is optional, so a null one drops the text.
void status(const char* text) {
  if (state().status) state().status(text);
}

void ZYM_CALL IgnoreHandlerMessage(const char*) {}

// High byte first: the bytes 0x01, 0x02 give 0x0102.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Without a dialog or a chosen version this refers to a static empty list, so callers can loop or
// compare the index without a null test. Take the reference anew after the dialog is replaced.
const std::vector<zym::PackageFirmwareFile>& chosenFiles() {
  static const std::vector<zym::PackageFirmwareFile> none;
  const auto& r = packageRoute();
  return r.dialog && r.dialog->ChosenVersion() ? r.dialog->ChosenVersion()->Files : none;
}

bool haveCurrentFile() { return packageRoute().currentFile < chosenFiles().size(); }
// The index isn't checked here; call it only when haveCurrentFile() holds.
const zym::PackageFirmwareFile& currentFile() { return chosenFiles()[packageRoute().currentFile]; }

void statusDownloading() {
  const std::string text = "Downloading file: " + MemberFileName(currentFile().File);
  status(text.c_str());
}

// The file handler's file closed, then both handler libraries freed.
void freeHandlers() {
  auto& r = packageRoute();
  if (!r.handlers) return;
  // CloseFwFile is code inside the handler library, so it has to run before unload. The binder
  // object itself stays for the next file.
  if (r.fileOpen && r.handlers->fileLoaded()) r.handlers->file().CloseFwFile();
  r.fileOpen = false;
  r.handlers->unload();
}

// Mailbox route: passes over the files that only the boot code takes.
void skipBootFiles() {
  // fileCount falls with each file passed over, since it divides the progress among the files.
  // With three files of which the first is a boot file it goes from 3 to 2, and each remaining
  // file is worth 50 percent instead of 33. A boot file further down the list is discounted only
  // when the run reaches it.
  auto& r = packageRoute();
  const auto& files = chosenFiles();
  while (r.currentFile < files.size() && files[r.currentFile].ModuleOptions.find("RL_BOOT") != std::string::npos) {
    ++r.currentFile;
    r.fileCount = std::max(0, r.fileCount - 1);
  }
}

// Counts the data records of the open file and readies the record source.
bool countRecords() {
  // Reads the whole file once through the handler, where a record of length 0 marks the end. The
  // count is also the total that the mailbox progress is measured against.
  auto& r = packageRoute();
  const zym::FileHandlerApi& h = r.handlers->file();
  r.recordCount = 0;
  for (;;) {
    FwRecord record{};
    if (!h.GetNextFwRecord(&record)) return false;
    if (record.Length == 0) break;
    // Stopping at 65536, one past the limit, bounds the loop and still lets the test below tell
    // too many records from exactly 65535.
    if (++r.recordCount > kMaxRecords) break;
  }
  // A file without records would never reach its checksum, one with more
  // than the mails can number would be cut short: neither is flashed.
  if (r.recordCount == 0 || r.recordCount > kMaxRecords) {
    box("Download failed, failed to validate firmware file");
    return false;
  }
  // Counting has used up the records, so the handler must go back to the first one before the
  // record source pulls from it. The range test above makes the narrowing cast lossless.
  h.ResetFwFile();
  r.recordFlash->Start(static_cast<uint16_t>(r.recordCount), h.GetNextFwRecord);
  return true;
}

// Share of the current file done, in percent; an empty file counts as done.
int64_t share(uint64_t done, uint64_t total) {
  // The lower bound makes a started file show at least 1: 1 of 1000 computes to 0 and returns 1,
  // 500 of 1000 returns 50. The upper bound holds when done exceeds total.
  if (total == 0) return 100;
  return std::clamp<int64_t>(static_cast<int64_t>(done * 100 / total), 1, 100);
}

// progress of the files so far plus this file's part of it; a computed 100
// shows as 98 until the last file is done.
int32_t fileProgress(int64_t percent) {
  // The division drops the remainder: with three files a finished one adds 33, so the bases run 0,
  // 33, 66 and the last file ends at 99. With two files the second reaches 50 + 50 = 100 and is
  // returned as 98. The max keeps a fileCount of 0 from dividing by zero.
  const auto& r = packageRoute();
  const int64_t p = percent / std::max(1, r.fileCount) + r.progressBase;
  return static_cast<int32_t>(p >= 100 ? 98 : p);
}

// Common exit of a failed step. needsPreparation makes the following run calls answer -1 at their
// first test, before they touch the handlers released here. withMessage adds the general message
// box to whatever the failing step has shown itself.
int32_t failRun(bool withMessage) {
  auto& r = packageRoute();
  status("Download failed!");
  if (withMessage) box(kUnableToDownload);
  r.runState = kPackageStart;
  r.needsPreparation = true;
  ReleasePackageDownload();
  return -1;
}

// The comparison of the preparation: the message of the first difference,
// or nullptr when the module matches the chosen item.
const char* idsMismatch(const ModuleIds& module) {
  // The caller must have checked that ChosenItem() isn't null. The package holds the ids as text,
  // so each is converted before it is compared, and text that is no whole number gives the read
  // error instead of a mismatch. The order of the table decides which message wins when several
  // ids differ.
  const zym::PackageItem* item = packageRoute().dialog->ChosenItem();
  struct Check {
    const std::string& text;
    uint16_t value;
    const char* message;
  };
  const Check checks[] = {
      {item->ModuleId, module.moduleType, "Module type in firmware doesn't match physical module"},
      {item->NetworkId, module.networkId, "Network ID in firmware doesn't match physical module"},
      {item->HardwareFuncId, module.hwFuncId, "Hardware ID in firmware doesn't match physical module"},
  };
  for (const Check& c : checks) {
    const auto wanted = zym::WholeNumberValue(c.text);
    if (!wanted) return "Unable to read module information from Firmware package";
    if (*wanted != c.value) return c.message;
  }
  return nullptr;
}

}  // namespace

// recordFlash needs the message id from state(), so it is made at the first call and not by a
// member initialiser. ClosePackageRoute leaves it in place.
PackageRouteState& packageRoute() {
  static PackageRouteState r;
  if (!r.recordFlash) r.recordFlash = std::make_unique<RecordFlash>(state().recordMsgId);
  return r;
}

std::string PkgStoreFolder() {
  auto key = zym::registry::RegKey::open(zym::registry::Hive::LocalMachine, kInterfacesKey,
                                         zym::registry::Access::Read);
  if (!key) return {};
  std::string folder;
  // There is no break, so a later match replaces an earlier one. The separator is kept:
  // "/opt/zym/vrsapi.so" gives "/opt/zym/". A matching path without a separator sets the folder
  // back to empty.
  for (const std::string& name : key->valueNames()) {
    const auto path = key->readString(name);
    if (!path || (path->find("vrsapi.dll") == std::string::npos && path->find("vrsapi.so") == std::string::npos))
      continue;
    const size_t slash = path->find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
  }
  return folder;
}

// ---- loading ----

int32_t LoadPackage(const std::string& fileName, FwdlFileInfo* info) {
  auto& r = packageRoute();
  // The handlers were loaded from the old package's member files, so they are freed before the
  // dialog that holds the package goes.
  ReleasePackageDownload();
  r.needsPreparation = true;
  r.dialog.reset();
  r.loadedFileCount = 0;
  // The binding is kept from one package load to the next until ClosePackageRoute. A failed
  // attempt leaves it null, so the next load tries again.
  if (!r.pkgStore) {
    std::string error;
    r.pkgStore = zym::PkgStore::OpenPkgStoreLibrary(PkgStoreFolder(), &error);
    if (!r.pkgStore) {
      zym::debug::output("vrsflash: " + error);
      box("Failed to open Dll, cannot continue!\n(pkgstore)");
      zym::ui::requestQuit();
      return 4;
    }
  }
  r.dialog = std::make_unique<TFirmwarePackage>(*r.pkgStore);
  // Each result but 0 drops the dialog, so a later preparation stops at its first test. Result 1
  // returns without a message box. After 0 the code below relies on ChosenVersion() being set.
  switch (r.dialog->LoadFirmwarePackage(fileName)) {
    case 0: break;
    case 1: r.dialog.reset(); return 2;
    case 2:
      r.dialog.reset();
      box("No XML file found. Invalid firmware package.");
      return 4;
    case 3:
      r.dialog.reset();
      box("Unable to extract files from firmware package.");
      return 4;
    default:
      r.dialog.reset();
      box("Could not load firmware package.");
      return 4;
  }
  if (info) {
    info->Crc = -1;
    info->Checksum = -1;
  }
  std::vector<std::string> lines = {"Version: " + r.dialog->ChosenVersion()->Version, "", "File List",
                                    std::string(29, '=')};
  for (const auto& f : r.dialog->ChosenVersion()->Files) lines.push_back(MemberFileName(f.File));
  r.loadedFileCount = static_cast<int32_t>(r.dialog->ChosenVersion()->Files.size());
  state().infoList.Assign(std::move(lines));
  // The block belongs to state().infoList, so the host may use it only until the list is assigned
  // again or cleared.
  if (info) info->InfoLines = state().infoList.block();
  return 0;
}

// ---- identification ----

bool RequestModuleInfo(ModuleIds& ids) {
  PluginState& s = state();
  if (!s.vrs) return false;
  // The result of the reset isn't looked at; whether the module can talk is decided by the mail
  // exchange that follows. A false return makes PreparePackageDownload turn to the serial route.
  s.vrs->Reset(s.handle, kResetKind, kInfoResetTimeoutMs);
  Mail mail = MakeMail(1, kInfoPrepare, kCommandModuleInfo);
  if (s.vrs->SendMail(s.handle, &mail, kInfoMailTimeoutMs) != 0) return false;
  zym::Clock& clock = zym::clock();
  const uint64_t start = clock.nowMs();
  for (;;) {
    // The time is tested before each receive, so the total wait can pass 4000 ms by the length of
    // one receive, which is given up to 2000 ms.
    if (clock.nowMs() - start >= kInfoReplyWaitMs) {
      box("Response to GET_MODULE_INFO never came");
      return false;
    }
    Mail reply{};
    if (s.vrs->ReceiveMail(s.handle, &reply, kInfoMailTimeoutMs) != 0) return false;
    const MailHeader& h = reply.Header;
    // Both bits of 0x0006 must be set, and the id and command must be those of the request, before
    // a mail counts as the answer.
    if ((h.MsgInfo & 0x0006) == 0x0006 && h.MsgId == 1 && h.Command == kCommandModuleInfo) {
      if (IsRefused(h.MsgInfo) || h.DataSize != kInfoReplyBytes) {
        box("Error in response to GET_MODULE_INFO");
        return false;
      }
      // The size test above guarantees that these six bytes are there.
      ids = {be16(reply.Data), be16(reply.Data + 2), be16(reply.Data + 4)};
      return true;
    }
    zym::ui::processMessages();  // any other mail is dropped
  }
}

// Drains old input, sends the one-byte request and accepts the reply only when it is complete and
// its checksum holds. ids is written on success alone.
bool ProbeSerialModule(ModuleIds& ids) {
  auto& r = packageRoute();
  const zym::RouterApi& tp = zym::moduleRouterBinder().api();
  if (!zym::moduleRouterBinder().bound() || !r.serialPath) return false;
  // Bytes left over from earlier traffic would otherwise be taken for the start of the reply. The
  // first read that fails or brings nothing ends the drain.
  for (int drained = 0; drained < kMaxDrainBytes; ++drained) {
    uint8_t byte = 0;
    uint16_t count = 1;
    if (tp.SerialRead(r.serialPath, &byte, &count, kDrainReadTimeoutMs) != 0 || count == 0) break;
  }
  uint8_t request = kModuleIdRequest;
  // count goes in as the number of bytes wanted and comes back as the number moved, so it is set
  // again before each call.
  uint16_t count = 1;
  if (tp.SerialWrite(r.serialPath, &request, &count, kRequestWriteTimeoutMs) != 0) return false;
  uint8_t reply[kModuleIdReplyBytes] = {};
  count = kModuleIdReplyBytes;
  if (tp.SerialRead(r.serialPath, reply, &count, kReplyReadTimeoutMs) != 0 || count < kModuleIdReplyBytes)
    return false;
  // The sum wraps at 8 bits. For 01 01 00 25 00 07 in hex it is 2E, so the last byte must be D2 to
  // reach 100, which is 0 in a byte; the ids are then 0x0101, 0x0025 and 0x0007.
  uint8_t sum = 0;
  for (uint8_t b : reply) sum = static_cast<uint8_t>(sum + b);
  if (sum != 0) return false;
  ids = {be16(reply), be16(reply + 2), be16(reply + 4)};
  return true;
}

int32_t PreparePackageDownload(uint32_t routeMask) {
  auto& r = packageRoute();
  // Whatever an earlier preparation left (a path, a binding) is given up first.
  ReleasePackageDownload();
  r.needsPreparation = true;
  if (!r.dialog || !r.dialog->ChosenItem()) return 1;

  status("Reading Module information...");
  ModuleIds module;
  // The mailbox is tried first whatever the mask says, and the mask is applied to the route found.
  // A mask of kRouteSerial alone thus refuses a module that answers by mail: 1 & 2 is 0.
  r.route = PackageRoute::Mailbox;
  if (!RequestModuleInfo(module)) r.route = PackageRoute::Serial;
  const uint32_t bit = r.route == PackageRoute::Serial ? kRouteSerial : kRouteMailbox;
  if ((routeMask & bit) == 0) {
    status("");
    box("Unable to communicate with the module");
    return 1;
  }

  if (r.route == PackageRoute::Serial) {
    if (zym::LoadRouterLibrary(kRouterLibrary) != zym::ROUTER_BIND_DONE) {
      status("");
      box("Failed to load pathrouter.dll");
      return 1;
    }
    const zym::RouterApi& tp = zym::moduleRouterBinder().api();
    // Gives up the path and the library before a message box waits for the user.
    auto giveUp = [] {
      ReleasePackageDownload();
      status("");
      return 1;
    };
    int32_t typeMask = 1;
    uint32_t pathId = 0;
    TpPath* path = nullptr;
    if (tp.UserSelectPath(&typeMask, &pathId, &path) != 0 || !path) return giveUp();
    // Stored before the open, so that a release after a failed open still destroys the path.
    // serialOpen follows only on success, which keeps SerialClose away from a path that never
    // opened.
    r.serialPath = path;
    if (tp.SerialOpen(path, kSerialBaud, kSerialDataBits, 0, 0) != 0) {
      giveUp();
      box("Could not open serial path");
      return 1;
    }
    r.serialOpen = true;
    zym::clock().sleepMs(kSerialSettleMs);
    zym::ui::processMessages();
    status("Verifying module type");
    // On this route the ids compared below come from the boot code's reply, because the mailbox
    // attempt left them unset.
    if (!ProbeSerialModule(module)) {
      giveUp();
      box("Failed to identify module");
      return 1;
    }
  }
  if (const char* mismatch = idsMismatch(module)) {
    ReleasePackageDownload();
    status("");
    box(mismatch);
    return 1;
  }

  r.runState = kPackageStart;
  // skipBootFiles lowers fileCount during a run, so each preparation starts again from the full
  // number.
  r.fileCount = r.loadedFileCount;
  r.needsPreparation = false;
  return 0;
}

// ---- download ----

bool PrepareFileHandlers() {
  // Needs a loaded package and a valid currentFile. The member files are checked first, then the
  // handlers of the previous file make way for the new ones. Only the serial route needs a module
  // handler; on the mailbox route RecordFlash sends the records.
  auto& r = packageRoute();
  const TFirmwarePackage& pkg = *r.dialog;
  const zym::PackageFirmwareFile& f = currentFile();
  const bool serial = r.route == PackageRoute::Serial;
  const std::string filePath = pkg.MemberPath(f.File);
  const std::string moduleDll = pkg.MemberPath(f.ModuleDll);
  const std::string fileDll = pkg.MemberPath(f.FileDll);
  if (!zym::fs::fileExists(filePath)) {
    box("Download failed, did not find download file");
    return false;
  }
  if (serial && !zym::fs::fileExists(moduleDll)) {
    box("Download failed, did not find module handler dll");
    return false;
  }
  if (!zym::fs::fileExists(fileDll)) {
    box("Download failed, did not find file handler dll");
    return false;
  }
  freeHandlers();
  if (!r.handlers) r.handlers = zym::makePackageHandlerBinder();
  zym::HandlerBinder& hb = *r.handlers;
  if (!hb.loadFileHandler(fileDll, zym::FileHandlerNeeds::Download)) {
    zym::debug::output("vrsflash: " + hb.cause());
    box(hb.error());
    return false;
  }
  if (serial && !hb.loadModuleHandler(moduleDll)) {
    zym::debug::output("vrsflash: " + hb.cause());
    // The text is copied before unload, so the box doesn't depend on what the binder keeps
    // afterwards.
    const std::string text = hb.error();
    hb.unload();
    box(text);
    return false;
  }
  const zym::FileHandlerApi& h = hb.file();
  if (!h.OpenFwFile(filePath.c_str(), "")) {
    freeHandlers();
    box("Download failed, failed to open firmware file");
    return false;
  }
  r.fileOpen = true;
  // The result is the size of the file or -1. The serial route uses it as the total for the
  // progress and adds it to bytesTotal.
  r.fileSize = h.ValidateFwFile(nullptr);
  if (r.fileSize == -1) {
    freeHandlers();
    box("Download failed, failed to validate firmware file");
    return false;
  }
  h.ResetFwFile();
  if (serial) {
    const std::string options = pkg.OptionText(f.ModuleOptions);
    // The module handler is given the file handler's read function and the serial path, so the
    // file handler has to stay loaded, with its file open, while DoDownload runs.
    hb.module().Initialise(h.GetNextFwRecord, IgnoreHandlerMessage, r.serialPath, options.c_str());
  }
  return true;
}

void ReleasePackageDownload() {
  auto& r = packageRoute();
  zym::RouterBinder& binder = zym::moduleRouterBinder();
  // Closing and destroying the path are calls into the router library and must come before it is
  // unloaded. The cleared pointer and flags make a repeated call pass over the path.
  if (r.serialPath && binder.bound()) {
    if (r.serialOpen) binder.api().SerialClose(r.serialPath);
    binder.api().DestroyPath(r.serialPath);
  }
  r.serialPath = nullptr;
  r.serialOpen = false;
  zym::UnloadRouterLibrary();
  freeHandlers();
}

// Each call does one step of the current state and returns the progress, so the caller repeats it
// until 100 or -1. The order is start, then serial or mailbox for as long as files remain, then
// finishing and done.
int32_t RunPackageDownload() {
  auto& r = packageRoute();
  if (r.needsPreparation || !r.dialog || !r.dialog->ChosenVersion()) return -1;
  const auto& files = chosenFiles();
  switch (r.runState) {
    case kPackageStart:
      status("Download Started");
      r.currentFile = 0;
      r.progressBase = 0;
      r.bytesTotal = 0;
      if (r.route == PackageRoute::Serial) {
        if (files.empty()) {
          // Nothing to send: finished, as the mailbox route finishes.
          r.runState = kPackageFinishing;
          r.progress = 99;
          break;
        }
        if (!PrepareFileHandlers()) return failRun(false);
        r.progress = 1;
        statusDownloading();
        r.runState = kPackageSerial;
      } else {
        skipBootFiles();
        if (!haveCurrentFile()) {
          r.runState = kPackageFinishing;
          // With only boot files in the version there is nothing to send by mail; 99 leaves the
          // end message and the 100 to the next call.
          r.progress = 99;
          break;
        }
        if (!PrepareFileHandlers() || !countRecords()) return failRun(false);
        r.progress = 2;
        statusDownloading();
        r.runState = kPackageMailbox;
      }
      break;

    case kPackageSerial: {
      const zym::HandlerBinder& hb = *r.handlers;
      const DownloadStep step = hb.module().DoDownload();
      // Computed before the result is tested, so that a finished file's full share is in progress
      // when it becomes the base of the next one. With two files the first ends at 50 and the
      // second counts up from there.
      r.progress = fileProgress(share(hb.module().GetBytesTransferred(), static_cast<uint64_t>(r.fileSize)));
      if (step == DOWNLOAD_STEP_FAILED) return failRun(true);
      if (step == DOWNLOAD_STEP_DONE) {
        r.progressBase = r.progress;
        r.bytesTotal += static_cast<uint64_t>(r.fileSize);
        ++r.currentFile;
        if (!haveCurrentFile()) {
          r.progress = 99;
          r.runState = kPackageFinishing;
        } else {
          statusDownloading();
          // The state stays kPackageSerial; the next call goes on with the new file's handlers.
          if (!PrepareFileHandlers()) return failRun(true);
        }
      }
      break;
    }

    case kPackageMailbox: {
      // Filled afresh at each step, so a changed callback, erase delay or handle counts from the
      // next step on.
      FlashLink link;
      link.vrs = state().vrs.get();
      link.handle = state().handle;
      link.status = state().status;
      link.eraseDelayMs = state().eraseDelayMs;
      link.localTime = state().localTime;
      const int result = link.vrs ? r.recordFlash->Step(link) : static_cast<int>(kFlashFailed);
      if (result == kFlashFailed) return failRun(true);
      if (result == kFlashStepDone) {
        // Measured in records, not bytes: 50 of 200 is 25 percent, which adds 12 when two files
        // share the range.
        r.progress = fileProgress(share(r.recordFlash->progress().blockNumber, r.recordCount));
      } else {
        // The bytes of every flashed file count in the final message.
        r.bytesTotal += r.recordFlash->progress().bytesSent;
        ++r.currentFile;
        // Must follow the increment, so that haveCurrentFile() asks about a file the mailbox can
        // take.
        skipBootFiles();
        if (!haveCurrentFile()) {
          r.progress = 99;
          r.runState = kPackageFinishing;
        } else {
          r.progressBase = r.progress;
          statusDownloading();
          if (!PrepareFileHandlers()) return failRun(true);
          if (!countRecords()) return failRun(false);
        }
      }
      break;
    }

    case kPackageFinishing: {
      status("Download complete!");
      r.progress = 100;
      // The path and the handlers are given up before the message box waits for the user.
      ReleasePackageDownload();
      char text[64];
      // Whole kBytes only: 2047 bytes show as 1.
      std::snprintf(text, sizeof text, "%llu kBytes transferred!", static_cast<unsigned long long>(r.bytesTotal / 1024));
      box(text, "Transfer OK", Icon::Information);
      r.runState = kPackageDone;
      break;
    }

    case kPackageDone: r.progress = 100; break;

    default: return failRun(false);
  }
  zym::ui::processMessages();
  return r.progress;
}

int32_t ClosePackageRoute() {
  auto& r = packageRoute();
  // The order follows the dependencies: handlers and path first, then the dialog, and pkgStore
  // last, because the dialog was built on a reference to it.
  ReleasePackageDownload();
  r.handlers.reset();
  r.dialog.reset();
  r.loadedFileCount = 0;
  r.needsPreparation = true;
  r.runState = kPackageStart;
  r.pkgStore.reset();
  return 0;
}

}  // namespace vrsflash
