#include "direct_route.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace trelvo {

namespace ui = zym::ui;

namespace {

constexpr uint32_t kReplyTimeoutMs = 5000;
constexpr uint32_t kChecksumReplyTimeoutMs = 15000;
constexpr int kRefusalsToGiveUp = 6;
// The erase wait reads and drops what arrives and keeps the window alive
// in slices of this length.
constexpr uint32_t kEraseSliceMs = 20;
constexpr uint8_t kDataBits = 8;

void errorBox(const char* caption, const std::string& text, ui::Icon icon = ui::Icon::Error) {
  ui::messageBox(caption, text, ui::Buttons::Ok, icon);
}

std::string mailboxErrorText(uint16_t command, uint16_t msgInfo) {
  char text[96];
  std::snprintf(text, sizeof text, "Mailbox error. \nCommand: 0x%04X\nMessage:  0x%04X", command, msgInfo);
  return text;
}

bool refused(uint16_t msgInfo) { return (msgInfo & 0xC000) != 0; }

}  // namespace

bool DirectRoute::Bind(const std::string& path) {
  Free();
  std::string why;
  auto lib = zym::dynlib::Library::load(path, &why);
  if (!lib) {
    zym::debug::output(why);
    errorBox(msg::kCannotOpen, msg::kCouldNotOpenInterface);
    return false;
  }
  auto table = fetchRouterTable(*lib, &why);
  if (!table) {
    zym::debug::output(why);
    lib.reset();
    errorBox(msg::kInvalidInterface, msg::kIncorrectInterface);
    return false;
  }
  lib_ = std::move(lib);
  api_ = *table;
  return true;
}

void DirectRoute::Free() {
  ClosePath();
  ser_.reset();
  lib_.reset();
  api_ = RouterTable{};
}

int DirectRoute::LoadSerialFirmwareFile(const std::string& path, RouteHost& host) {
  auto refuse = [&](const char* caption, const char* text) {
    errorBox(caption, text);
    host.RefuseFile();
    return 1;
  };
  header_ = zym::S0Header{};
  zym::CheckFirmwareHeader(path, header_);
  if (header_.Present) {
    const std::string_view tag = header_.Tag();
    const bool fits = (tag == "VRS" && header_.ModuleId == 0x0101) || (tag == "VRM" && header_.ModuleId == 0x0201);
    if (!fits) return refuse(msg::kError, "Mismatch between filetype and target");
  }
  // The builder reads the image it was made for: both go together.
  mbm_.reset();
  image_ = std::make_unique<zym::S19>(path);
  const bool parsed = image_->Parse();
  host.ShowListing(image_->Listing());
  if (!parsed) return refuse(msg::kFileError, "Invalid firmware file");
  host.ShowTitle(path);
  const WindowChoice choice = ChooseImageWindow(header_, *image_);
  if (!choice.ok) return refuse(msg::kError, choice.refusal);
  window_ = choice.window;
  image_->SetCrc(WindowCrc(*image_, window_));
  const uint16_t checksum = ImageChecksum(*image_, header_.Present ? window_.last : window_.limit);
  host.ShowChecks(image_->Crc(), checksum);
  mbm_ = std::make_unique<MBM>(*image_, window_);
  host.SetProgressRange(mbm_->blockCount());
  host.AcceptFile(path);
  return 0;
}

void DirectRoute::PrepareStart(bool firmwareMode) {
  if (firmwareMode && image_ && mbm_) {
    image_->SetCrc(WindowCrc(*image_, window_));
    state_ = kPrepare1;
  }
  if (mbm_) mbm_->ResetCounters();
  rx_.ResetCrcErrors();
  rx_.Clear();
  staleReplies_ = 0;
}

bool DirectRoute::OpenDownloadPath(int32_t& pathType, uint32_t pathId, RouteHost& host) {
  if (!bound()) return false;
  ClosePath();
  host.Pump();
  TpPath* path = nullptr;
  int32_t r = api_.SelectPath(&pathType, pathId, &path);
  if (r != 0) {
    // A failing selection leaves nothing behind; a router that did hand out
    // a path anyway gets it back.
    if (path) api_.DestroyPath(path);
    errorBox("Transport Error", RouterErrorText(r));
    return false;
  }
  if (!path) {
    errorBox("Internal Error", "pxPath == NULL");
    return false;
  }
  path_ = path;
  r = api_.SerialOpen(path_, kBaud, kDataBits, 0, 0);
  if (r != 0) {
    errorBox("Transport Error", RouterErrorText(r));
    return false;  // the path stays held; the Start closes it
  }
  ser_ = std::make_unique<SER>(api_, path_);
  return true;
}

void DirectRoute::ClosePath() {
  if (!path_) return;
  api_.SerialClose(path_);
  api_.DestroyPath(path_);
  path_ = nullptr;
}

int32_t DirectRoute::ChangePath(int32_t& pathType, uint32_t& pathId, RouteHost& host) {
  if (!bound()) return 1;
  ClosePath();
  host.Pump();
  TpPath* path = nullptr;
  const int32_t r = api_.UserSelectPath(&pathType, &pathId, &path);
  if (r == 0) {
    path_ = path;
  } else if (path) {
    api_.DestroyPath(path);
  }
  return r;
}

bool DirectRoute::Send(const Mail& mail, uint64_t giveUpAtMs) {
  // Frames carry no sequence number: whatever waits before a mail goes out
  // (a repeated or late answer, a stray byte, the rest of a broken frame)
  // belongs to an earlier exchange and must not start this one's answer.
  DropWaiting(giveUpAtMs);
  sent_ = mail.Header;
  ser_->MakeFrame(mail);
  return ser_->WriteFrame(giveUpAtMs);
}

void DirectRoute::DropWaiting(uint64_t untilMs) {
  zym::Clock& c = zym::clock();
  uint8_t chunk[SER::kChunk];
  size_t dropped = 0;
  // A line that never stops talking is let go at the reply deadline; the
  // answer wait then ends with the time-out.
  for (size_t n; (n = ser_->ReadChunk(chunk, 0)) != 0;) {
    dropped += n;
    if (c.nowMs() >= untilMs) break;
  }
  dropped += rx_.count();
  rx_.Clear();
  if (dropped) zym::debug::output("trelvo: dropped " + std::to_string(dropped) + " bytes that waited before a mail");
}

// An S-family module answers a mail with its MsgId and Command: a good frame
// that names another mail is an answer still on its way from an earlier
// exchange (repeated, or late past its time-out), not this mail's.
bool DirectRoute::AnswersMailSent(const MailHeader& reply) const {
  return reply.MsgId == sent_.MsgId && reply.Command == sent_.Command;
}

void DirectRoute::EraseWait(RouteHost& host, uint32_t eraseDelayMs) {
  zym::Clock& c = zym::clock();
  const uint64_t over = c.nowMs() + eraseDelayMs;
  uint8_t chunk[SER::kChunk];
  // The module may still send during its erase (an answer to the erase mail,
  // a status): read it and drop it, so that it is never taken for the
  // program-start reply.
  // The waits are the clock's, between reads that take what is there.
  while (c.nowMs() < over) {
    ser_->ReadChunk(chunk, 0);
    host.Pump();
    const uint64_t now = c.nowMs();
    if (now < over) c.sleepMs(static_cast<uint32_t>(std::min<uint64_t>(kEraseSliceMs, over - now)));
  }
  DropWaiting(c.nowMs() + kReplyTimeoutMs);
  std::memset(rx_.frame().data(), 0, kFrameBytes);
}

void DirectRoute::SerialDownload(RouteHost& host, uint32_t eraseDelayMs) {
  if (!ser_ || !mbm_ || !image_) return;
  zym::Clock& c = zym::clock();
  int retries = 0;
  bool replied = false;
  bool eraseOver = false;
  uint64_t replyDue = c.nowMs() + kReplyTimeoutMs;
  auto restartTimer = [&](uint32_t ms) { replyDue = c.nowMs() + ms; };

  // The state is one that builds a mail: 0 at every Start.
  if (auto first = mbm_->Build(state_)) Send(*first, replyDue);
  uint8_t chunk[SER::kChunk];
  for (;;) {
    // Poll until a good frame, the erase wait's end or the reply timer.
    bool fired = false;
    while (!replied && !eraseOver) {
      // No read goes past the frame's end, so that a frame that follows at
      // once (the answer behind a repeated one) is kept whole.
      const size_t n = ser_->ReadChunk(chunk, SER::kReadTimeoutMs, kFrameBytes - rx_.count());
      if (n && rx_.Append(std::span<const uint8_t>(chunk, n))) {
        const MailHeader got = FrameHeader(rx_.frame());
        if (AnswersMailSent(got)) {
          replied = true;
        } else {
          // Dropped; the wait for the right answer goes on within the same time.
          ++staleReplies_;
          zym::debug::output("trelvo: dropped an answer to MsgId " + std::to_string(got.MsgId) + " command " +
                             std::to_string(got.Command) + " while waiting for MsgId " + std::to_string(sent_.MsgId) +
                             " command " + std::to_string(sent_.Command));
        }
      }
      host.Pump();
      if (!replied && c.nowMs() >= replyDue) {
        fired = true;
        break;
      }
    }
    if (fired) {
      errorBox(msg::kError, "Transfer timed out!");
      return;
    }
    // The reply (or the end of the erase wait) is taken: the timer starts over.
    if (eraseOver)
      eraseOver = false;
    else
      replied = false;
    restartTimer(kReplyTimeoutMs);
    // The reply's header words, taken out of the buffer (zeros after the erase wait).
    auto frame = rx_.frame();
    const MailHeader reply = FrameHeader(frame);
    std::memset(frame.data(), 0, 32);
    // A refusal: the same mail again, up to six refusals in a row.
    if (refused(reply.MsgInfo)) {
      if (++retries == kRefusalsToGiveUp) {
        errorBox(msg::kError, mailboxErrorText(reply.Command, reply.MsgInfo));
        return;
      }
      Send(mbm_->LastMail(), replyDue);
      host.Pump();
      continue;
    }
    // Accepted: on to the next mail that goes out.
    retries = 0;
    for (;;) {
      switch (state_) {
        case kPrepare1:
          host.ShowStatus("Erasing flash");
          state_ = kPrepare2;
          break;
        case kPrepare2: state_ = kErase; break;
        case kErase:
          host.ShowStatus("Programming flash");
          state_ = kProgramStart;
          break;
        case kProgramStart: state_ = kProgramBlocks; break;
        case kProgramBlocks:
          if (mbm_->lastBlock()) {
            host.ShowStatus("Calculating checksum");
            state_ = kChecksum;
            restartTimer(kChecksumReplyTimeoutMs);
          } else {
            host.StepProgress();
          }
          break;
        case kChecksum:
          host.ShowStatus("Programming ready");
          state_ = kDone;
          break;
        default: break;
      }
      if (state_ == kDone) break;
      if (auto mail = mbm_->Build(state_)) {
        Send(*mail, replyDue);
        break;
      }
      // A block of erased bytes needs no mail: advance again at once.
      retries = 0;
      restartTimer(kReplyTimeoutMs);
    }
    if (state_ == kDone) break;
    if (state_ == kErase) {
      EraseWait(host, eraseDelayMs);
      restartTimer(kReplyTimeoutMs);
      eraseOver = true;
    }
    host.Pump();
  }
  char text[64];
  std::snprintf(text, sizeof text, "%u Kbytes transferred!", mbm_->bytesSent() / 1024);
  errorBox("Transfer OK", text, ui::Icon::Information);
}

}  // namespace trelvo
