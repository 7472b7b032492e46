/*
 * Loads a slot and time-out into editable dialog fields and reads them back. FormShow fills the
 * fields, then notifies the listener. OKButtonClick parses and range-checks the text before
 * storing either value.
 */
#include "config_form.h"

#include <cctype>
#include <optional>

namespace zym::vrsgate {
namespace {

// A whole number as the engineer typed it: optional blanks and sign, digits.
std::optional<long long> wholeNumber(const std::string& text) {
  size_t i = 0, end = text.size();
  while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Blank text or a lone sign has no digits, so it is refused rather than read as 0.
  if (i == end) return std::nullopt;
  long long value = 0;
  for (; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked per digit so the next multiplication cannot overflow: 4294967295 passes, 4294967296
    // yields no value.
    if (value > 0xFFFFFFFFLL) return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

void TConfigForm::FormShow(unsigned slot, unsigned timeout) {
  Slot = slot;
  Timeout = timeout;
  VR_Slot.itemIndex = slot < VR_Slot.items.size() ? static_cast<int>(slot) : -1;
  VR_Timeout = std::to_string(timeout);
  // Called last, so the listener reads fully updated fields.
  if (changed) changed();
}

bool TConfigForm::OKButtonClick() {
  const auto value = wholeNumber(VR_Timeout);
  if (!value) {
    ui::messageBox("Error", "'" + VR_Timeout + "' is not a valid integer value", ui::Buttons::Ok, ui::Icon::Error);
    return false;
  }
  if (*value < 0 || *value > static_cast<long long>(kLongestTimeout)) {
    ui::messageBox("Error", "Please specify timeout between 0 and 16", ui::Buttons::Ok, ui::Icon::Error);
    return false;
  }
  // An index of -1 means no selection and must not reach the lookup.
  const bool lower = VR_Slot.itemIndex >= 0 && VR_Slot.items[VR_Slot.itemIndex] == "Lower";
  Slot = lower ? 0 : 1;
  Timeout = static_cast<unsigned>(*value);
  return true;
}

}  // namespace zym::vrsgate
