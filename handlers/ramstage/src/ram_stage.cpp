/*
 * Runs a download as a state machine, one step per DoDownload call: bind the router, send a packet
 * for each record, then send the end packet when a zero-length record arrives. Initialise must
 * come first, as it supplies the callbacks and path. Failed and Done persist until the next
 * Initialise, so further calls repeat their result.
 */
#include "ram_stage.h"

namespace zym::loader {

int32_t RamStage::Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path) {
  frame_.initialise(next, message, path);
  state_ = BindRouter;
  return 0;
}

DownloadStep RamStage::fail(const char* text) {
  if (text != nullptr) frame_.report(text);
  frame_.releaseRouter();
  state_ = Failed;
  return DOWNLOAD_STEP_FAILED;
}

DownloadStep RamStage::DoDownload() {
  switch (state_) {
    case BindRouter:
      if (!frame_.bindRouter()) {
        state_ = Failed;
        return DOWNLOAD_STEP_FAILED;
      }
      state_ = SendRecord;
      return DOWNLOAD_STEP_AGAIN;
    case SendRecord:
      if (!frame_.nextRecord()) return fail(nullptr);
      if (frame_.record().Length > 0) {
        frame_.countPacket();
        if (!frame_.send(dataPacket(frame_.record()), kPacketWriteTimeoutMs)) return fail(nullptr);
        // Bytes are added only after a successful send, so a failed packet never raises the total.
        frame_.addBytes(frame_.record().Length);
        return DOWNLOAD_STEP_AGAIN;
      }
      if (!frame_.send(endPacket(frame_.packets()), kEndPacketWriteTimeoutMs)) return fail(nullptr);
      frame_.report(text::kCompleted);
      frame_.releaseRouter();
      state_ = Done;
      return DOWNLOAD_STEP_DONE;
    case Failed:
      return DOWNLOAD_STEP_FAILED;
    case Done:
      return DOWNLOAD_STEP_DONE;
  }
  return fail(text::kInvalidState);
}

}  // namespace zym::loader
