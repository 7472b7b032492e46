#include "vrxmodbus/vrxmodbus.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "handlers/module_options.h"
#include "platform/clock.h"
#include "support/package_description.h"

namespace zym::serialboot {

int32_t VrxModbus::UpdateSettings(uint32_t*, FwdlSettings* settings) {
  if (!settings) return 1;
  settings->SupportedModes = FWDL_SUPPORTS_FIRMWARE;
  settings->MinEraseDelay = 0;
  return 0;
}

const PackageItem* VrxModbus::FindItem(uint32_t moduleType, uint32_t networkType, uint32_t hwFuncId) const {
  for (const PackageItem& item : package().lists().items)
    if (idNumber(item.moduleId) == moduleType && idNumber(item.networkId) == networkType &&
        idNumber(item.hardwareFuncId) == hwFuncId)
      return &item;
  return nullptr;
}

int32_t VrxModbus::TimedOut(uint64_t since) {
  // Judged by when this step began, not by when it got here: the step has
  // looked at the line since, so a reply that came in time and waits there
  // is never lost to a window that a step running late takes as over.
  if (stepAt_ <= since || stepAt_ - since <= kReplyLimitMs) return state_;
  Status("No answer from the device");
  return Fail();
}

int32_t VrxModbus::ReadModuleIds(bool firstWindow) {
  uint8_t reply[7];
  switch (ReadReply(reply, sizeof reply, true)) {
    case Reply::NotYet:
      return firstWindow ? state_ : TimedOut(t_);
    case Reply::Failed:
      return Fail();
    case Reply::Ok:
      break;
  }
  ModuleIds ids = moduleIdsOf(reply);
  if (!secondPass_) {
    first_ = ids;
    if (!FindItem(ids.moduleType, ids.networkType, ids.hwFuncId)) return Fail();
    ReportModuleIds(ids);
    return Goto(9);
  }
  second_ = ids;
  if (!FindItem(ids.moduleType, ids.networkType, ids.hwFuncId)) return Fail();
  return Goto(10);
}

int32_t VrxModbus::RamLoaderAnswer() {
  // The answer is one byte that names no request: a second answer to what
  // went before, or a line glitch, arriving just after the frame reads as the
  // loader's, with its real answer right behind. So the answer counts only
  // when the line stays quiet behind it, and everything that came in that
  // time is judged with it (AcceptanceJudge).
  uint16_t waiting = 0;
  if (!InAmount(waiting)) return Fail();
  if (!answer_) {
    if (waiting == 0) return TimedOut(t_);
    uint8_t first = 0;
    if (ReadReply(&first, 1, false) != Reply::Ok) return Fail();
    // The frame has no more-time answer: anything but 0 refuses.
    if (first != kLoaderAccepted) return Fail();
    answer_.emplace(Now(), AcceptanceJudge::MoreTimeAnswer::Refuses);
    --waiting;
  }
  if (waiting > 0) {
    uint8_t bytes[64];
    uint16_t count = waiting < sizeof bytes ? waiting : static_cast<uint16_t>(sizeof bytes);
    if (router_->SerialRead(path_, bytes, &count, kReadTimeoutMs) != 0) return Fail();
    answer_->heard(std::span<const uint8_t>(bytes, count), Now());
  }
  // Judged for when this step began: what waited then has been read, and
  // whatever this read took counts from its end, so bytes beyond its share
  // keep the verdict open until a later step has read them.
  switch (answer_->verdict(stepAt_)) {
    case AcceptanceJudge::Verdict::Open:
      return state_;
    case AcceptanceJudge::Verdict::Accepted:
      return Goto(afterRamLoader_);
    case AcceptanceJudge::Verdict::MoreTime:
    case AcceptanceJudge::Verdict::Refused:
    case AcceptanceJudge::Verdict::NeverQuiet:
      break;
  }
  return Fail();
}

int32_t VrxModbus::StartItem(const PackageItem* item, int32_t afterItem) {
  if (!item) return Fail();
  item_ = item;
  afterItem_ = afterItem;
  return Goto(12);
}

int32_t VrxModbus::Step() {
  stepAt_ = Now();
  switch (state_) {
    case 0:
      secondPass_ = false;
      if (!OpenSerial()) return Fail();
      t_ = w_ = Now();
      return Goto(1);
    case 1:
      if (Elapsed(w_, kFirstAnswerWindowMs)) {
        BeginBootWait(w_, "Waiting for VRX to be booted...");
        return Goto(2);
      }
      return ReadModuleIds(true);
    case 2:
      switch (WakeBootCode(w_)) {
        case Reply::NotYet:
          return state_;
        case Reply::Failed:
          return Fail();
        case Reply::Ok:
          break;
      }
      return Goto(3);
    case 3:
      Flush();
      if (!WriteIdentify()) return Fail();
      Status("Waiting for hardware response...");
      t_ = Now();
      return Goto(4);
    case 4:
      return ReadModuleIds(false);
    case 5:
      // The one-byte answer carries no check and names no request: a byte
      // already waiting (the RAM loader's start, a line glitch) would pass
      // for it, so it is dropped first.
      Flush();
      if (!Write(kGoToRamLoaderFrame, sizeof kGoToRamLoaderFrame)) return Fail();
      Status("Waiting for hardware response...");
      t_ = Now();
      answer_.reset();
      return Goto(6);
    case 6:
      return RamLoaderAnswer();
    case 7:
      Flush();  // as before the RAM-loader frame
      if (!Write(kBrandQueryFrame, sizeof kBrandQueryFrame)) return Fail();
      Status("Waiting for hardware response...");
      t_ = Now();
      return Goto(8);
    case 8: {
      uint8_t reply[6];
      switch (ReadReply(reply, sizeof reply, true)) {
        case Reply::NotYet:
          return TimedOut(t_);
        case Reply::Failed:
          return Fail();
        case Reply::Ok:
          break;
      }
      if (reply[0] != 0) return Fail();
      uint32_t brand = reply[1] + 256u * reply[2];
      if (brand != expectedBrand_) {  // a BRAND= number too wide matches no brand
        Status("ERROR: Firmware not for this brand.");
        return Fail();
      }
      return Goto(afterBrand_);
    }
    case 9: {
      const PackageItem* loader = FindItem(first_.moduleType, 0, 0);
      if (loader) secondPass_ = true;
      return StartItem(loader, 3);
    }
    case 10:
      return StartItem(FindItem(second_.moduleType, second_.networkType, second_.hwFuncId), 11);
    case 11:
      return StartItem(FindItem(first_.moduleType, first_.networkType, first_.hwFuncId), kRunDone);
    case 12:
      // An item without a version or without files has nothing to send.
      return SelectItem(*item_) ? Goto(13) : Goto(afterItem_);
    case 13:
      if (!StartFile(std::nullopt, 0)) return Fail();
      return Goto(15);
    case 14: {
      uint16_t waiting = 0;
      if (!InAmount(waiting)) return Fail();
      if (waiting == 0) return TimedOut(t_);
      // The byte counts however late this step runs: the window is over only
      // once a look after its end found nothing (above), and a step that
      // runs late cannot tell when the byte came.
      uint8_t byte = 0;
      if (ReadReply(&byte, 1, false) != Reply::Ok || byte != kReadyByte) return Fail();
      return Goto(afterReady_);
    }
    case 15: {
      int32_t progress = 0;
      const std::string options = CurrentFile().moduleOptions;
      switch (DownloadStep(15, 84, progress)) {
        case FileStep::Running:
          return progress;
        case FileStep::Failed: {
          const char* error = LastHandlerError();
          Status(std::string("Download FAILED! (error: ") + (error ? error : "Unknown") + ")");
          ReleaseHandlers();
          return Fail();
        }
        case FileStep::Done:
          break;
      }
      int32_t next = NextFile() ? 13 : afterItem_;
      // Each keyword saves the state set before it, so with several the ready
      // byte comes first, then the brand query, then the RAM-loader frame.
      if (options.find("GO_TO_RAMLOADER") != std::string::npos) {
        afterRamLoader_ = next;
        next = 5;
      }
      if (size_t at = options.find("BRAND="); at != std::string::npos) {
        expectedBrand_ = CNumberInField(std::string_view(options).substr(at + 6), kBrandMax);
        afterBrand_ = next;
        next = 7;
      }
      // As a whole word, by the rule the module handler reads it with: the
      // boot-loader handler leaves its verdict to this check.
      if (hasOptionWord(options, kReadyByteKeyword)) {
        afterReady_ = next;
        t_ = Now();
        next = 14;
      }
      return Goto(next);
    }
    default:
      return Fail();
  }
}

}  // namespace zym::serialboot
