// The boot-loader download: wait for the loader's sync byte, send each record
// as a data packet and wait for its answer, end with GO_TO_RAMLOADER.
#pragma once

#include <cstdint>

#include "loader_frame.h"

namespace zym::loader {

class BootStage {
 public:
  enum State : int32_t {
    BindRouter = 0,
    WaitSync = 1,
    SendRecord = 2,
    Failed = 3,
    Done = 4,
    WaitDataAck = 5,
    WaitGoAck = 6,
  };

  // moduleOptions: the file's options in its package (null: none).
  int32_t Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path,
                     const char* moduleOptions = nullptr);
  DownloadStep DoDownload();
  uint32_t GetBytesTransferred() const { return frame_.bytesTransferred(); }
  State state() const { return state_; }

 private:
  DownloadStep fail(const char* text);  // reports text (when given), releases, Failed
  DownloadStep complete();
  DownloadStep sendRecord();
  DownloadStep dataAnswer(uint8_t answer, HandlerFrame::Read read);
  DownloadStep goAnswer(uint8_t answer, HandlerFrame::Read read);
  DownloadStep goAccepted();  // GO_TO_RAMLOADER answered 0x00

  HandlerFrame frame_;
  State state_ = BindRouter;
  // The package says the started RAM loader sends its ready byte, which the
  // caller reads and checks once this download is done.
  bool readyByteFollows_ = false;
};

}  // namespace zym::loader
