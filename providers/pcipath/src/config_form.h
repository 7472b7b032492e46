// The PCI configuration dialog: the boards found, the interrupt choice, OK
// and Cancel. TConfigForm holds the state and the handlers; the Qt view in
// config_form_view.cpp only shows it, so tests drive this class headless.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace zym::pcipath {

class TConfigForm : public ui::DialogLogic {
 public:
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;
  enum Column { BusColumn = 0, SlotColumn = 1, VendorColumn = 2, DeviceColumn = 3 };

  struct Grid {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;  // data rows, below the fixed header row
    int row = -1;                                // current data row, -1 when none
  };

  std::string dialogName() const override { return "TConfigForm"; }

  std::string Caption = "PCI Configuration";
  std::string GroupCaption = "Available PCI cards";
  Grid PciCardGrid;
  bool UseInterrupt = true;  // "Use Interrupt", ticked by default

  // One board: bus and slot in decimal, the ids as "0x" and four upper-case
  // hex digits; the first row becomes current.
  int AddCard(unsigned bus, unsigned slot, unsigned vendorId, unsigned deviceId);
  // Selects a data row; false outside the grid.
  bool PciCardGridSelectCell(int row);
  // The cell of the current row ("" when none).
  std::string SelectedCell(Column column) const;

  // The view listens here and re-reads the state.
  std::function<void()> changed;
};

// Runs a TConfigForm modally (used with ui::showDialog).
ui::ViewRunner configFormView();

}  // namespace zym::pcipath
