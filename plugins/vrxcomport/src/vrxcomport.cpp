/*
 * Drives one download as a state machine that Step advances a little per call. States 0 and 1 open
 * the port and look for a boot code that already runs; 2 to 4 wake it and ask for its ids again.
 * CheckModuleIds then picks loader and target, and states 5 to 7 send their files, loader first,
 * returning to 5 until both are used up. timeMark_ is shared by the waiting states, each of which
 * sets it for the next.
 */
#include "vrxcomport/vrxcomport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace zym::serialboot {

// A rate that is not in the list leaves the index at 0, so 9600 shows "57600".
TBaudForm::TBaudForm(int32_t baudRate) : Items{"57600", "115200", "500000"} {
  const std::string current = std::to_string(baudRate);
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i] == current) ItemIndex = static_cast<int>(i);
}

void TBaudForm::SelectItem(int index) {
  // A combo box reports -1 when nothing is selected; such an index leaves the choice as it was.
  if (index >= 0 && index < static_cast<int>(Items.size())) ItemIndex = index;
}

int32_t TBaudForm::OkClick(int32_t oldRate) const {
  if (ItemIndex < 0 || ItemIndex >= static_cast<int>(Items.size()) || Items[ItemIndex].empty()) return oldRate;
  return static_cast<int32_t>(std::strtol(Items[ItemIndex].c_str(), nullptr, 10));
}

// Fills the first label and value, the modes and the delay; other fields keep what the caller put
// there.
int32_t VrxComPort::UpdateSettings(uint32_t*, FwdlSettings* settings) {
  if (!settings) return 1;
  std::snprintf(settings->ExtLabel1, sizeof settings->ExtLabel1, "%s", "Baudrate:");
  std::snprintf(settings->ExtValue1, sizeof settings->ExtValue1, "%d", baudRate_);
  settings->SupportedModes = FWDL_SUPPORTS_FIRMWARE;
  settings->MinEraseDelay = 0;
  return 0;
}

void VrxComPort::BeforeChangePath() {
  TBaudForm form(baudRate_);
  // The dialog's result is not used: closing it by its close box changes
  // nothing, and the path selection follows either way.
  if (ui::showDialog(form, baudFormView(), TBaudForm::mrCancel) == TBaudForm::mrOk)
    baudRate_ = form.OkClick(baudRate_);
}

// Returning state_ unchanged means wait and call again. In the first window no limit applies here,
// since state 1 ends that wait itself.
int32_t VrxComPort::CheckModuleIds(bool firstWindow) {
  uint16_t waiting = 0;
  if (!InAmount(waiting)) return Fail();
  if (waiting < 7) {
    if (!firstWindow && Elapsed(timeMark_, kReplyLimitMs)) {
      Status("No answer from the device");
      return Fail();
    }
    return state_;
  }
  // ReadReply would accept the first 7 bytes and leave the rest, so a longer input is refused
  // before it.
  if (waiting > 7) return Fail();
  uint8_t reply[7];
  if (ReadReply(reply, sizeof reply, true) != Reply::Ok) return Fail();
  ModuleIds ids = moduleIdsOf(reply);
  ReportModuleIds(ids);
  // Cleared first, so a failed choice leaves no text from an earlier device.
  loaderText_.clear();
  ItemChoice choice = chooseItems(package().lists(), ids.moduleType, ids.networkType, ids.hwFuncId);
  // A loader text that does not fit is refused rather than cut.
  if (!choice.loader || !choice.target || choice.loaderText.size() > kMaxLoaderText) return Fail();
  loader_ = choice.loader;
  target_ = choice.target;
  loaderText_ = choice.loaderText;
  return Goto(5);
}

int32_t VrxComPort::Step() {
  switch (state_) {
    case 0:
      if (!OpenSerial()) return Fail();
      timeMark_ = Now();
      return Goto(1);
    case 1:
      // Tested before the input is read: an answer found after the window is discarded by the
      // flush in BeginBootWait, and the device is asked again in state 3.
      if (Elapsed(timeMark_, kFirstAnswerWindowMs)) {
        BeginBootWait(timeMark_, "Waiting for Velmor Brevox to be booted...");
        return Goto(2);
      }
      // A boot code that already runs answers the first identify byte at once.
      return CheckModuleIds(true);
    case 2:
      switch (WakeBootCode(timeMark_)) {
        case Reply::NotYet:
          return state_;
        case Reply::Failed:
          return Fail();
        case Reply::Ok:
          break;
      }
      return Goto(3);
    case 3:
      // Repeated start texts can leave extra answers behind, and CheckModuleIds fails on more than
      // 7 waiting bytes.
      Flush();
      if (!WriteIdentify()) return Fail();
      timeMark_ = Now();
      return Goto(4);
    case 4:
      return CheckModuleIds(false);
    case 5: {
      const PackageItem* item = nullptr;
      // Each pointer is cleared as it is taken, so successive visits give the loader, then the
      // target, then the end of the run.
      if (loader_) {
        item = loader_;
        loader_ = nullptr;
        currentLoaderText_ = loaderText_;
      } else if (target_) {
        item = target_;
        target_ = nullptr;
        currentLoaderText_.clear();
      } else {
        return Goto(kRunDone);
      }
      // An item without a version or without files has nothing to send.
      return SelectItem(*item) ? Goto(6) : Goto(5);
    }
    case 6:
      // Even an empty text counts as given, so the target's files also reach InitialiseVRXCOMPORT,
      // with just the rate and header values.
      if (!StartFile(currentLoaderText_, baudRate_)) return Fail();
      return Goto(7);
    case 7: {
      int32_t progress = 0;
      // Progress runs from 7 to 99 for each file while state_ stays 7.
      switch (DownloadStep(7, 92, progress)) {
        case FileStep::Running:
          return progress;
        case FileStep::Done:
          return Goto(NextFile() ? 6 : 5);
        case FileStep::Failed:
          ReleaseHandlers();
          return Fail();
      }
      return Fail();
    }
    default:
      return Fail();
  }
}

}  // namespace zym::serialboot
