#include "plugin_binding.h"

#include "messages.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace trelvo {

namespace ui = zym::ui;

PluginBinding::Result PluginBinding::Bind(const std::string& path, FwdlStatusCallback status) {
  Free();
  std::string why;
  auto lib = zym::dynlib::Library::load(path, &why);
  if (!lib) {
    zym::debug::output(why);
    ui::messageBox(msg::kCannotOpen, msg::kCouldNotOpenInterface, ui::Buttons::Ok, ui::Icon::Error);
    return Result::CannotLoad;
  }
  auto fetch = [&](auto& fn, const char* name) {
    using F = std::remove_reference_t<decltype(fn)>;
    fn = lib->function<F>(name, &why);
    return fn != nullptr;
  };
  const bool all = fetch(init_, FWDL_INIT_INTERFACE) && fetch(close_, FWDL_CLOSE_INTERFACE) &&
                   fetch(update_, FWDL_UPDATE_SETTINGS) && fetch(prepare_, FWDL_PREPARE_FIRMWARE_DOWNLOAD) &&
                   fetch(run_, FWDL_RUN_FIRMWARE_DOWNLOAD) && fetch(changePath_, FWDL_CHANGE_PATH) &&
                   fetch(setPath_, FWDL_SET_PATH) && fetch(load_, FWDL_LOAD_FIRMWARE_FILE);
  if (!all) {
    zym::debug::output(why);
    lib.reset();
    Free();
    ui::messageBox(msg::kInvalidInterface, msg::kIncorrectInterface, ui::Buttons::Ok, ui::Icon::Error);
    return Result::ExportMissing;
  }
  // The plug-in may pump events inside FWDL_InitInterface (its status texts
  // do); until it has returned 0 the binding does not count as loaded, so no
  // handler run from there can call the plug-in before it is initialised.
  if (init_(status) != 0) {
    lib.reset();
    Free();
    ui::messageBox(msg::kInvalidInterface, msg::kCouldNotInitialize, ui::Buttons::Ok, ui::Icon::Error);
    return Result::InitFailed;
  }
  library_ = std::move(lib);
  path_ = path;
  return Result::Bound;
}

void PluginBinding::Free() {
  library_.reset();
  path_.clear();
  init_ = nullptr;
  close_ = nullptr;
  update_ = nullptr;
  prepare_ = nullptr;
  run_ = nullptr;
  changePath_ = nullptr;
  setPath_ = nullptr;
  load_ = nullptr;
}

}  // namespace trelvo
