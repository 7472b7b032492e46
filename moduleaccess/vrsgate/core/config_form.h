// The "Gateway Settings" dialog: the slot ("Lower" or "Upper") and the
// gateway time-out of a serial path. TConfigForm holds the state and the
// handlers; the Qt view only shows it, so tests drive this class headless.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace zym::vrsgate {

class TConfigForm : public ui::DialogLogic {
 public:
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;
  static constexpr int kClientWidth = 196, kClientHeight = 119;
  static constexpr unsigned kLongestTimeout = 16;

  struct ComboBox {
    std::vector<std::string> items;
    int itemIndex = -1;
  };

  std::string dialogName() const override { return "TConfigForm"; }

  std::string Caption = "Gateway Settings";
  ComboBox VR_Slot{{"Lower", "Upper"}, 1};
  std::string VR_Timeout = "2";

  // Shows the handle's values: the slot item by number, the time-out in
  // decimal.
  void FormShow(unsigned slot, unsigned timeout);
  // Takes the entered values into Slot and Timeout and answers true when the
  // dialog may close. A time-out that is no whole number or lies outside
  // 0..16 is refused with a message; the dialog stays open and Slot and
  // Timeout keep what they held.
  bool OKButtonClick();

  // What OK accepted (the values shown until then).
  unsigned Slot = 1;
  unsigned Timeout = 2;

  // The view listens here and re-reads the state.
  std::function<void()> changed;
};

// Runs a TConfigForm modally (used with ui::showDialog).
ui::ViewRunner configFormView();

}  // namespace zym::vrsgate
