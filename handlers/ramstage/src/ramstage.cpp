// ramstage.so: the module handler for the RAM loader a boot loader starts. One download
// at a time in library-wide state.
#include <mutex>

#include "ram_stage.h"
#include "zym/handler.h"

namespace {

struct RamStageState {
  std::mutex mutex;
  zym::loader::RamStage stage;
};

RamStageState& state() {
  static RamStageState s;
  return s;
}

}  // namespace

#define RAMSTAGE_API(ret) extern "C" ZYM_EXPORT ret ZYM_CALL

RAMSTAGE_API(int32_t)
Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path, const char* /*moduleOptions*/) {
  RamStageState& s = state();
  std::lock_guard lock(s.mutex);
  return s.stage.Initialise(next, message, path);
}

RAMSTAGE_API(DownloadStep) DoDownload() {
  RamStageState& s = state();
  std::lock_guard lock(s.mutex);
  try {
    return s.stage.DoDownload();
  } catch (...) {
    return DOWNLOAD_STEP_FAILED;
  }
}

RAMSTAGE_API(uint32_t) GetBytesTransferred() {
  RamStageState& s = state();
  std::lock_guard lock(s.mutex);
  return s.stage.GetBytesTransferred();
}

RAMSTAGE_API(void) Abort() {}
