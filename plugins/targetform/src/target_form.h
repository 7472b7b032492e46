// The target dialog of the X- and C-family plug-ins: the engineer chooses
// the gateway's carrier board or its fieldbus interface module. TTargetForm
// holds the state and the handlers; the Qt view only shows it.
#pragma once

#include <string>
#include <vector>

#include "platform/ui.h"

namespace zym::targetform {

inline constexpr char kCarrierboard[] = "Carrierboard";
inline constexpr char kFieldbusInterface[] = "Fieldbus Interface";
inline constexpr char kNotSelected[] = "Not selected";

class TTargetForm : public ui::DialogLogic {
 public:
  static constexpr int mrNone = 0;
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

  struct ComboBox {
    std::vector<std::string> items;
    int itemIndex = -1;
    // The text of the chosen item ("" when none).
    std::string Text() const {
      return itemIndex >= 0 && itemIndex < static_cast<int>(items.size()) ? items[itemIndex] : std::string();
    }
  };

  // The plug-in's TargetName, which OkButtonClick writes.
  explicit TTargetForm(std::string& targetName);
  std::string dialogName() const override { return "TTargetForm"; }

  void OkButtonClick();
  void CancelButtonClick();

  std::string Caption = "Select Target";
  std::string GroupBox2Caption = "Please select download target";
  std::string OkButtonCaption = "Ok";
  std::string CancelButtonCaption = "Cancel";
  ComboBox ComboBox2;
  int ModalResult = mrNone;

 private:
  std::string& targetName_;
};

// Runs a TTargetForm modally (used with ui::showDialog); without Qt the
// dialog is cancelled.
ui::ViewRunner targetFormView();

// Shows the dialog with the current choice selected ("Carrierboard" selects
// item 0, anything else item 1); 0 when the engineer confirmed, else 1.
int ShowTargetDialog(std::string& targetName);

}  // namespace zym::targetform
