// The RAM-loader download: each record as a data packet without waiting for
// answers, then the end packet.
#pragma once

#include <cstdint>

#include "loader_frame.h"

namespace zym::loader {

class RamStage {
 public:
  enum State : int32_t { BindRouter = 0, SendRecord = 1, Failed = 2, Done = 3 };

  int32_t Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path);
  DownloadStep DoDownload();
  uint32_t GetBytesTransferred() const { return frame_.bytesTransferred(); }
  State state() const { return state_; }

 private:
  DownloadStep fail(const char* text);

  HandlerFrame frame_;
  State state_ = BindRouter;
};

}  // namespace zym::loader
