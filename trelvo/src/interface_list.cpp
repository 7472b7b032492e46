/*
 * Reads the registry's interface list, sorts library paths into router, none or plug-in, and fills
 * the chooser's grid. Every lookup opens the key afresh, so nothing is cached between calls. The
 * grid keeps only the bare file name, so the full path has to be looked up again by display name
 * with interfaceLibraryOf; classifyInterface turns such a path into a kind. FillInterfaceGrid
 * comes before row selection or rowOf, which find no rows in an empty grid.
 */
#include "interface_list.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/registry.h"
#include "user_settings.h"
#include "zym/libname.h"

namespace trelvo {

namespace reg = zym::registry;

std::optional<std::vector<InterfaceEntry>> readInterfaceList() {
  auto key = reg::RegKey::open(reg::Hive::LocalMachine, kInterfacesKey, reg::Access::Read);
  if (!key) return std::nullopt;
  std::vector<InterfaceEntry> list;
  for (const std::string& name : key->valueNames()) {
    // A value of another kind offers no library.
    list.push_back({name, key->readString(name).value_or("")});
  }
  return list;
}

std::string missingInterfaceListHelp() {
  const std::string hive = reg::hivePath(reg::Hive::LocalMachine);
  const char* named = std::getenv("ZYM_REGISTRY_MACHINE");
  const std::string from = named && *named ? " (named by ZYM_REGISTRY_MACHINE)" : "";
  // With an error code, exists() reports a failed check as false instead of throwing, and the text
  // then says the hive does not exist.
  std::error_code ec;
  const std::string what = std::filesystem::exists(hive, ec)
                               ? "has no key " + std::string(kInterfacesKey) + ", the list of download interfaces"
                               : "does not exist, so no download interface is listed";
  return "trelvo: the machine hive " + hive + from + " " + what + ".\n" +
         "trelvo: install the toolset (cmake --install build --prefix DIR) and start DIR/bin/trelvo, which reads "
         "DIR/etc/zym/machine.reg, or set ZYM_REGISTRY_MACHINE to a hive that lists the interfaces "
         "(tools/demo.sh writes one for the build tree).\n";
}

std::string interfaceLibraryOf(const std::string& displayName) {
  auto key = reg::RegKey::open(reg::Hive::LocalMachine, kInterfacesKey, reg::Access::Read);
  if (!key) return "";
  return key->readString(displayName).value_or("");
}

InterfaceKind classifyInterface(std::string& libraryPath, int32_t& pathType) {
  if (zym::libraryPathNames(libraryPath, "pathrouter.dll")) {
    pathType = 1;
    return kRouterInterface;
  }
  // Only this branch leaves pathType as the caller had it. An empty path is not "-" and falls
  // through to the plug-in kind.
  if (libraryPath == "-") {
    libraryPath.clear();
    return kNoInterface;
  }
  pathType = 1;
  return kPluginInterface;
}

void InterfaceForm::FillInterfaceGrid() {
  cells.clear();
  cells.push_back({"Interface Name", "Interface DLL"});
  const auto list = readInterfaceList();
  const size_t values = list ? list->size() : 0;
  // At least one row below the header, so selectedRow = 1 stays valid without a list. Skipped
  // entries leave blank rows at the end: three values, one of them "-", give four rows with row 3
  // blank.
  cells.resize(std::max<size_t>(values + 1, 2));
  size_t row = 0;
  if (list) {
    for (const InterfaceEntry& e : *list) {
      if (e.libraryPath.empty() || e.libraryPath == "-") continue;
      ++row;
      // Both separators count, so "C:\lib\a.dll" and "/lib/a.dll" each show as "a.dll".
      const size_t slash = e.libraryPath.find_last_of("/\\");
      cells[row] = {e.displayName, slash == std::string::npos ? e.libraryPath : e.libraryPath.substr(slash + 1)};
    }
  }
  selectedRow = 1;
}

bool InterfaceForm::InterfaceGridSelectCell(int row) {
  if (row < 1 || row >= rowCount()) return false;
  selectedRow = row;
  return true;
}

// The search starts below the header, so a name equal to the header's text cannot match it.
int InterfaceForm::rowOf(const std::string& name) const {
  for (int r = 1; r < rowCount(); ++r)
    if (cells[static_cast<size_t>(r)][0] == name) return r;
  return -1;
}

}  // namespace trelvo
