// The path dialog's logic, driven through the scripted ui back end.
#include <gtest/gtest.h>

#include "fake_provider.h"
#include "path_form.h"
#include "path_registry.h"
#include "platform/ui_script.h"
#include "test_helpers.h"

using namespace zym;
using namespace zym::router;
using namespace zym::testing;
using registry::Access;
using registry::Hive;
using Form = TPathForm;

namespace {

const std::vector<uint8_t> kDefaultFakeBlock{8, 0, 0x46, 0x4B, 0, 0, 0, 0};

// Each test starts with empty hives, administrator rights and a freshly reset fake provider. Tests
// write their registry keys first and then call open, which fills the grids; select picks the row
// the commands act on. TearDown turns a dialog that was not expected, or one expected but not
// shown, into a failure, so the tests need not check that themselves.
class PathFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearHives();
    setAdminOverride(true);
  }
  void TearDown() override {
    // The message part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(ui.unexpected().empty()) << ui.unexpected().front();
    EXPECT_EQ(ui.pending(), 0u);
    setAdminOverride(std::nullopt);
  }
  // A form over both kinds, with the row of path keyName selected.
  void open(int32_t mask = 3) {
    // The value 1 in the mask shows the serial tab and 2 the parallel one, so 3 shows both.
    form.PathTypeMask = mask;
    form.RefreshPathGrids();
  }
  void select(Form::Tab tab, const std::string& id) {
    // selectedCell takes no tab, so the wanted tab has to be made active first.
    form.PageControlChange(tab);
    const auto& rows = form.grid(tab).rows;
    for (size_t r = 0; r < rows.size(); ++r)
      if (rows[r][Form::PathIdColumn] == id) {
        ASSERT_TRUE(form.GridSelectCell(tab, static_cast<int>(r)));
      }
    // The loop passes silently over an id that is not listed; this check reports it. A failed
    // ASSERT_ leaves select but not the calling test.
    ASSERT_EQ(form.selectedCell(Form::PathIdColumn), id);
  }
  bool exists(Hive hive, int type, const std::string& key) {
    return registry::keyExists(hive, pathListKey(type) + "\\" + key);
  }

  ui::ScriptedBackend ui;
  FakeProvider fake;
  Form form;
};

// Row -1 stands for no selection. Create stays enabled because it needs no row.
TEST_F(PathFormTest, NoPathsShowsNoRowAndDisablesPathCommands) {
  open();
  for (auto tab : {Form::ParallelTab, Form::SerialTab}) {
    EXPECT_TRUE(form.grid(tab).rows.empty());
    EXPECT_EQ(form.grid(tab).row, -1);
    EXPECT_FALSE(form.GridSelectCell(tab, 0));
    EXPECT_EQ(form.grid(tab).headers, (std::vector<std::string>{"Path Name", "Provider", "Path ID"}));
  }
  EXPECT_FALSE(form.ConfigureButton.enabled);
  EXPECT_FALSE(form.ConfigureArrowButton.enabled);
  EXPECT_FALSE(form.DeleteButton.enabled);
  EXPECT_FALSE(form.OkButton.enabled);
  EXPECT_TRUE(form.CreateButton.enabled);
}

TEST_F(PathFormTest, GridsListBothHivesWithProviderDescription) {
  addPath(Hive::CurrentUser, 1, "10001", "mine", "fakeprovider.so", fakeBlock(0));
  // gone.so names a library that is not there: the path is still listed, with a message in place
  // of the provider's description.
  addPath(Hive::LocalMachine, 1, "3", "shared", "gone.so", fakeBlock(0));
  addPath(Hive::LocalMachine, 2, "4", "board", "fakeprovider.so", fakeBlock(0));
  open();
  EXPECT_EQ(form.SerialGrid.rows,
            (std::vector<std::vector<std::string>>{{"mine", "Fake transport provider", "10001"},
                                                   {"shared", "Transport Provider DLL-file missing", "3"}}));
  EXPECT_EQ(form.ParallelGrid.rows,
            (std::vector<std::vector<std::string>>{{"board", "Fake transport provider", "4"}}));
  EXPECT_TRUE(form.OkButton.enabled);
}

TEST_F(PathFormTest, MaskChoosesTheTabs) {
  struct Case {
    int32_t mask;
    bool parallel, serial;
    Form::Tab active;
  };
  // Mask -1 has both bits set and acts like 3. Where both tabs show, the parallel one is active at
  // first.
  for (const Case& c : {Case{1, false, true, Form::SerialTab}, Case{2, true, false, Form::ParallelTab},
                        Case{3, true, true, Form::ParallelTab}, Case{-1, true, true, Form::ParallelTab}}) {
    Form f;
    f.PathTypeMask = c.mask;
    f.RefreshPathGrids();
    EXPECT_EQ(f.tabVisible(Form::ParallelTab), c.parallel) << c.mask;
    EXPECT_EQ(f.tabVisible(Form::SerialTab), c.serial) << c.mask;
    EXPECT_EQ(f.activeTab(), c.active) << c.mask;
  }
}

TEST_F(PathFormTest, ArrowKeysSwitchTabsOnlyToShownOnes) {
  open(3);
  EXPECT_TRUE(form.GridsKeyDown(Form::KeyRight));
  EXPECT_EQ(form.activeTab(), Form::SerialTab);
  EXPECT_TRUE(form.GridsKeyDown(Form::KeyRight));
  EXPECT_EQ(form.activeTab(), Form::SerialTab);
  EXPECT_TRUE(form.GridsKeyDown(Form::KeyLeft));
  EXPECT_EQ(form.activeTab(), Form::ParallelTab);
  EXPECT_FALSE(form.GridsKeyDown(Form::KeyOther));
  Form serialOnly;
  serialOnly.PathTypeMask = 1;
  serialOnly.RefreshPathGrids();
  // Left would lead to the parallel tab, which mask 1 hides, so the serial tab stays active.
  EXPECT_TRUE(serialOnly.GridsKeyDown(Form::KeyLeft));
  EXPECT_EQ(serialOnly.activeTab(), Form::SerialTab);
}

TEST_F(PathFormTest, OkOnEmptyRowStaysOpen) {
  open();
  ui.expectBox("Path selection error", "That does not seem to be a valid path!", ui::Answer::Ok);
  // With no row the Ok button is disabled, so the handler is called directly to test its own
  // guard.
  EXPECT_FALSE(form.OkButtonClick());
}

TEST_F(PathFormTest, PathIdThatIsNoNumberIsReported) {
  // A path's id is the name of its registry key, so a key that is no number reaches the conversion
  // in Configure, which must stop before CreatePath.
  addPath(Hive::CurrentUser, 2, "abc", "odd", "fakeprovider.so", fakeBlock(0));
  open();
  select(Form::ParallelTab, "abc");
  ui.expectBox("Registry mismatch", "Could not convert the path id!", ui::Answer::Ok);
  form.ConfigureButtonClick();
  EXPECT_EQ(fake.callCount("CreatePath"), 0);
}

// ---- create ----

struct CreateCase {
  const char* name;
  // The rights decide both where a new path goes and how it is numbered: an administrator's first
  // path is 1 in the machine hive, a user's is 10001 in the user hive.
  bool admin;
  Hive hive;
  uint32_t id;
};

class CreateTable : public PathFormTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateTable, CreatesConfiguresAndLists) {
  const CreateCase& c = GetParam();
  setAdminOverride(c.admin);
  addProvider(1, "Fake serial", "fakeprovider.so");
  addProvider(2, "Fake board", "fakeprovider_vrs.so");
  open();
  form.PageControlChange(Form::SerialTab);
  // The lambda runs inside CreateButtonClick while the chooser is up, which is why it can see the
  // main form hidden. The chooser is a second TPathForm that lists providers in place of paths,
  // hence the cast.
  ui.expectDialog([&](ui::DialogLogic& logic) {
    auto& chooser = static_cast<Form&>(logic);
    EXPECT_EQ(chooser.Caption, "Please select a transport provider");
    EXPECT_EQ(chooser.activeTab(), Form::SerialTab);
    EXPECT_FALSE(chooser.CreateButton.visible);
    EXPECT_EQ(chooser.SerialGrid.rows, (std::vector<std::vector<std::string>>{{"Fake serial", "1.2.3.4"}}));
    EXPECT_FALSE(form.visible());
    return Form::mrOk;
  });
  ui.expectPrompt("bench port");
  // Must be scripted before the click, since creating a path also runs UserConfig. A value other
  // than the default 0 proves that the edited block, not the initial one, was stored.
  fake.setUserConfigBlock(fakeBlock(0x1234));
  form.CreateButtonClick();
  EXPECT_TRUE(form.visible());
  EXPECT_EQ(storedConfig(c.hive, 1, std::to_string(c.id)), fakeBlock(0x1234));
  EXPECT_EQ(form.SerialGrid.rows[0], (std::vector<std::string>{"bench port", "Fake transport provider",
                                                               std::to_string(c.id)}));
  EXPECT_EQ(fake.livePaths(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateTable,
                         ::testing::Values(CreateCase{"Admin", true, Hive::LocalMachine, 1},
                                           CreateCase{"User", false, Hive::CurrentUser, 10001}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ok takes the path just made, even below rows listed before it and when the
// provider was chosen on the other tab.
TEST_F(PathFormTest, CreateSelectsTheNewPathForOk) {
  const struct {
    Form::Tab shown, chosen;
  } cases[] = {{Form::SerialTab, Form::SerialTab}, {Form::ParallelTab, Form::SerialTab},
               {Form::SerialTab, Form::ParallelTab}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shown " << c.shown << ", chosen " << c.chosen);
    // Rows from the previous case would upset the count of 3 below: mine, shared and the new path.
    clearHives();
    addProvider(1, "Fake serial", "fakeprovider.so");
    addProvider(2, "Fake board", "fakeprovider.so");
    for (int type : {1, 2}) {
      addPath(Hive::CurrentUser, type, "10001", "mine", "fakeprovider.so", fakeBlock(0));
      addPath(Hive::LocalMachine, type, "3", "shared", "fakeprovider.so", fakeBlock(0));
    }
    Form f;
    f.PathTypeMask = 3;
    f.RefreshPathGrids();
    f.PageControlChange(c.shown);
    // The first row is selected at the start, so the later match on the new name means that the
    // selection really moved.
    ASSERT_EQ(f.selectedCell(Form::PathNameColumn), "mine");
    ui.expectDialog([&](ui::DialogLogic& logic) {
      static_cast<Form&>(logic).PageControlChange(c.chosen);
      return Form::mrOk;
    });
    ui.expectPrompt("bench port");
    f.CreateButtonClick();
    EXPECT_EQ(f.activeTab(), c.chosen);
    EXPECT_EQ(f.grid(c.chosen).rows.size(), 3u);
    EXPECT_EQ(f.selectedCell(Form::PathNameColumn), "bench port");
    const std::string id = f.selectedCell(Form::PathIdColumn);
    // The administrator rights from SetUp put the new path into the machine hive; list type 1 is
    // serial and 2 parallel.
    EXPECT_TRUE(exists(Hive::LocalMachine, c.chosen == Form::SerialTab ? 1 : 2, id)) << id;
    EXPECT_TRUE(f.OkButton.enabled);
    EXPECT_TRUE(f.OkButtonClick());
  }
}

// A path made on a tab the mask hides leaves the shown tab as it was.
TEST_F(PathFormTest, CreateOnAHiddenTabKeepsTheShownRow) {
  addProvider(1, "Fake serial", "fakeprovider.so");
  addProvider(2, "Fake board", "fakeprovider.so");
  addPath(Hive::LocalMachine, 1, "3", "shared", "fakeprovider.so", fakeBlock(0));
  open(1);
  ui.expectDialog([](ui::DialogLogic& logic) {
    static_cast<Form&>(logic).PageControlChange(Form::ParallelTab);
    return Form::mrOk;
  });
  ui.expectPrompt("bench board");
  form.CreateButtonClick();
  EXPECT_EQ(form.activeTab(), Form::SerialTab);
  EXPECT_EQ(form.selectedCell(Form::PathNameColumn), "shared");
}

TEST_F(PathFormTest, CreateWithoutProvidersSaysSo) {
  open();
  ui.expectBox("Cannot create", "There does not seem to be any\nTransport Providers installed!", ui::Answer::Ok);
  form.CreateButtonClick();
  // The click must end before it writes anything, even the root key.
  EXPECT_FALSE(registry::keyExists(Hive::LocalMachine, std::string(kRootKey)));
}

TEST_F(PathFormTest, CreateCancelledInChooserOrPromptWritesNoPath) {
  addProvider(2, "Fake board", "fakeprovider.so");
  open();
  // No prompt is scripted for this round, so asking for a name after the cancel would count as
  // unexpected.
  ui.expectDialog([](ui::DialogLogic&) { return Form::mrCancel; });
  form.CreateButtonClick();
  ui.expectDialog([](ui::DialogLogic& logic) {
    // Only the parallel list holds a provider: the chooser starts there.
    EXPECT_EQ(static_cast<Form&>(logic).activeTab(), Form::ParallelTab);
    EXPECT_FALSE(static_cast<Form&>(logic).tabVisible(Form::SerialTab));
    return Form::mrOk;
  });
  ui.expectPrompt(std::nullopt);
  form.CreateButtonClick();
  EXPECT_FALSE(exists(Hive::LocalMachine, 2, "1"));
  auto root = registry::RegKey::open(Hive::LocalMachine, kRootKey, Access::Read);
  ASSERT_TRUE(root);
  // The root key exists by now, but the counter still reads 0: a cancelled attempt uses up no
  // number.
  EXPECT_EQ(root->readDWord("Last Path ID"), 0u);
  EXPECT_EQ(fake.callCount("CreatePath"), 0);
}

// ---- configure ----

struct ConfigureCase {
  const char* name;
  std::vector<uint8_t> stored;
  std::vector<std::pair<const char*, int>> script;
  std::vector<uint8_t> expected;  // "Configuration" afterwards
};

class ConfigureTable : public PathFormTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(ConfigureTable, WritesTheProvidersBlockUnlessCancelled) {
  const ConfigureCase& c = GetParam();
  addPath(Hive::LocalMachine, 1, "6", "p", "fakeprovider.so", c.stored);
  open();
  select(Form::SerialTab, "6");
  for (const auto& [fn, r] : c.script) fake.setResult(fn, r);
  // The fake copies this block even when its answer is 5, so in the Cancelled case value 1
  // survives only if the form drops the edited block.
  fake.setUserConfigBlock(fakeBlock(99));
  form.ConfigureButtonClick();
  EXPECT_TRUE(form.visible());
  EXPECT_EQ(storedConfig(Hive::LocalMachine, 1, "6"), c.expected);
  EXPECT_EQ(fake.livePaths(), 0);
  EXPECT_EQ(fake.callCount("UserConfig"), 1);
}

// Answer 5 of UserConfig counts as a cancel, while answer 1 still writes value 99. With stored
// bytes {2, 0}, SetConfig refuses Size 2 and configuring goes on from the default block. A failing
// GetConfig must also leave value 1 in place, although the fake still hands out its block.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureTable,
    ::testing::Values(
        ConfigureCase{"Accepted", fakeBlock(1), {}, fakeBlock(99)},
        ConfigureCase{"Cancelled", fakeBlock(1), {{"UserConfig", 5}}, fakeBlock(1)},
        ConfigureCase{"OtherAnswerStillWrites", fakeBlock(1), {{"UserConfig", 1}}, fakeBlock(99)},
        ConfigureCase{"NewPathStartsFromDefaults", {2, 0}, {{"UserConfig", 1}},
                      [] {
                        auto b = fakeBlock(99);
                        return b;
                      }()},
        ConfigureCase{"GetConfigFailureWritesNothing", fakeBlock(1), {{"GetConfig", 1}}, fakeBlock(1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PathFormTest, ConfigureRefusedStoredBlockKeepsDefaults) {
  // Size 2 differs from 8, so SetConfig answers PR_CONFIG and leaves the object as constructed,
  // with size 8, the marker and value 0. Those bytes are then stored in place of {2, 0}.
  addPath(Hive::LocalMachine, 1, "6", "p", "fakeprovider.so", std::vector<uint8_t>{2, 0});
  open();
  select(Form::SerialTab, "6");
  form.ConfigureButtonClick();  // no user block scripted: UserConfig leaves the defaults
  EXPECT_EQ(storedConfig(Hive::LocalMachine, 1, "6"), kDefaultFakeBlock);
}

struct ConfigureErrorCase {
  const char* name;
  bool admin;
  std::string provider;
  std::vector<std::pair<const char*, int>> script;
  const char* caption;
  const char* text;
};

class ConfigureErrorTable : public PathFormTest, public ::testing::WithParamInterface<ConfigureErrorCase> {};

TEST_P(ConfigureErrorTable, ShowsItsMessageAndWritesNothing) {
  const ConfigureErrorCase& c = GetParam();
  addPath(Hive::LocalMachine, 1, "6", "p", c.provider, fakeBlock(1));
  open();
  select(Form::SerialTab, "6");
  // The rights change after the row is selected, so the check under test is the one Configure
  // makes at the click.
  setAdminOverride(c.admin);
  for (const auto& [fn, r] : c.script) fake.setResult(fn, r);
  ui.expectBox(c.caption, c.text, ui::Answer::Ok);
  form.ConfigureButtonClick();
  EXPECT_EQ(storedConfig(Hive::LocalMachine, 1, "6"), fakeBlock(1));
  EXPECT_EQ(fake.livePaths(), 0);
}

// A library name with a folder is treated like a missing library. fakeprovider_noconfig can be
// loaded but lacks GetConfig and UserConfig, so it gets a different message from a library that
// cannot be opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureErrorTable,
    ::testing::Values(
        ConfigureErrorCase{"NotAdmin", false, "fakeprovider.so", {}, "Cannot configure",
                           "This is an Administrator handled path and can not be configured unless you have "
                           "Administrator permissions!"},
        ConfigureErrorCase{"ProviderMissing", true, "gone.so", {}, "Cannot open",
                           "Could not open the transport provider dll!"},
        ConfigureErrorCase{"ProviderWithFolder", true, "/tmp/fakeprovider.so", {}, "Cannot open",
                           "Could not open the transport provider dll!"},
        ConfigureErrorCase{"ProviderIncomplete", true, "fakeprovider_noconfig.so", {}, "Invalid provider",
                           "Invalid transport provider dll!"},
        ConfigureErrorCase{"CreatePathFails", true, "fakeprovider.so", {{"CreatePath", 3}}, "Internal error",
                           "TP_CreatePath call failed!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PathFormTest, ConfigureVanishedPath) {
  addPath(Hive::LocalMachine, 1, "6", "p", "fakeprovider.so", fakeBlock(1));
  open();
  select(Form::SerialTab, "6");
  // The grid still shows the row, so Configure has to notice at the click that the key is gone.
  ASSERT_EQ(registry::deleteKey(Hive::LocalMachine, pathListKey(1) + "\\6"), registry::Status::Ok);
  ui.expectBox("Cannot configure", "Could not find the indicated path in the registry!", ui::Answer::Ok);
  form.ConfigureButtonClick();
}

TEST_F(PathFormTest, ConfigureUnreadableConfiguration) {
  addPath(Hive::LocalMachine, 1, "6", "p", "fakeprovider.so", std::nullopt);
  auto key = registry::RegKey::open(Hive::LocalMachine, pathListKey(1) + "\\6", Access::Full);
  // A number stands where binary data is expected: the key is found but its configuration cannot
  // be read, which gives another message than a vanished path.
  ASSERT_EQ(key->writeDWord("Configuration", 8), registry::Status::Ok);
  open();
  select(Form::SerialTab, "6");
  ui.expectBox("Cannot configure", "Could not retrieve path information from the registry!", ui::Answer::Ok);
  form.ConfigureButtonClick();
}

// ---- delete ----

TEST_F(PathFormTest, DeleteAsksAndRemoves) {
  addPath(Hive::CurrentUser, 2, "10001", "mine", "fakeprovider.so", fakeBlock(1));
  open();
  select(Form::ParallelTab, "10001");
  ui.expectBox("Delete path?", "Do you really want to delete the transport path?", ui::Answer::No);
  form.DeleteButtonClick();
  EXPECT_TRUE(exists(Hive::CurrentUser, 2, "10001"));
  // After the answer No the row is still selected, so the second click needs no new select.
  ui.expectBox("Delete path?", "Do you really want to delete the transport path?", ui::Answer::Yes);
  form.DeleteButtonClick();
  EXPECT_FALSE(exists(Hive::CurrentUser, 2, "10001"));
  EXPECT_TRUE(form.ParallelGrid.rows.empty());
  EXPECT_EQ(form.ParallelGrid.row, -1);
  EXPECT_FALSE(form.DeleteButton.enabled);
}

TEST_F(PathFormTest, DeleteMachinePathNeedsAdmin) {
  addPath(Hive::LocalMachine, 1, "6", "p", "fakeprovider.so", fakeBlock(1));
  open();
  select(Form::SerialTab, "6");
  // The rights are withdrawn after the selection. The refusal has to come without the usual
  // question, which would count as unexpected here.
  setAdminOverride(false);
  ui.expectBox("Cannot delete",
               "This is an Administrator handled path and can not be deleted unless you have Administrator "
               "permissions!",
               ui::Answer::Ok);
  form.DeleteButtonClick();
  EXPECT_TRUE(exists(Hive::LocalMachine, 1, "6"));
}

// ---- rename ----

TEST_F(PathFormTest, RenameWritesTheNewName) {
  addPath(Hive::CurrentUser, 1, "10001", "old", "fakeprovider.so", fakeBlock(1));
  open();
  select(Form::SerialTab, "10001");
  ui.expectPrompt("new");
  form.RenamepathClick();
  EXPECT_EQ(form.SerialGrid.rows[0][Form::PathNameColumn], "new");
  EXPECT_TRUE(form.visible());
  // nullopt plays a cancelled prompt; the name written before has to stay.
  ui.expectPrompt(std::nullopt);
  form.RenamepathClick();
  EXPECT_EQ(form.SerialGrid.rows[0][Form::PathNameColumn], "new");
}

TEST_F(PathFormTest, RenameMachinePathOnlyAsAdmin) {
  addPath(Hive::LocalMachine, 1, "6", "old", "fakeprovider.so", fakeBlock(1));
  open();
  select(Form::SerialTab, "6");
  setAdminOverride(false);
  // Without administrator rights the path is reported as not found, where Configure and Delete
  // name the missing rights. No prompt is expected before that.
  ui.expectBox("Cannot edit", "Could not find that path in the registry!", ui::Answer::Ok);
  form.RenamepathClick();
  setAdminOverride(true);
  ui.expectPrompt("shared");
  form.RenamepathClick();
  // Reads the registry itself, as the grid could show the new name without it being stored.
  auto key = registry::RegKey::open(Hive::LocalMachine, pathListKey(1) + "\\6", Access::Read);
  EXPECT_EQ(key->readString("User Name"), "shared");
}

TEST_F(PathFormTest, RenameOfEmptyRowWritesNothing) {
  // The list key is made beforehand because an empty path id leads to this key itself: a rename
  // that went ahead would find a place to write, and the check below would see it.
  auto list = registry::RegKey::open(Hive::CurrentUser, pathListKey(1), Access::Full, true);
  ASSERT_TRUE(list);
  open();
  form.PageControlChange(Form::SerialTab);
  form.RenamepathClick();
  EXPECT_FALSE(list->valueExists("User Name"));
}

}  // namespace
