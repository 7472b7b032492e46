// Logic of the download tool's small dialogs; their Qt views live in qt/.
#pragma once

#include <cstdint>
#include <string>

#include "interface_list.h"
#include "platform/ui.h"

namespace trelvo {

// Erase-delay dialog (TProgramSettings): the delay in whole seconds.
class ProgramSettings : public zym::ui::DialogLogic {
 public:
  // eraseDelayTime and minEraseDelay are the main window's (milliseconds);
  // OK writes the first and, without a plug-in, sets the second to 1000.
  ProgramSettings(int32_t& eraseDelayTime, int32_t& minEraseDelay, bool pluginBound);
  std::string dialogName() const override { return "TProgramSettings"; }

  void OkButtonClick();
  void CancelClick() { modalResult = kModalCancel; }

  std::string delayText;  // the edit Delay
  int modalResult = kModalNone;

 private:
  int32_t& eraseDelayTime_;
  int32_t& minEraseDelay_;
  bool pluginBound_;
};

// About box (TAboutForm).
class AboutForm : public zym::ui::DialogLogic {
 public:
  std::string dialogName() const override { return "TAboutForm"; }
  // Reads the version note of the program's own file.
  void FormActivate();
  std::string versionLabel = "Unknown";
  std::string programPath;  // empty: the running program
};

// The open dialog: where it starts, which filter, what was chosen.
class OpenDialog : public zym::ui::DialogLogic {
 public:
  static constexpr const char* kFilter =
      "Download Files (*.a20, *.a37,*.mot,*.sre,*.fwp)|*.a20; *.a37;*.sre;*.mot;*.fwp|All files (*.*)|*.*|"
      "Mailbox Commands (*.dat)|*.dat";
  std::string dialogName() const override { return "TOpenDialog"; }
  std::string initialDir;
  int filterIndex = 1;  // 1-based, as in the filter text
  std::string fileName; // set by the view (or a test) on OK
};

// The Qt views of the dialogs, set by the program at start; without them
// (tests) the installed ui back end alone decides a dialog's result.
struct DialogViews {
  zym::ui::ViewRunner interfaceForm;
  zym::ui::ViewRunner programSettings;
  zym::ui::ViewRunner about;
  zym::ui::ViewRunner openDialog;
};
DialogViews& dialogViews();

}  // namespace trelvo
