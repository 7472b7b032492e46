// Host side of the download-interface plug-in contract: loading a plug-in,
// fetching its eight exports and calling them.
#pragma once

#include <optional>
#include <string>

#include "platform/dynlib.h"
#include "zym/fwdl.h"

namespace trelvo {

class PluginBinding {
 public:
  enum class Result { Bound, CannotLoad, ExportMissing, InitFailed };

  // Frees a library still held, loads path, fetches the exports and calls
  // FWDL_InitInterface with status. Shows the contract's messages on failure
  // and frees what it loaded.
  Result Bind(const std::string& path, FwdlStatusCallback status);
  // Unloads without any call (a failed close leaves the library loaded until
  // the next Bind or Free).
  void Free();
  bool loaded() const { return library_.has_value(); }
  const std::string& path() const { return path_; }

  int32_t CloseInterface(FwdlFileInfo* info) const { return close_(info); }
  int32_t UpdateSettings(uint32_t* pathId, FwdlSettings* s) const { return update_(pathId, s); }
  int32_t PrepareFirmwareDownload() const { return prepare_(); }
  int32_t RunFirmwareDownload() const { return run_(); }
  int32_t ChangePath(uint32_t* pathId) const { return changePath_(pathId); }
  int32_t SetPath(uint32_t* pathId) const { return setPath_(pathId); }
  int32_t LoadFirmwareFile(const char* name, int32_t count, FwdlFileInfo* info) const {
    return load_(name, count, info);
  }

 private:
  std::optional<zym::dynlib::Library> library_;
  std::string path_;
  FwdlInitInterfaceFn init_ = nullptr;
  FwdlCloseInterfaceFn close_ = nullptr;
  FwdlUpdateSettingsFn update_ = nullptr;
  FwdlPrepareFirmwareDownloadFn prepare_ = nullptr;
  FwdlRunFirmwareDownloadFn run_ = nullptr;
  FwdlChangePathFn changePath_ = nullptr;
  FwdlSetPathFn setPath_ = nullptr;
  FwdlLoadFirmwareFileFn load_ = nullptr;
};

}  // namespace trelvo
