// The Settings dialog (its logic): restrict ZICP traffic to one adapter.
#pragma once

#include <string>
#include <vector>

#include "adapters.h"
#include "platform/ui.h"

namespace ipwarden {

class SettingsDialog : public zym::ui::DialogLogic {
 public:
  explicit SettingsDialog(const AdapterTable& table);
  std::string dialogName() const override { return "CSettings"; }

  // The drop-down list is usable only while the box is set.
  bool listEnabled() const { return specific; }
  void CheckBoxClick() { specific = !specific; }
  // Takes the list's selection as the chosen index when it is a valid one.
  void OkClick();

  std::vector<Adapter> entries;
  bool specific = false;
  size_t chosen = 0;
  int selection = 0;  // the list's current entry
};

// The About box: "Version: " and the program's version, or nothing.
class AboutDialog : public zym::ui::DialogLogic {
 public:
  std::string dialogName() const override { return "CAboutDialog"; }
  void OnInitDialog();  // reads the program's own version note
  std::string caption = "About ipwarden";
  std::string text;
};

// "Version: " and the version text without blanks, ',' written as '.'.
std::string aboutText(const std::string& versionText);

}  // namespace ipwarden
