// The machine-wide list of download interfaces and the chooser over it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace trelvo {

// What the main window has bound.
enum InterfaceKind : int32_t {
  kNoInterface = 0,
  kBindingFailed = 1,
  kRouterInterface = 3,  // the direct route through the path router
  kPluginInterface = 4,  // a download-interface plug-in
};

// The entry that stands for the direct route.
inline constexpr const char* kDirectRouteName = "Velmor-S Serial";

struct InterfaceEntry {
  std::string displayName;
  std::string libraryPath;
};

// All values of the list in the key's order; nullopt when the key cannot be
// opened.
std::optional<std::vector<InterfaceEntry>> readInterfaceList();
// The data of one value of the list ("" when missing).
std::string interfaceLibraryOf(const std::string& displayName);
// For standard error when the list is missing: the hive file that was read
// and how to get one that lists the interfaces (lines ending in '\n').
std::string missingInterfaceListHelp();

// Classifies a library path: the router (path type 1), none ("-": the path
// becomes empty) or a plug-in (path type 1).
InterfaceKind classifyInterface(std::string& libraryPath, int32_t& pathType);

// Modal results of the dialogs.
inline constexpr int kModalNone = 0;
inline constexpr int kModalOk = 1;
inline constexpr int kModalCancel = 2;

// Chooser logic (TInterfaceForm): a grid with one fixed header row; column 0
// the display name, column 1 (not shown) the library's file name.
class InterfaceForm : public zym::ui::DialogLogic {
 public:
  std::string dialogName() const override { return "TInterfaceForm"; }

  void FillInterfaceGrid();
  // The header row cannot be selected.
  bool InterfaceGridSelectCell(int row);
  void OkButtonClick() { modalResult = kModalOk; }
  void CancelButtonClick() { modalResult = kModalCancel; }

  int rowCount() const { return static_cast<int>(cells.size()); }
  // Row of the first cell whose display name is name, or -1.
  int rowOf(const std::string& name) const;

  std::vector<std::array<std::string, 2>> cells;  // row 0: header
  int selectedRow = 1;
  int modalResult = kModalNone;
};

}  // namespace trelvo
