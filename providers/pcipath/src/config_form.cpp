/*
 * Keeps the board grid's rows and its current row for the dialog. Each board added becomes a row
 * of four texts, and a selection moves the current row, from which cells are then read. Both call
 * the changed listener, if one is set, once the new state is complete.
 */
#include "config_form.h"

#include <cstdio>

namespace zym::pcipath {

int TConfigForm::AddCard(unsigned bus, unsigned slot, unsigned vendorId, unsigned deviceId) {
  char vendor[8], device[8];
  // The mask limits the id to four digits, so the text and its terminating zero take 7 of the 8
  // bytes.
  std::snprintf(vendor, sizeof vendor, "0x%04X", vendorId & 0xFFFF);
  std::snprintf(device, sizeof device, "0x%04X", deviceId & 0xFFFF);
  PciCardGrid.rows.push_back({std::to_string(bus), std::to_string(slot), vendor, device});
  if (PciCardGrid.row < 0) PciCardGrid.row = 0;
  if (changed) changed();
  return static_cast<int>(PciCardGrid.rows.size()) - 1;
}

bool TConfigForm::PciCardGridSelectCell(int row) {
  if (row < 0 || row >= static_cast<int>(PciCardGrid.rows.size())) return false;
  PciCardGrid.row = row;
  if (changed) changed();
  return true;
}

std::string TConfigForm::SelectedCell(Column column) const {
  if (PciCardGrid.row < 0 || PciCardGrid.row >= static_cast<int>(PciCardGrid.rows.size())) return {};
  return PciCardGrid.rows[PciCardGrid.row][column];
}

}  // namespace zym::pcipath
