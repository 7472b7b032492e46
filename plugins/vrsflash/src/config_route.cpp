/*
 * Loads a command file into the shared plug-in state and sends its commands to the module, one for
 * each call of ConfigRunStep. LoadConfigFile must have filled the table first. The run then goes
 * from kRunStart (reset and identify) through kRunRunning (one mail out and one reply in per step)
 * to kRunFinishing and kRunDone. The state, the command index and the progress live in PluginState
 * between calls, and a step returns -1 once the run has failed.
 */
#include "config_route.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "flash_mails.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "plugin.h"

namespace vrsflash {
namespace {

using zym::ui::Buttons;
using zym::ui::Icon;

// A failure is shown this long after the failed call.
constexpr uint32_t kFailurePauseMs = 1000;
// Wait between the reset of the module and its identification.
constexpr uint32_t kIdentifyPauseMs = 500;
// The bar shows at most this while commands remain: only the answer to the
// last command may take it to 99.
constexpr int32_t kProgressBeforeLast = 98;

void box(const char* caption, const std::string& text, Icon icon = Icon::Error) {
  zym::ui::messageBox(caption, text, Buttons::Ok, icon);
}

// The format must take exactly one int; text beyond 95 characters is cut.
void say(FwdlStatusCallback status, const char* format, int32_t index) {
  if (!status) return;
  char text[96];
  std::snprintf(text, sizeof text, format, index);
  status(text);
}

void say(FwdlStatusCallback status, const char* text) {
  if (status) status(text);
}

int32_t fail(const char* text) {
  zym::clock().sleepMs(kFailurePauseMs);
  box("Error", text);
  return 2;
}

}  // namespace

int32_t LoadConfigFile(const std::string& fileName, FwdlFileInfo* info) {
  PluginState& s = state();
  s.datFile.Read(fileName);
  // Read's result is not needed: a file that cannot be opened, a refused one and one without a
  // complete command all leave the count at 0. The old table is gone by then, while the old
  // listing stays.
  if (s.datFile.count() <= 0) {
    zym::ui::messageBox("File Error", "Invalid configuration file", zym::ui::Buttons::Ok, zym::ui::Icon::Error);
    return 4;
  }
  s.infoList.Assign(datListingLines(s.datFile));
  // The block's pointers lead into infoList, so they hold only until its next Assign.
  if (info) info->InfoLines = s.infoList.block();
  return 0;
}

Mail CommandMail(const CMailboxCommand& command) {
  // Bytes the file does not give stay zero: a short header, a mail with
  // fewer data bytes than its DataSize names.
  Mail m{};
  // Keeps both copies below within one mail of 288 bytes. A count of 5 fills header[0] to
  // header[4] and copies no data.
  const int32_t count = std::clamp<int32_t>(command.byteCount, 0, CMailboxCommand::kMaxBytes);
  uint8_t header[CMailboxCommand::kHeaderBytes] = {};
  std::memcpy(header, command.bytes.data(), static_cast<size_t>(std::min(count, CMailboxCommand::kHeaderBytes)));
  uint16_t words[16];
  // Bytes 12 34 become the word 0x1234 on any host; copying them straight into the header would
  // swap them on a little-endian one.
  for (int k = 0; k < 16; ++k) words[k] = static_cast<uint16_t>(header[2 * k] << 8 | header[2 * k + 1]);
  std::memcpy(&m.Header, words, sizeof words);
  if (count > CMailboxCommand::kHeaderBytes)
    std::memcpy(m.Data, command.bytes.data() + CMailboxCommand::kHeaderBytes,
                static_cast<size_t>(count - CMailboxCommand::kHeaderBytes));
  return m;
}

int32_t SendMailboxCommand(ModuleAccess& vrs, VrsHandle* handle, int32_t index, FwdlStatusCallback status) {
  const CDATFile& file = state().datFile;
  say(status, "Setting up header for command %d", index);
  say(status, "Setting up data for command %d", index);
  // The index must be within the table, as command() throws otherwise. The same Mail is used for
  // the reply, so the request is gone after ReceiveMail.
  Mail mail = CommandMail(file.command(index));
  say(status, "Sending mailboxcommand %d", index);
  zym::ui::processMessages();
  if (vrs.SendMail(handle, &mail, kMailTimeoutMs) != 0) return fail("Transfer error while sending mailbox");
  say(status, "Awaiting response on mailboxcommand %d", index);
  zym::ui::processMessages();
  if (vrs.ReceiveMail(handle, &mail, kMailTimeoutMs) != 0) return fail("Transfer error while receiving mailbox");
  // MsgInfo is now that of the reply: 0x4000 and 0x0F00 refuse, 0x0100 does not.
  if (IsConfigRefusal(mail.Header.MsgInfo)) {
    zym::clock().sleepMs(kFailurePauseMs);
    box("Error", MailText("Mailbox error.", mail.Header.Command, mail.Header.MsgInfo));
    return 2;
  }
  return 0;
}

int32_t ConfigRunStep() {
  PluginState& s = state();
  switch (s.runState) {
    case kRunStart: {
      const int32_t count = s.datFile.count();
      // Commands per percent, rounded so that it is never 0. With 250 commands it is 3, so the bar
      // rises on every third command and stands at 84 before the last one. With 199 it is 2, and
      // the 99 rises from 1 would reach 100 without the cap at kProgressBeforeLast.
      s.stepsPerPercent = static_cast<uint32_t>(count / 100 + 1);
      s.stepCounter = 0;
      s.commandIndex = 0;
      say(s.status, "Starting config download");
      say(s.status, "Resetting Velmor");
      if (!ResetModule()) {
        box("Error", "Unable to reset Velmor!");
        // Leaving with runState still kRunStart tells the code after the switch that a message was
        // already shown.
        break;
      }
      say(s.status, "Verifying module type");
      zym::clock().sleepMs(kIdentifyPauseMs);
      if (!IdentifyModule()) {
        box("Error", "Unable to detect module!");
        break;
      }
      s.progress = 1;
      s.runState = kRunRunning;
      return s.progress;
    }
    case kRunRunning: {
      if (!s.vrs || s.commandIndex >= s.datFile.count()) break;
      if (SendMailboxCommand(*s.vrs, s.handle, s.commandIndex, s.status) != 0) {
        // SendMailboxCommand has shown its own message, so this returns without reaching the
        // general one at the end.
        s.runState = kRunFailed;
        s.progress = -1;
        return s.progress;
      }
      ++s.stepCounter;
      ++s.commandIndex;
      if (s.commandIndex >= s.datFile.count()) {
        s.progress = 99;
        s.runState = kRunFinishing;
      } else if (s.stepCounter == s.stepsPerPercent) {
        s.stepCounter = 0;
        s.progress = std::min(s.progress + 1, kProgressBeforeLast);
      }
      if (s.progress >= 100 && s.runState == kRunRunning) {
        box("Error", "Unexpected variable value, progress=100 but download not finished", Icon::Information);
        s.runState = kRunFailed;
        s.progress = -1;
      }
      zym::ui::processMessages();
      return s.progress;
    }
    // A step of its own, so the caller gets 99 back before the closing message box holds up the
    // call.
    case kRunFinishing:
      box("Transfer OK", "Configuration download done", Icon::Information);
      say(s.status, "Done!");
      s.progress = 100;
      s.runState = kRunDone;
      return s.progress;
    case kRunDone:
      s.progress = 100;
      return s.progress;
    // Any other state, kRunFailed included, ends in the general message below.
    default: break;
  }
  if (s.runState == kRunStart) {
    // The reset or the identification failed: its message was shown.
    s.runState = kRunFailed;
    s.progress = -1;
    return s.progress;
  }
  box("Error", "Unable to download Configuration.");
  s.runState = kRunFailed;
  s.progress = -1;
  return s.progress;
}

}  // namespace vrsflash
