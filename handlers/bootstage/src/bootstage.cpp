// bootstage.so: the module handler for a module's boot loader. One download
// at a time in library-wide state.
#include "boot_stage.h"
#include "locked_stage.h"
#include "zym/handler.h"

namespace {

zym::loader::LockedStage<zym::loader::BootStage>& stage() {
  static zym::loader::LockedStage<zym::loader::BootStage> s;
  return s;
}

}  // namespace

#define BOOTSTAGE_API(ret) extern "C" ZYM_EXPORT ret ZYM_CALL

BOOTSTAGE_API(int32_t)
Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path, const char* moduleOptions) {
  return stage().initialise(next, message, path, moduleOptions);
}

BOOTSTAGE_API(DownloadStep) DoDownload() { return stage().doDownload(); }

BOOTSTAGE_API(uint32_t) GetBytesTransferred() { return stage().bytesTransferred(); }

BOOTSTAGE_API(void) Abort() {}
