// bootstage.so: the module handler for a module's boot loader. One download
// at a time in library-wide state.
#include <mutex>

#include "boot_stage.h"
#include "zym/handler.h"

namespace {

struct BootStageState {
  std::mutex mutex;
  zym::loader::BootStage stage;
};

BootStageState& state() {
  static BootStageState s;
  return s;
}

}  // namespace

#define BOOTSTAGE_API(ret) extern "C" ZYM_EXPORT ret ZYM_CALL

BOOTSTAGE_API(int32_t)
Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path, const char* /*moduleOptions*/) {
  BootStageState& s = state();
  std::lock_guard lock(s.mutex);
  return s.stage.Initialise(next, message, path);
}

BOOTSTAGE_API(DownloadStep) DoDownload() {
  BootStageState& s = state();
  std::lock_guard lock(s.mutex);
  try {
    return s.stage.DoDownload();
  } catch (...) {
    return DOWNLOAD_STEP_FAILED;
  }
}

BOOTSTAGE_API(uint32_t) GetBytesTransferred() {
  BootStageState& s = state();
  std::lock_guard lock(s.mutex);
  return s.stage.GetBytesTransferred();
}

BOOTSTAGE_API(void) Abort() {}
