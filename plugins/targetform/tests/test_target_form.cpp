// The target dialog's logic: what it opens with, and what each way of
// closing it leaves in TargetName and returns.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/ui_script.h"
#include "target_form.h"

using namespace zym::targetform;

TEST(TargetForm, ChoicesAndResults) {
  struct Case {
    const char* name;
    std::string before;
    int openedWith;                               // item selected when shown
    std::function<int(TTargetForm&)> engineer;    // acts, returns the dialog's result
    std::string after;
    int result;
  } cases[] = {
      {"not selected opens on the fieldbus interface", kNotSelected, 1,
       [](TTargetForm& f) { f.OkButtonClick(); return f.ModalResult; }, kFieldbusInterface, 0},
      {"carrier board opens on item 0 and is confirmed exactly", kCarrierboard, 0,
       [](TTargetForm& f) { f.OkButtonClick(); return f.ModalResult; }, kCarrierboard, 0},
      {"choosing the carrier board", kFieldbusInterface, 1,
       [](TTargetForm& f) { f.ComboBox2.itemIndex = 0; f.OkButtonClick(); return f.ModalResult; }, kCarrierboard, 0},
      {"cancel keeps the choice", kCarrierboard, 0,
       [](TTargetForm& f) { f.ComboBox2.itemIndex = 1; f.CancelButtonClick(); return f.ModalResult; }, kCarrierboard, 1},
      {"the close box keeps the choice", kFieldbusInterface, 1,
       [](TTargetForm&) { return TTargetForm::mrCancel; }, kFieldbusInterface, 1},
      {"OK without a valid entry", kCarrierboard, 0,
       [](TTargetForm& f) { f.ComboBox2.itemIndex = -1; f.OkButtonClick(); return f.ModalResult; }, kNotSelected, 1},
  };
  for (const auto& c : cases) {
    zym::ui::ScriptedBackend ui;
    int openedWith = -2;
    std::string caption;
    ui.expectDialog([&](zym::ui::DialogLogic& logic) {
      auto& form = static_cast<TTargetForm&>(logic);
      openedWith = form.ComboBox2.itemIndex;
      caption = form.Caption;
      return c.engineer(form);
    });
    std::string targetName = c.before;
    EXPECT_EQ(ShowTargetDialog(targetName), c.result) << c.name;
    EXPECT_EQ(targetName, c.after) << c.name;
    EXPECT_EQ(openedWith, c.openedWith) << c.name;
    EXPECT_EQ(caption, "Select Target");
    EXPECT_EQ(ui.dialogs(), std::vector<std::string>{"TTargetForm"});
    EXPECT_TRUE(ui.unexpected().empty()) << c.name;
  }
}

TEST(TargetForm, Controls) {
  std::string name = kNotSelected;
  TTargetForm form(name);
  EXPECT_EQ(form.ComboBox2.items, (std::vector<std::string>{"Carrierboard", "Fieldbus Interface"}));
  EXPECT_EQ(form.ComboBox2.itemIndex, 0);
  EXPECT_EQ(form.GroupBox2Caption, "Please select download target");
  EXPECT_EQ(form.OkButtonCaption, "Ok");
  EXPECT_EQ(form.CancelButtonCaption, "Cancel");
}
