// ramstage.so: the module handler for the RAM loader a boot loader starts. One download
// at a time in library-wide state.
#include "locked_stage.h"
#include "ram_stage.h"
#include "zym/handler.h"

namespace {

zym::loader::LockedStage<zym::loader::RamStage>& stage() {
  static zym::loader::LockedStage<zym::loader::RamStage> s;
  return s;
}

}  // namespace

#define RAMSTAGE_API(ret) extern "C" ZYM_EXPORT ret ZYM_CALL

RAMSTAGE_API(int32_t)
Initialise(FwRecordCallback next, HandlerMessageCallback message, TpPath* path, const char* /*moduleOptions*/) {
  return stage().initialise(next, message, path);
}

RAMSTAGE_API(DownloadStep) DoDownload() { return stage().doDownload(); }

RAMSTAGE_API(uint32_t) GetBytesTransferred() { return stage().bytesTransferred(); }

RAMSTAGE_API(void) Abort() {}
