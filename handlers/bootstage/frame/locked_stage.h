// The library-wide download of a loader handler: one download at a time,
// each entry point under one lock, and no exception let out through the C
// boundary of DoDownload.
#pragma once

#include <cstdint>
#include <mutex>

#include "zym/handler.h"

namespace zym::loader {

template <class Stage>
class LockedStage {
 public:
  template <class... Extra>
  int32_t initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path, Extra... extra) {
    std::lock_guard lock(mutex_);
    return stage_.Initialise(next, message, path, extra...);
  }

  DownloadStep doDownload() {
    std::lock_guard lock(mutex_);
    try {
      return stage_.DoDownload();
    } catch (...) {
      return DOWNLOAD_STEP_FAILED;
    }
  }

  uint32_t bytesTransferred() {
    std::lock_guard lock(mutex_);
    return stage_.GetBytesTransferred();
  }

 private:
  std::mutex mutex_;
  Stage stage_;
};

}  // namespace zym::loader
