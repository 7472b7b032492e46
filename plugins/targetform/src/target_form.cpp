#include "target_form.h"

namespace zym::targetform {

TTargetForm::TTargetForm(std::string& targetName) : targetName_(targetName) {
  ComboBox2.items = {kCarrierboard, kFieldbusInterface};
  ComboBox2.itemIndex = 0;
}

void TTargetForm::OkButtonClick() {
  const std::string text = ComboBox2.Text();
  if (text == kFieldbusInterface || text == kCarrierboard) {
    targetName_ = text;
    ModalResult = mrOk;
  } else {
    targetName_ = kNotSelected;
    ModalResult = mrCancel;
  }
}

void TTargetForm::CancelButtonClick() { ModalResult = mrCancel; }

int ShowTargetDialog(std::string& targetName) {
  TTargetForm form(targetName);
  form.ComboBox2.itemIndex = targetName == kCarrierboard ? 0 : 1;
  const int result = ui::showDialog(form, targetFormView(), TTargetForm::mrCancel);
  return result == TTargetForm::mrOk ? 0 : 1;
}

}  // namespace zym::targetform
