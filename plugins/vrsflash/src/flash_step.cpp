/*
 * Runs the mailbox flash protocol one exchange per Step call, so the caller stays in control
 * between exchanges. Start resets the progress; each Step builds the request for the current
 * state, sends it, waits for the reply or the erase delay, and lets advance pick the next state.
 * ImageFlash cuts its blocks out of an image and skips erased ones, while RecordFlash takes each
 * block from a callback. After a failure the run has to begin again with Start, as the block
 * number may already have moved on.
 */
#include "flash_step.h"

#include <cstdio>
#include <cstring>

#include "flash_mails.h"
#include "platform/clock.h"
#include "platform/ui.h"

namespace vrsflash {
namespace {

using zym::ui::Buttons;
using zym::ui::Icon;

// VRS result that the protocol reports as a time-out.
constexpr VrsResult kNoAnswer = 8;
// Pause between polls of a register or of the mailbox, so that a wait over a
// mapped memory does not spin the processor.
constexpr uint32_t kPollPauseMs = 1;

void errorBox(const std::string& text) { zym::ui::messageBox("Error", text, Buttons::Ok, Icon::Error); }

void status(const FlashLink& link, const char* text) {
  if (link.status) link.status(text);
}

std::tm localNow(const FlashLink& link) {
  if (link.localTime) return link.localTime();
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// Request of the states without data of their own.
Mail fixedRequest(int32_t state, uint16_t msgId) {
  switch (state) {
    case kStatePrepare1: return MakeMail(msgId, kInfoPrepare, kCommandPrepare1);
    case kStatePrepare2: return MakeMail(msgId, kInfoPrepare, kCommandPrepare2);
    case kStateErase: return MakeMail(msgId, kInfoPrepare, kCommandErase);
    default: return MakeMail(msgId, kInfoProgram, kCommandProgramStart, 8);  // eight bytes of 0
  }
}

// The number of the next block mail; the one after 0xFFFF is 1.
uint16_t nextBlockNumber(uint16_t n) { return static_cast<uint16_t>(n == 0xFFFF ? 1 : n + 1); }

// The table of state changes; both sources share it except for the status
// text on the way to the checksum.
void advance(FlashProgress& p, const FlashLink& link, bool checksumText) {
  // Called only after an exchange succeeded or a block was skipped, so a failed step leaves the
  // state where it was.
  switch (p.state) {
    case kStatePrepare1:
      status(link, "Erasing flash");
      p.state = kStatePrepare2;
      break;
    case kStatePrepare2: p.state = kStateErase; break;
    case kStateErase:
      status(link, "Programming flash");
      p.state = kStateProgramStart;
      break;
    case kStateProgramStart: p.state = kStateBlocks; break;
    case kStateBlocks:
      // Numbers start at 1, so the last block carries the number blockCount: with 3 blocks, the
      // state changes after number 3.
      if (p.blockNumber == p.blockCount) {
        if (checksumText) status(link, "Calculating checksum");
        p.state = kStateChecksum;
      }
      break;
    case kStateChecksum:
      status(link, "Programming ready");
      p.state = kStateDone;
      break;
    default: break;
  }
}

}  // namespace

void EraseWait(ModuleAccess& vrs, VrsHandle* handle, uint32_t eraseDelayMs) {
  zym::Clock& clock = zym::clock();
  const uint64_t start = clock.nowMs();
  // Bounded by the delay alone: a module that keeps sending mails only has
  // them dropped.
  while (clock.nowMs() - start < eraseDelayMs) {
    Mail stray{};
    // The time-out of 0 makes this a poll, and the result is ignored because only the elapsed time
    // ends the loop.
    vrs.ReceiveMail(handle, &stray, 0);
    zym::ui::processMessages();
    clock.sleepMs(kPollPauseMs);
  }
}

// ---- image source ----

void ImageFlash::Start(const FirmwareImage& image) {
  // Only the address is kept, so the image must stay in place and unchanged until the run ends.
  image_ = &image;
  p_ = FlashProgress{};
  p_.blockCount = image.BlockCount();
}

int ImageFlash::Fail(const std::string& text) {
  errorBox(text);
  return kFlashFailed;
}

// Writes the mail into the mailbox memory directly instead of using SendMail: 32 header bytes and
// 38 data bytes, 70 in all, whatever DataSize says.
bool ImageFlash::WriteChecksumMail(FlashLink& link, const Mail& mail) {
  ModuleAccess& vrs = *link.vrs;
  VrsHandle* h = link.handle;
  uint8_t regs[2] = {};
  // One read of two bytes fetches both registers, which relies on the module register lying right
  // behind the application register.
  if (vrs.ParallelVerifyRead(h, static_cast<uint16_t>(h->AppRegister), regs, 2, kRegisterTries) != 0) return false;
  const uint8_t app = regs[0];
  uint8_t module = regs[1];
  // The to-module mailbox is full while bit 7 differs. A module that never
  // empties it is given the send time-out, as a sent mail is.
  zym::Clock& clock = zym::clock();
  const uint64_t start = clock.nowMs();
  // Example: app 0x80 and module 0x00 differ in bit 7, so the mailbox is full; once module reads
  // 0x80 the XOR clears the bit and the loop ends.
  while ((app ^ module) & 0x80) {
    if (clock.nowMs() - start >= kMailTimeoutMs) return false;
    clock.sleepMs(kPollPauseMs);
    if (vrs.ParallelVerifyRead(h, static_cast<uint16_t>(h->ModuleRegister), &module, 1, kRegisterTries) != 0)
      return false;
  }
  const std::vector<uint8_t> bytes = MailboxBytes(mail, kChecksumBlockBytes);
  if (vrs.ParallelWrite(h, static_cast<uint16_t>(h->MailToModule), bytes.data(), static_cast<uint16_t>(bytes.size())) != 0)
    return false;
  // Flipping bit 7 marks the mailbox as full, so it comes after the data: done earlier, the module
  // could read a half-written mail. The other seven bits go back as they were read.
  const uint8_t toggled = static_cast<uint8_t>(app ^ 0x80);
  return vrs.ParallelVerifyWrite(h, static_cast<uint16_t>(h->AppRegister), &toggled, 1, kRegisterTries) == 0;
}

int ImageFlash::Step(FlashLink& link) {
  Mail mail{};
  switch (p_.state) {
    case kStatePrepare1:
    case kStatePrepare2:
    case kStateErase:
      mail = fixedRequest(p_.state, 0);
      break;
    case kStateProgramStart:
      p_.blockNumber = 0;
      p_.bytesSent = 0;
      // Starts one block early because kStateBlocks adds a block before use. With first = 0 this
      // wraps to 0xFFFFFF00, and the first addition brings it back to 0.
      p_.nextAddress = image_->window().first - static_cast<uint32_t>(kBlockSize);
      mail = fixedRequest(p_.state, 0);
      break;
    case kStateBlocks: {
      p_.blockNumber = nextBlockNumber(p_.blockNumber);
      p_.nextAddress += static_cast<uint32_t>(kBlockSize);
      // The two blocks before the last go out even when erased: with blockCount 10, numbers 8 and
      // 9. The casts bring the int subtraction back to 16 bits for the comparison.
      const bool keep = p_.blockNumber == static_cast<uint16_t>(p_.blockCount - 1) ||
                        p_.blockNumber == static_cast<uint16_t>(p_.blockCount - 2);
      // A skipped block still uses up its number and address, so FrameNumber may jump, but it
      // takes no message id and adds nothing to bytesSent. advance is still needed, as this may be
      // the last block.
      if (!keep && image_->IsErased(p_.nextAddress, kBlockSize)) {
        advance(p_, link, true);
        return p_.state == kStateDone ? kFlashComplete : kFlashStepDone;
      }
      mail = MakeMail(0, kInfoProgram, kCommandProgramBlock, static_cast<uint16_t>(kBlockSize), p_.blockCount,
                      p_.blockNumber, p_.nextAddress);
      image_->Read(p_.nextAddress, mail.Data, kBlockSize);
      p_.bytesSent += static_cast<uint32_t>(kBlockSize);
      break;
    }
    case kStateChecksum: {
      mail = MakeMail(0, kInfoProgram, kCommandChecksum, 2);
      const auto& w = image_->window();
      // The CRC is the value stored in the image; nothing is computed here.
      const auto block = ChecksumBlock(image_->crc(), w.start, w.end, TimeStampText(localNow(link)));
      std::memcpy(mail.Data, block.data(), block.size());
      break;
    }
    default:
      // Reached once the run is done: further calls report completion without any traffic.
      return kFlashComplete;
  }
  // Set here for all states, since the requests are built with id 0. The counter belongs to the
  // caller and wraps from 0xFFFF to 0.
  mail.Header.MsgId = msgId_++;

  // Send.
  if (p_.state == kStateChecksum) {
    if (!WriteChecksumMail(link, mail)) return Fail(MailText("Mailbox error.", mail.Header.Command, mail.Header.MsgInfo));
  } else {
    const VrsResult r = link.vrs->SendMail(link.handle, &mail, kMailTimeoutMs);
    if (r == kNoAnswer) return Fail("Firmware download timed out!");
    if (r != 0) return Fail("Firmware download failed!");
  }

  // Reply.
  if (p_.state == kStateErase) {
    // No reply is evaluated for the erase. Mails that arrive during the wait are dropped, so they
    // can't be taken for the reply to the program start.
    EraseWait(*link.vrs, link.handle, link.eraseDelayMs);
  } else {
    // The reply overwrites the request in mail, so a refusal text shows the command and MsgInfo of
    // the reply.
    const VrsResult r = link.vrs->ReceiveMail(link.handle, &mail, kMailTimeoutMs);
    if (r == kNoAnswer) return Fail("Firmware download timed out!");
    if (r != 0) return Fail("Firmware download failed!");
    if (IsRefused(mail.Header.MsgInfo))
      return Fail(MailText("Mailbox error.", mail.Header.Command, mail.Header.MsgInfo));
  }

  advance(p_, link, true);
  return p_.state == kStateDone ? kFlashComplete : kFlashStepDone;
}

// ---- record source ----

void RecordFlash::Start(uint16_t recordCount, FwRecordCallback next) {
  // The callback is called once per block step, so it must stay valid for the whole run.
  next_ = next;
  p_ = FlashProgress{};
  p_.blockCount = recordCount;
}

int RecordFlash::Step(FlashLink& link) {
  Mail mail{};
  switch (p_.state) {
    case kStatePrepare1:
    case kStatePrepare2:
    case kStateErase:
      mail = fixedRequest(p_.state, 0);
      break;
    case kStateProgramStart:
      p_.blockNumber = 0;
      p_.bytesSent = 0;
      mail = fixedRequest(p_.state, 0);
      break;
    case kStateBlocks: {
      // Each record takes one number, so recordCount has to match the records delivered: the
      // checksum follows only when the number reaches that count.
      p_.blockNumber = nextBlockNumber(p_.blockNumber);
      FwRecord record{};
      // A missing callback is handled like a record that can't be delivered, and nothing is sent
      // for this step.
      if (!next_ || !next_(&record)) {
        char text[96];
        std::snprintf(text, sizeof text, "Error when getting next firmware record. \nStatus: 0x%04X", 0);
        errorBox(text);
        return kFlashFailed;
      }
      mail = MakeMail(0, kInfoProgram, kCommandProgramBlock, record.Length, p_.blockCount, p_.blockNumber,
                      record.Address);
      std::memcpy(mail.Data, record.Data, record.Length);
      p_.bytesSent += record.Length;
      break;
    }
    case kStateChecksum:
      // No CRC is computed for a package file; the two data bytes go as 0.
      mail = MakeMail(0, kInfoProgram, kCommandChecksum, 2);
      break;
    default:
      return kFlashComplete;
  }
  mail.Header.MsgId = msgId_++;

  // SendMail gets a writable mail, so these copies make sure the error text names the request.
  const uint16_t sentCommand = mail.Header.Command;
  const uint16_t sentInfo = mail.Header.MsgInfo;
  if (link.vrs->SendMail(link.handle, &mail, kMailTimeoutMs) != 0) {
    errorBox(MailText("Error while sending mail.", sentCommand, sentInfo));
    return kFlashFailed;
  }
  if (p_.state == kStateErase) {
    EraseWait(*link.vrs, link.handle, link.eraseDelayMs);
  } else {
    if (link.vrs->ReceiveMail(link.handle, &mail, kMailTimeoutMs) != 0) {
      errorBox(MailText("Error during reception of mail.", mail.Header.Command, mail.Header.MsgInfo));
      return kFlashFailed;
    }
    if (IsRefused(mail.Header.MsgInfo)) {
      errorBox(MailText("Mailbox error.", mail.Header.Command, mail.Header.MsgInfo));
      return kFlashFailed;
    }
  }
  advance(p_, link, false);
  return p_.state == kStateDone ? kFlashComplete : kFlashStepDone;
}

}  // namespace vrsflash
