// The path dialog: choose, create, configure, rename and delete transport
// paths. TPathForm holds the dialog's state and its handlers; the Qt view in
// path_form_view.cpp only shows that state and calls the handlers, so tests
// drive this class through the ui seam without widgets.
//
// A second instance in ProviderChooser mode is the list of installed
// providers that CreateButtonClick shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace zym::router {

class TPathForm : public ui::DialogLogic {
 public:
  enum class Mode { Paths, ProviderChooser };
  enum Tab { ParallelTab = 0, SerialTab = 1 };
  enum Column { PathNameColumn = 0, ProviderColumn = 1, PathIdColumn = 2 };
  enum Key { KeyLeft, KeyRight, KeyOther };
  // Modal results, as the view reports them.
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;

  struct Grid {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;  // data rows; none for an empty list
    std::vector<std::string> libraries;          // chooser: the library of each row
    int row = -1;                                // current data row; -1: none
  };
  struct Control {
    bool visible = true;
    bool enabled = true;
  };

  explicit TPathForm(Mode mode = Mode::Paths);
  std::string dialogName() const override { return "TPathForm"; }

  Mode mode() const { return mode_; }
  std::string Caption = "Transport Paths";
  int32_t PathTypeMask = 3;  // bit 0 serial, bit 1 parallel
  Grid ParallelGrid, SerialGrid;
  Control CreateButton, ConfigureButton, ConfigureArrowButton, DeleteButton, OkButton;

  Grid& grid(Tab tab) { return tab == ParallelTab ? ParallelGrid : SerialGrid; }
  const Grid& grid(Tab tab) const { return tab == ParallelTab ? ParallelGrid : SerialGrid; }
  Tab activeTab() const { return active_; }
  bool tabVisible(Tab tab) const { return tabVisible_[tab]; }
  // The cell of the current row of the active tab's grid ("" when none).
  std::string selectedCell(int column) const;
  // The dialog is hidden while a nested dialog or prompt runs.
  bool visible() const { return visible_; }

  // The view listens here and re-reads the state.
  std::function<void()> changed;

  // Handlers, named after control and event.
  void PageControlChange(Tab tab);
  // Selects a data row; false for the header row or a row outside the grid.
  bool GridSelectCell(Tab tab, int row);
  // True when the key was swallowed (Left and Right switch tabs).
  bool GridsKeyDown(Key key);
  void CreateButtonClick();
  void ConfigureButtonClick();
  void DeleteButtonClick();
  void RenamepathClick();
  // True when the dialog may close with OK.
  bool OkButtonClick();

  // Routines of the handlers.
  bool GetSelectedPathId(uint32_t* id);
  void RunProviderConfig(uint32_t id);
  void RefreshPathGrids();
  // Chooser: fills the grids from the machine hive's provider lists; false
  // when neither list holds a provider.
  bool FillProviderLists();
  void setActiveTab(Tab tab);

 private:
  void applyEnabling();
  // Makes the path with this id the current row of tab and tab the active
  // one; nothing when the tab is hidden or does not list the path.
  void selectPath(Tab tab, uint32_t id);
  void setVisible(bool visible);
  void notify();

  Mode mode_;
  Tab active_ = ParallelTab;
  bool tabVisible_[2] = {true, true};
  bool visible_ = true;
};

// The Qt view that runs a TPathForm modally (used with ui::showDialog).
ui::ViewRunner pathFormView();

}  // namespace zym::router
