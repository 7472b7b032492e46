#include "boot_stage.h"

#include <algorithm>

#include "handlers/module_options.h"
#include "platform/clock.h"

namespace zym::loader {

int32_t BootStage::Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path,
                              const char* moduleOptions) {
  frame_.initialise(next, message, path);
  state_ = BindRouter;
  // Read by the plug-in's own rule, so the two never disagree on whether its
  // ready-byte check follows.
  readyByteFollows_ = moduleOptions != nullptr && hasOptionWord(moduleOptions, kReadyByteKeyword);
  return 0;
}

DownloadStep BootStage::fail(const char* text) {
  if (text != nullptr) frame_.report(text);
  frame_.releaseRouter();
  state_ = Failed;
  return DOWNLOAD_STEP_FAILED;
}

DownloadStep BootStage::complete() {
  frame_.report(text::kCompleted);
  frame_.releaseRouter();
  state_ = Done;
  return DOWNLOAD_STEP_DONE;
}

DownloadStep BootStage::dataAnswer(uint8_t answer, HandlerFrame::Read read) {
  if (read == HandlerFrame::Read::Failed) return fail(nullptr);
  if (read == HandlerFrame::Read::Nothing) return fail(text::kNoAnswer);
  if (answer == kAccepted) {
    frame_.addBytes(frame_.record().Length);
    state_ = SendRecord;
    return DOWNLOAD_STEP_AGAIN;
  }
  if (answer == kMoreTime) {
    frame_.report(text::kMoreTime);
    state_ = WaitDataAck;
    return DOWNLOAD_STEP_AGAIN;
  }
  return fail(text::kPacketNaked);
}

DownloadStep BootStage::goAnswer(uint8_t answer, HandlerFrame::Read read) {
  if (read == HandlerFrame::Read::Failed) return fail(nullptr);
  if (read == HandlerFrame::Read::Nothing) return fail(text::kGoNoAnswer);
  if (answer == kAccepted) return goAccepted();
  if (answer == kMoreTime) {
    frame_.report(text::kMoreTime);
    state_ = WaitGoAck;
    return DOWNLOAD_STEP_AGAIN;
  }
  return fail(text::kGoNaked);
}

DownloadStep BootStage::goAccepted() {
  // The answer names no request: a second answer to the last data packet, or
  // a line glitch, that came just after GO_TO_RAMLOADER went out reads as
  // its acceptance, with the loader's real answer right behind it. So the
  // acceptance ends the download only when the line stays quiet behind it
  // (AcceptanceJudge).
  // A package that has the caller wait for the started RAM loader's ready
  // byte leaves the verdict on what follows to that check: the RAM loader may
  // report at once, and its 0xAA read here would be lost to the caller, while
  // a copy or stray byte ahead of a refusal fails there as it would here.
  if (readyByteFollows_) return complete();
  Clock& clk = clock();
  AcceptanceJudge judge(clk.nowMs());
  for (;;) {
    const uint64_t start = clk.nowMs();
    const auto wait = static_cast<uint16_t>(judge.quietLeftMs(start));
    std::vector<uint8_t> behind;
    if (!frame_.readBehind(&behind, wait)) return fail(nullptr);
    for (uint8_t b : behind)
      if (b == kMoreTime) frame_.report(text::kMoreTime);
    judge.heard(behind, std::max(clk.nowMs(), start));
    // A read that found nothing watched the line for its whole time-out.
    switch (judge.verdict(behind.empty() ? start + wait : start)) {
      case AcceptanceJudge::Verdict::Open:
        break;
      case AcceptanceJudge::Verdict::Accepted:
        return complete();
      case AcceptanceJudge::Verdict::MoreTime:
        // The loader is still at work: its final answer is to come.
        state_ = WaitGoAck;
        return DOWNLOAD_STEP_AGAIN;
      case AcceptanceJudge::Verdict::Refused:
        return fail(text::kGoNaked);
      case AcceptanceJudge::Verdict::NeverQuiet:
        // Acceptances without end: no answer to rely on.
        return fail(text::kBadSync);
    }
  }
}

DownloadStep BootStage::sendRecord() {
  if (!frame_.nextRecord()) return fail(nullptr);
  uint8_t answer = 0;
  // Whatever waits now came before this packet and answers nothing of it.
  if (!frame_.dropWaiting()) return fail(nullptr);
  if (frame_.record().Length > 0) {
    frame_.countPacket();
    if (!frame_.send(dataPacket(frame_.record()), kPacketWriteTimeoutMs)) return fail(nullptr);
    const auto read = frame_.readByte(&answer, kAnswerTimeoutMs);
    return dataAnswer(answer, read);
  }
  if (!frame_.send(goToRamLoaderPacket(frame_.packets()), kPacketWriteTimeoutMs)) return fail(nullptr);
  const auto read = frame_.readByte(&answer, kAnswerTimeoutMs);
  return goAnswer(answer, read);
}

DownloadStep BootStage::DoDownload() {
  uint8_t byte = 0;
  switch (state_) {
    case BindRouter:
      if (!frame_.bindRouter()) {
        state_ = Failed;
        return DOWNLOAD_STEP_FAILED;
      }
      state_ = WaitSync;
      return DOWNLOAD_STEP_AGAIN;
    case WaitSync: {
      const auto read = frame_.readByte(&byte, kSyncTimeoutMs);
      if (read == HandlerFrame::Read::Failed) return fail(nullptr);
      if (read == HandlerFrame::Read::Nothing) return fail(text::kNotStarted);
      if (byte != kSyncByte) return fail(text::kBadSync);
      state_ = SendRecord;
      return DOWNLOAD_STEP_AGAIN;
    }
    case SendRecord:
      return sendRecord();
    case WaitDataAck: {
      const auto read = frame_.readByte(&byte, kAnswerTimeoutMs);
      return dataAnswer(byte, read);
    }
    case WaitGoAck: {
      const auto read = frame_.readByte(&byte, kAnswerTimeoutMs);
      return goAnswer(byte, read);
    }
    case Failed:
      return DOWNLOAD_STEP_FAILED;
    case Done:
      return DOWNLOAD_STEP_DONE;
  }
  return fail(text::kInvalidState);
}

}  // namespace zym::loader
