#include "dialogs.h"

#include <cstdio>
#include <limits>

#include "messages.h"
#include "platform/files.h"
#include "platform/version.h"

namespace trelvo {

namespace ui = zym::ui;

namespace {

// A whole decimal number with an optional sign and leading blanks, as the
// conversion of the edit's text has always accepted it.
bool parseWholeNumber(const std::string& text, long long& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > std::numeric_limits<int32_t>::max() + 1LL) return false;
  }
  value = negative ? -v : v;
  return true;
}

}  // namespace

ProgramSettings::ProgramSettings(int32_t& eraseDelayTime, int32_t& minEraseDelay, bool pluginBound)
    : delayText(std::to_string(eraseDelayTime / 1000)),
      eraseDelayTime_(eraseDelayTime),
      minEraseDelay_(minEraseDelay),
      pluginBound_(pluginBound) {}

void ProgramSettings::OkButtonClick() {
  if (!pluginBound_) minEraseDelay_ = 1000;
  const int minSeconds = minEraseDelay_ / 1000;
  char tooSmall[96];
  std::snprintf(tooSmall, sizeof tooSmall, msg::kDelayTooSmall, minSeconds);

  long long seconds = 0;
  // A delay whose milliseconds do not fit the setting is no number at all.
  if (!parseWholeNumber(delayText, seconds) || seconds > std::numeric_limits<int32_t>::max() / 1000) {
    ui::messageBox(msg::kApplicationTitle, "'" + delayText + "' is not a valid integer value", ui::Buttons::Ok,
                   ui::Icon::Error);
    return;  // the dialog stays open
  }
  if (seconds < 0) {
    ui::messageBox(msg::kError, tooSmall, ui::Buttons::Ok, ui::Icon::Error);
    return;  // the dialog stays open
  }
  if (seconds < minSeconds) {
    ui::messageBox(msg::kError, tooSmall, ui::Buttons::Ok, ui::Icon::Error);
    modalResult = kModalCancel;
    return;
  }
  eraseDelayTime_ = static_cast<int32_t>(seconds * 1000);
  modalResult = kModalOk;
}

DialogViews& dialogViews() {
  static DialogViews views;
  return views;
}

void AboutForm::FormActivate() {
  const std::string path = programPath.empty() ? zym::fs::programPath() : programPath;
  auto info = zym::version::fileVersion(path);
  if (!info || info->fileVersion.empty()) return;
  const auto& n = info->numbers;
  versionLabel = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                 std::to_string(n[3]);
}

}  // namespace trelvo
