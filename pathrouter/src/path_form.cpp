/*
 * Carries out what the path dialog's buttons, grids and menu ask for, without touching a widget.
 * The grids are filled from the registry, the current user's paths before the machine's, and the
 * path handlers work on the active tab's current row. Creating, renaming and deleting write to the
 * registry and then read the grids again. Configuring loads the path's provider library, works on
 * a temporary object of it and stores the block that object returns. Changes of state end in
 * notify(), through which the view re-reads what it shows.
 */
#include "path_form.h"

#include <algorithm>
#include <optional>

#include "path_registry.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "provider_library.h"
#include "zym/provider.h"

namespace zym::router {

using registry::Access;
using registry::Hive;
using registry::RegKey;

namespace {

void errorBox(std::string_view caption, std::string_view text) {
  ui::messageBox(caption, text, ui::Buttons::Ok, ui::Icon::Error);
}

// Stands for a path whose key cannot be opened: one empty cell per column, so selecting it gives
// no id and OkButtonClick() refuses it.
const std::vector<std::string> kEmptyPathRow{"", "", ""};

std::string providerDescription(const std::string& library) {
  std::string text;
  if (getFileVersionString(library, "FileDescription", &text) != 0) return "Transport Provider DLL-file missing";
  return text;
}

// Frees the provider library when the configuration step ends, however it
// ends.
struct ProviderObject {
  // destroy is set only after CreatePath has succeeded, so a failed creation is not destroyed. The
  // object must be declared after the library that holds the function, because locals die in
  // reverse order and the destructor calls into that library.
  DestroyPathFn destroy = nullptr;
  void* path = nullptr;
  ~ProviderObject() {
    if (destroy && path) destroy(path);
  }
};

// The registry key of a path the user is about to change, or nullopt once a
// box under caption has said why there is none; change names what the user
// asked for ("configured", "deleted").
std::optional<FoundPath> pathToChange(uint32_t id, std::string_view caption, std::string_view change) {
  std::optional<FoundPath> found;
  const TpResult r = findPathKey(id, Access::Full, &found);
  if (r == PR_CONFIG) {
    errorBox(caption, "This is an Administrator handled path and can not be " + std::string(change) +
                          " unless you have Administrator permissions!");
    return std::nullopt;
  }
  if (r == PR_INVALID_PATH_ID) {
    errorBox(caption, "Could not find the indicated path in the registry!");
    return std::nullopt;
  }
  if (r != PR_OK) {
    errorBox(caption, "Unknown error attempting to retrieve path!");
    return std::nullopt;
  }
  return found;
}

}  // namespace

TPathForm::TPathForm(Mode mode) : mode_(mode) {
  if (mode_ == Mode::ProviderChooser) {
    Caption = "Please select a transport provider";
    CreateButton.visible = ConfigureButton.visible = ConfigureArrowButton.visible = DeleteButton.visible = false;
    ParallelGrid.headers = SerialGrid.headers = {"Name", "Version"};
  } else {
    ParallelGrid.headers = SerialGrid.headers = {"Path Name", "Provider", "Path ID"};
  }
}

void TPathForm::notify() {
  if (changed) changed();
}

void TPathForm::setVisible(bool visible) {
  visible_ = visible;
  notify();
}

// Gives an empty string rather than reading past the data: with no current row, or for
// PathIdColumn (2) in the chooser, whose rows have two cells.
std::string TPathForm::selectedCell(int column) const {
  const Grid& g = grid(active_);
  if (g.row < 0 || g.row >= static_cast<int>(g.rows.size())) return {};
  const auto& r = g.rows[g.row];
  return column < static_cast<int>(r.size()) ? r[column] : std::string();
}

void TPathForm::setActiveTab(Tab tab) {
  active_ = tab;
  notify();
}

void TPathForm::applyEnabling() {
  if (mode_ != Mode::Paths) return;
  // The test is on the text, not the library: a path whose file is missing shows the placeholder
  // from providerDescription(), so it can still be deleted. A row that could not be read has an
  // empty cell and disables the buttons.
  const bool haveProvider = !selectedCell(ProviderColumn).empty();
  ConfigureButton.enabled = ConfigureArrowButton.enabled = DeleteButton.enabled = OkButton.enabled = haveProvider;
}

void TPathForm::PageControlChange(Tab tab) {
  if (!tabVisible_[tab]) return;
  active_ = tab;
  applyEnabling();
  notify();
}

bool TPathForm::GridSelectCell(Tab tab, int row) {
  Grid& g = grid(tab);
  if (row < 0 || row >= static_cast<int>(g.rows.size())) return false;
  g.row = row;
  notify();
  return true;
}

// Both arrows are swallowed even when no switch follows, for instance Left on the Parallel tab, so
// the grid does not move its cell cursor instead.
bool TPathForm::GridsKeyDown(Key key) {
  if (key == KeyOther) return false;
  // Only two tabs: Left leads to Parallel, Right to Serial.
  const Tab target = key == KeyLeft ? ParallelTab : SerialTab;
  if (target != active_ && tabVisible_[target]) PageControlChange(target);
  return true;
}

void TPathForm::RefreshPathGrids() {
  ParallelGrid.headers = SerialGrid.headers = {"Path Name", "Provider", "Path ID"};
  const bool serial = PathTypeMask & 1;
  const bool parallel = PathTypeMask & 2;
  // The current row is kept by index, not by path. With five rows and row 4 current, a deletion
  // leaves four rows and the clamp moves the selection to row 3.
  auto fill = [&](Grid& g, int32_t type) {
    g.rows.clear();
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
      auto list = RegKey::open(hive, pathListKey(type), Access::Read);
      if (!list) continue;
      for (const auto& name : list->subkeyNames()) {
        std::vector<std::string> row = kEmptyPathRow;
        if (auto key = RegKey::open(hive, list->path() + "\\" + name, Access::Read)) {
          row[PathNameColumn] = key->readString(kUserName).value_or("");
          row[ProviderColumn] = providerDescription(key->readString(kTransportProvider).value_or(""));
          row[PathIdColumn] = name;
        }
        g.rows.push_back(std::move(row));
      }
    }
    // An empty list has no row to select; the first path that comes is.
    g.row = g.rows.empty() ? -1 : std::clamp(g.row, 0, static_cast<int>(g.rows.size()) - 1);
  };
  if (serial) fill(SerialGrid, PATH_TYPE_SERIAL);
  if (parallel) fill(ParallelGrid, PATH_TYPE_PARALLEL);
  tabVisible_[ParallelTab] = parallel;
  tabVisible_[SerialTab] = serial;
  // The active tab must be a shown one: mask 1 moves it to Serial, mask 2 to Parallel, and mask 3
  // leaves it where it was.
  if (!serial) active_ = ParallelTab;
  if (!parallel) active_ = SerialTab;
  applyEnabling();
  notify();
}

// Each registry value is one provider, its name being the provider's name and its data the
// library. rows and libraries grow together, so a row index finds its library in
// CreateButtonClick(). A provider whose file is missing is still listed.
bool TPathForm::FillProviderLists() {
  for (Tab tab : {SerialTab, ParallelTab}) {
    Grid& g = grid(tab);
    g.rows.clear();
    g.libraries.clear();
    const int32_t type = tab == SerialTab ? PATH_TYPE_SERIAL : PATH_TYPE_PARALLEL;
    if (auto list = RegKey::open(Hive::LocalMachine, providerListKey(type), Access::Read)) {
      for (const auto& name : list->valueNames()) {
        const std::string library = list->readString(name).value_or("");
        std::string version;
        if (getFileVersionString(library, "FileVersion", &version) != 0) version = "DLL-file missing";
        g.rows.push_back({name, version});
        g.libraries.push_back(library);
      }
    }
    g.row = g.rows.empty() ? -1 : 0;
    tabVisible_[tab] = !g.rows.empty();
  }
  if (!tabVisible_[active_]) active_ = tabVisible_[ParallelTab] ? ParallelTab : SerialTab;
  notify();
  return tabVisible_[ParallelTab] || tabVisible_[SerialTab];
}

bool TPathForm::OkButtonClick() {
  if (mode_ == Mode::ProviderChooser) return true;
  if (selectedCell(PathIdColumn).empty()) {
    errorBox("Path selection error", "That does not seem to be a valid path!");
    return false;
  }
  return true;
}

bool TPathForm::GetSelectedPathId(uint32_t* id) {
  const std::string text = selectedCell(PathIdColumn);
  uint64_t v = 0;
  // Text longer than ten characters is refused whatever its value, so a sum that wraps does no
  // harm; 4294967296 has ten digits and falls to the range check.
  bool ok = !text.empty() && text.size() <= 10;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    else v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!ok || v > 0xFFFFFFFFu) {
    errorBox("Registry mismatch", "Could not convert the path id!");
    return false;
  }
  *id = static_cast<uint32_t>(v);
  return true;
}

void TPathForm::ConfigureButtonClick() {
  uint32_t id = 0;
  if (!GetSelectedPathId(&id)) return;
  setVisible(false);
  RunProviderConfig(id);
  setVisible(true);
}

// Gives a temporary provider object the stored block, lets the user edit it through UserConfig,
// then fetches the result with GetConfig and writes it back. Cancelling leaves the stored block as
// it was.
void TPathForm::RunProviderConfig(uint32_t id) {
  constexpr std::string_view caption = "Cannot configure";
  std::optional<FoundPath> found = pathToChange(id, caption, "configured");
  if (!found) return;
  StoredPath stored;
  if (!readStoredPath(found->key, &stored)) {
    errorBox(caption, "Could not retrieve path information from the registry!");
    return;
  }
  std::string error;
  auto lib = loadProvider(stored.provider, &error);
  if (!lib) {
    debug::output("pathrouter: " + error);
    errorBox("Cannot open", "Could not open the transport provider dll!");
    return;
  }
  auto createPath = lib->function<CreatePathFn>("CreatePath");
  auto destroyPath = lib->function<DestroyPathFn>("DestroyPath");
  auto userConfig = lib->function<UserConfigFn>("UserConfig");
  auto getConfig = lib->function<GetConfigFn>("GetConfig");
  auto setConfig = lib->function<SetConfigFn>("SetConfig");
  if (!createPath || !destroyPath || !userConfig || !getConfig || !setConfig) {
    errorBox("Invalid provider", "Invalid transport provider dll!");
    return;
  }
  ProviderObject object;
  if (createPath(&object.path) != PR_OK) {
    object.path = nullptr;
    errorBox("Internal error", "TP_CreatePath call failed!");
    return;
  }
  object.destroy = destroyPath;
  // A never-configured 02 00 is refused; the provider then starts from its
  // defaults.
  setConfig(object.path, reinterpret_cast<const PathConfigBlock*>(stored.config.data()));
  if (userConfig(object.path, found->pathType) == PR_CANCELLED) return;
  PathConfigBlock* block = nullptr;
  if (getConfig(object.path, &block) != PR_OK || !block || block->Size < 2) {
    debug::output("pathrouter: provider \"" + stored.provider + "\" handed out no configuration block");
    return;
  }
  // Size counts from the start of the block, so the copy begins at the block itself. It is made
  // while object is still alive, before the provider's DestroyPath can take the block away.
  const auto* bytes = reinterpret_cast<const uint8_t*>(block);
  const registry::Status st = found->key.writeBinary(kConfiguration, std::vector<uint8_t>(bytes, bytes + block->Size));
  if (st != registry::Status::Ok)
    errorBox("Configuration Error", "Could not store the path configuration in the registry!");
}

void TPathForm::CreateButtonClick() {
  TPathForm chooser(Mode::ProviderChooser);
  if (!chooser.FillProviderLists()) {
    errorBox("Cannot create", "There does not seem to be any\nTransport Providers installed!");
    return;
  }
  // Starts the chooser on the tab the user came from, but only if a provider of that type exists;
  // otherwise it keeps the tab FillProviderLists() settled on.
  if (chooser.tabVisible(active_)) chooser.setActiveTab(active_);
  setVisible(false);
  const int result = ui::showDialog(chooser, pathFormView(), mrCancel);
  setVisible(true);
  if (result != mrOk) return;

  const Tab tab = chooser.activeTab();
  const Grid& g = chooser.grid(tab);
  // OkButtonClick() accepts anything in the chooser, so a missing row is caught here.
  if (g.row < 0 || g.row >= static_cast<int>(g.libraries.size())) return;
  const std::string library = g.libraries[g.row];
  const int32_t type = tab == ParallelTab ? PATH_TYPE_PARALLEL : PATH_TYPE_SERIAL;

  const Hive hive = hiveForNewPaths();
  // Comes before the prompt, so the user does not type a name in vain when this step fails.
  if (!prepareLastPathId(hive)) return;
  auto name = ui::prompt("Path name", "Please supply a name for the new path:", "My new transport path");
  if (!name) return;
  std::string error;
  auto id = createPath(hive, type, *name, library, &error);
  if (!id) {
    debug::output("pathrouter: cannot create path: " + error);
    errorBox("Cannot create", "Could not create the path in the registry!");
    return;
  }
  // The path is in the registry by now, so cancelling its configuration keeps it. The refresh has
  // to come before selectPath(), which searches the refilled rows for the new id.
  RunProviderConfig(*id);
  RefreshPathGrids();
  selectPath(tab, *id);
}

void TPathForm::selectPath(Tab tab, uint32_t id) {
  // Ok takes the active tab's current row, so the tab comes to the front too
  // (when the mask shows it).
  if (!tabVisible_[tab]) return;
  Grid& g = grid(tab);
  const std::string name = pathKeyName(id);
  for (size_t r = 0; r < g.rows.size(); ++r) {
    if (g.rows[r][PathIdColumn] != name) continue;
    g.row = static_cast<int>(r);
    active_ = tab;
    applyEnabling();
    notify();
    return;
  }
}

void TPathForm::DeleteButtonClick() {
  constexpr std::string_view caption = "Cannot delete";
  uint32_t id = 0;
  if (!GetSelectedPathId(&id)) return;
  // Full access is obtained before the question, so the user is not asked to confirm a deletion
  // that this lookup already refuses.
  std::optional<FoundPath> found = pathToChange(id, caption, "deleted");
  if (!found) return;
  if (ui::messageBox("Delete path?", "Do you really want to delete the transport path?", ui::Buttons::YesNo,
                     ui::Icon::Question) != ui::Answer::Yes)
    return;
  const auto st = registry::deleteKey(found->key.hive(), pathListKey(found->pathType) + "\\" + pathKeyName(id));
  if (st != registry::Status::Ok) errorBox(caption, "Could not delete the path from the registry!");
  RefreshPathGrids();
}

void TPathForm::RenamepathClick() {
  const std::string idText = selectedCell(PathIdColumn);
  if (idText.empty()) return;  // an empty row names no path; never write to the list key
  const int32_t type = active_ == ParallelTab ? PATH_TYPE_PARALLEL : PATH_TYPE_SERIAL;
  const std::string keyPath = pathListKey(type) + "\\" + idText;
  // The user's own hive is tried first, the machine's only for an administrator. With the same id
  // in both, the user's path is renamed.
  auto key = RegKey::open(Hive::CurrentUser, keyPath, Access::Full);
  if (!key && zym::isUserAdmin()) key = RegKey::open(Hive::LocalMachine, keyPath, Access::Full);
  if (!key) {
    errorBox("Cannot edit", "Could not find that path in the registry!");
    return;
  }
  const std::string current = key->readString(kUserName).value_or("");
  setVisible(false);
  auto name = ui::prompt("Path name", "Please supply a new name for the path:", current);
  // Cancelling the prompt gives no name: nothing is written and the grids stay as they are.
  if (name) {
    if (key->writeString(kUserName, *name) != registry::Status::Ok)
      errorBox("Cannot edit", "Could not store the new name in the registry!");
    RefreshPathGrids();
  }
  setVisible(true);
}

}  // namespace zym::router
