/*
 * Keeps its own copy of the adapter table, so edits leave the caller's table alone, turns the list
 * selection back into an index on OK, and builds the About text from the program's version note.
 */
#include "settings_dialog.h"

#include "platform/files.h"
#include "platform/version.h"

namespace ipwarden {

SettingsDialog::SettingsDialog(const AdapterTable& table)
    : entries(table.entries), specific(table.specific), chosen(table.chosen) {
  // An index past the end falls back to entry 0: with two entries, chosen 5 selects 0.
  selection = chosen < entries.size() ? static_cast<int>(chosen) : 0;
}

void SettingsDialog::OkClick() {
  // The sign is tested before the cast, which would turn -1 into a huge index; a refused selection
  // leaves chosen as it was.
  if (selection >= 0 && static_cast<size_t>(selection) < kMaxAdapters) chosen = static_cast<size_t>(selection);
}

std::string aboutText(const std::string& versionText) {
  if (versionText.empty()) return {};
  std::string out = "Version: ";
  for (char c : versionText) {
    if (c == ' ') continue;
    out.push_back(c == ',' ? '.' : c);
  }
  return out;
}

void AboutDialog::OnInitDialog() {
  auto info = zym::version::fileVersion(zym::fs::programPath());
  text = info ? aboutText(info->fileVersion) : std::string();
}

}  // namespace ipwarden
