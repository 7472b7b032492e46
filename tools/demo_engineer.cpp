// demo-engineer TARGET FILE: the download tool's window logic without a
// window, for the headless demo of the families whose plug-ins ask the
// engineer before a download. The offscreen tool cancels every dialog; this
// one answers them as the README's family sections do:
//   "Select Target"     TARGET ("Carrierboard" or "Fieldbus Interface")
//   path dialog         cancelled (the demo's path stays chosen)
//   firmware selection  the first hardware and software version
// Boxes take their default answer and are written to stderr, status texts go
// to stdout as the offscreen tool writes them. With --change-path the target
// is chosen through Settings -> Change Path before the file is loaded (the
// X-family plug-in loads no file before a target is chosen). The user hive
// sets AutoStart, so loading the file starts the download.
#include <cstdio>
#include <cstring>
#include <string>

#include "carrier_package.h"
#include "main_form.h"
#include "platform/ui.h"
#include "target_form.h"
#include "unattended.h"

namespace {

namespace ui = zym::ui;

// Answers the dialogs as the README does; boxes take their default answer.
class Engineer : public trelvo::UnattendedBackend {
 public:
  explicit Engineer(std::string target) : target_(std::move(target)) {}

  int showDialog(ui::DialogLogic& logic, const ui::ViewRunner&, int defaultResult) override {
    const std::string name = logic.dialogName();
    std::fprintf(stderr, "trelvo: dialog %s\n", name.c_str());
    if (name == "TTargetForm") {
      auto& form = static_cast<zym::targetform::TTargetForm&>(logic);
      for (size_t i = 0; i < form.ComboBox2.items.size(); ++i)
        if (form.ComboBox2.items[i] == target_) form.ComboBox2.itemIndex = static_cast<int>(i);
      form.OkButtonClick();
      return form.ModalResult;
    }
    if (name == "TFirmwareSelectForm") {
      auto& form = static_cast<zym::vrx::TFirmwareSelectForm&>(logic);
      form.ComboBoxHwVerChange(0);
      form.ComboBoxSwVerChange(0);
      return form.OkButtonClick() ? zym::vrx::TFirmwareSelectForm::mrOk : zym::vrx::TFirmwareSelectForm::mrCancel;
    }
    return defaultResult;
  }

 private:
  std::string target_;
};

}  // namespace

int main(int argc, char** argv) {
  bool changePath = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--change-path") == 0) {
    changePath = true;
    ++arg;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: demo-engineer [--change-path] TARGET FILE\n");
    return 2;
  }
  Engineer engineer(argv[arg]);
  ui::installBackend(&engineer);
  int rc = 0;
  {
    trelvo::MainForm form;
    trelvo::printStatusChanges(form);
    bool created = false;
    try {
      created = form.Create();
    } catch (const trelvo::StartupError& e) {
      std::fprintf(stderr, "trelvo: %s\n", e.what());
    }
    if (!created) {
      rc = 1;
    } else {
      form.Startup(trelvo::CommandLine{});
      if (changePath) form.SelectTransportProvider1Click();
      if (form.OpenFile(argv[arg + 1]) != 0) rc = 1;
      form.FormClose();
    }
  }
  ui::installBackend(nullptr);
  return rc;
}
