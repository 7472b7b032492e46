// The main window's logic against the scripted plug-in.
#include <dlfcn.h>

#include <cstring>

#include "dialogs.h"
#include "fixture.h"
#include "main_form.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "user_settings.h"

namespace trelvo::test {
namespace {

namespace reg = zym::registry;
using zym::ui::Answer;

// Each command is a name line, a block of 32 bytes ended by a semicolon, then a second block that
// may be empty. A carries 4 bytes in its second block, so the listing shows 32 + 4 = 36; B has
// only a lone semicolon there and shows 32.
const char* const kDat =
    "# two commands\n"
    "A\n"
    "00 01 00 02 00 03 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00;\n"
    "01 02 03 04;\n"
    "B\n"
    "00 01 00 02 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00;\n"
    ";\n";

class MainFormTest : public HostTest {
 protected:
  // A window bound to the scripted plug-in through LastInterface.
  std::unique_ptr<MainForm> startBound(const CommandLine& cl = {}) {
    // The path has to be in the registry before Create, which reads the settings and binds. A path
    // that is in the interface list binds without a chooser, so callers script a chooser only for
    // later changes.
    setUserString("LastInterface", pluginPath);
    auto form = std::make_unique<MainForm>();
    EXPECT_TRUE(form->Create());
    form->Startup(cl);
    return form;
  }
  // The two marker strings keep a missing key and a missing value apart from an empty string,
  // which is a real default for LastDir and the recent files.
  std::string userString(const char* name) {
    auto key = reg::RegKey::open(reg::Hive::CurrentUser, kUserKey, reg::Access::Read);
    return key ? key->readString(name).value_or("<missing>") : "<no key>";
  }
  // Missing keys and values give 0xDEADBEEF because both 0 and 0xFFFFFFFF are defaults that the
  // tests expect to find stored.
  uint32_t userInteger(const char* name) {
    auto key = reg::RegKey::open(reg::Hive::CurrentUser, kUserKey, reg::Access::Read);
    return key ? key->readDWord(name).value_or(0xDEADBEEF) : 0xDEADBEEF;
  }
  static bool isLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only when the library is already resident, but that handle adds a
    // reference. Without the dlclose below, this probe would itself keep the library loaded and
    // spoil later checks.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
};

// ------------------------------------------------------------ start-up

TEST_F(MainFormTest, FirstStartWritesEveryDefaultAndOpensTheChooser) {
  // The script follows the order of events: the chooser is cancelled first, then Create reports
  // that nothing is bound and returns false. The defaults must be in the registry even though the
  // start fails.
  expectChooserCancel();
  ui->expectBox("Error", "No interface dll is available!", Answer::Ok);
  MainForm form;
  EXPECT_FALSE(form.Create());
  EXPECT_EQ(userString("LastDir"), "");
  EXPECT_EQ(userInteger("AutoStart"), 0u);
  for (const char* r : {"RecentFile0", "RecentFile1", "RecentFile2", "RecentFile3"}) EXPECT_EQ(userString(r), "");
  EXPECT_EQ(userInteger("PathId"), 0u);
  // PathType is signed with a default of -1, which reads back from an unsigned registry DWORD as
  // 0xFFFFFFFF. Binding an interface later replaces it with 1.
  EXPECT_EQ(userInteger("PathType"), 0xFFFFFFFFu);
  EXPECT_EQ(userString("LastInterface"), "-");
  EXPECT_EQ(userInteger("EraseDelayTime"), 30000u);
}

TEST_F(MainFormTest, MissingInterfaceListEndsTheProgram) {
  // A missing key is handled differently from a key with no entries: here Create throws and no box
  // is scripted, while an empty list shows two boxes and makes Create return false.
  reg::deleteKey(reg::Hive::LocalMachine, kInterfacesKey);
  MainForm form;
  EXPECT_THROW(form.Create(), StartupError);
}

TEST_F(MainFormTest, EmptyInterfaceListEndsWithBothMessages) {
  setInterfaces({});
  ui->expectBox("Cannot open", "Interface dll not availabe!", Answer::Ok);
  ui->expectBox("Error", "No interface dll is available!", Answer::Ok);
  MainForm form;
  EXPECT_FALSE(form.Create());
}

struct BindCase {
  const char* what;
  const char* variant;  // nullptr: a library that does not exist
  const char* caption;
  const char* text;
};

class BindingFailure : public MainFormTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindingFailure, ShowsItsMessageFreesTheLibraryAndReopensTheChooser) {
  const BindCase& c = GetParam();
  const std::string path = c.variant ? testlibPath(c.variant) : "/nonexistent/plugin.so";
  // The failing path must be in the list too. A saved path outside the list goes straight to the
  // chooser without a binding attempt, and the message under test would not appear.
  setInterfaces({{"Bad", path}, {"Test", pluginPath}});
  setUserString("LastInterface", path);
  ui->expectBox(c.caption, c.text, Answer::Ok);
  expectChooser("Test");
  MainForm form;
  // Create still succeeds, because the reopened chooser picks the working entry and the binding is
  // tried again within the same call.
  ASSERT_TRUE(form.Create()) << c.what;
  EXPECT_EQ(form.interfaceKind(), kPluginInterface);
  EXPECT_EQ(form.plugin().path(), pluginPath);
  if (c.variant) {
    // Checked only for libraries that exist, since these really were loaded before the exports or
    // the init failed. A leftover handle would keep them resident behind the new plug-in.
    EXPECT_FALSE(isLoaded(path)) << c.what;
  }
  EXPECT_TRUE(form.FormClose());
}

// The cases are named by index because gtest accepts only letters, digits and underscores in
// parameter names, and the `what` texts contain spaces. Failures print `what` instead.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingFailure,
    ::testing::Values(BindCase{"cannot load", nullptr, "Cannot open", "Could not open the interface dll!"},
                      BindCase{"seven of eight exports", "scriptplugin_noload", "Invalid interface",
                               "Incorrect interface dll!"},
                      BindCase{"init fails", "scriptplugin_initfail", "Invalid interface",
                               "Could not initialize interface dll!"}),
    [](const ::testing::TestParamInfo<BindCase>& i) { return "case" + std::to_string(i.index); });

TEST_F(MainFormTest, ChooserBindingAtStartupIsTheOnlyOne) {
  expectChooser("Test");
  MainForm form;
  ASSERT_TRUE(form.Create());
  // One init and no close show that the binding made from the chooser is kept for the rest of
  // start-up, not closed and made again.
  EXPECT_EQ(plugin->initCalls, 1);
  EXPECT_EQ(plugin->closeCalls, 0);
  EXPECT_EQ(form.settings().lastInterface, pluginPath);
}

TEST_F(MainFormTest, LastInterfaceOutsideTheListOpensTheChooser) {
  // This library exists but fails its init, so trying to bind it would show a box. None is
  // scripted: the path is turned down because the list does not hold it.
  const std::string elsewhere = testlibPath("scriptplugin_initfail");
  setUserString("LastInterface", elsewhere);
  expectChooser("Test");
  MainForm form;
  ASSERT_TRUE(form.Create());
  EXPECT_EQ(form.settings().lastInterface, pluginPath);
  EXPECT_FALSE(isLoaded(elsewhere));
}

TEST_F(MainFormTest, StartupTalksConfigurationFirstThenFirmware) {
  auto form = startBound();
  const auto log = pluginLog();
  // Three entries are needed so that the init, the first update and the last update are separate
  // calls. What lies between them is left open; only the ends of the sequence are fixed.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Init");
  EXPECT_EQ(log[1], "Update 1 30000");
  EXPECT_EQ(log.back(), "Update 2 30000");
  EXPECT_EQ(form->programMode(), ProgramMode::Firmware);
  EXPECT_EQ(form->state().programModeItem, 0);
  EXPECT_EQ(form->state().interfaceName, "Test");
}

TEST_F(MainFormTest, NoHandlerCallsThePluginBeforeItsInitReturns) {
  setInterfaces({{"Test", pluginPath}, {"Other", pluginPath}});
  auto form = startBound();
  // Set after startBound, so the first init passes without this status text and only the init
  // caused by the interface change triggers the hook below.
  plugin->statusOnInit = "initialising";
  // Starts at -1 so that the final check for 0 also proves that the hook ran; a hook that never
  // fired would leave -1.
  int callsDuringInit = -1;
  bool switched = false;
  form->setOnChanged([&] {
    if (form->state().statusText != "initialising" || switched) return;
    // Must be set before the mode is switched, because switching changes the state and can call
    // this same hook again while the status text is still the same.
    switched = true;
    // The engineer switches the mode while the new plug-in is still in
    // FWDL_InitInterface (its status text pumps events).
    const int before = plugin->updateCalls;
    form->ProgramModeItemSelected(form->state().programModeItem == 0 ? 1 : 0);
    callsDuringInit = plugin->updateCalls - before;
  });
  expectChooser("Other");
  form->ChangeInterface1Click();
  // The hook refers to local variables that are destroyed before the form, so it is removed before
  // the form could report another change.
  form->setOnChanged(nullptr);
  EXPECT_EQ(callsDuringInit, 0);
  EXPECT_EQ(plugin->initCalls, 2);
  EXPECT_EQ(form->interfaceKind(), kPluginInterface);
  // The settings refresh after the binding tells the plug-in the mode chosen meanwhile.
  EXPECT_EQ(plugin->lastUpdateMode, FWDL_MODE_CONFIGURATION);
}

// ------------------------------------------------------------ loading

TEST_F(MainFormTest, FirmwareLoadShowsChecksOfTheFile) {
  auto form = startBound();
  // Only the low 16 bits are shown, as four hex digits: 0x12345 becomes 2345. A checksum of -1
  // stands for no value and is shown as N/A.
  plugin->loadCrc = 0x12345;
  plugin->loadChecksum = -1;
  plugin->infoLineCount = 2;
  std::strcpy(plugin->infoLines[0], "line one");
  std::strcpy(plugin->infoLines[1], "line two");
  const std::string file = writeTestFile("fw.a20", "S0");
  EXPECT_EQ(form->OpenFile(file), 0);
  EXPECT_EQ(plugin->lastLoadCount, 1);
  EXPECT_STREQ(plugin->lastLoadName, file.c_str());
  EXPECT_EQ(form->state().crcText, "2345");
  EXPECT_EQ(form->state().checksumText, "N/A");
  EXPECT_EQ(form->state().listing, (std::vector<std::string>{"line one", "line two"}));
  EXPECT_TRUE(form->state().startEnabled);
  EXPECT_EQ(form->state().caption, "ZYM Trelvo - fw.a20");
  // The recent list keeps the full path behind its menu number, while the caption shows only the
  // file name.
  EXPECT_EQ(form->state().recentCaption[0], "&1 " + file);
  EXPECT_TRUE(form->state().recentVisible[0]);
}

TEST_F(MainFormTest, RefusedLoadClearsTheWindowAndTellsOnlyInFirmwareMode) {
  auto form = startBound();
  plugin->loadChecksum = 0x1234;
  plugin->infoLineCount = 1;
  const std::string file = writeTestFile("fw.a20", "S0");
  // A good load comes first so that there is a listing, a checksum, a caption and an enabled start
  // button for the refusal to clear.
  ASSERT_EQ(form->OpenFile(file), 0);
  // Any refusal code of the plug-in that the form sees here ends up as 1 from OpenFile; the 3
  // itself is not passed on.
  plugin->loadResult = 3;
  ui->expectBox("File Error", "Could not load firmware file", Answer::Ok);
  EXPECT_EQ(form->OpenFile(file), 1);
  EXPECT_FALSE(form->state().startEnabled);
  EXPECT_TRUE(form->state().listing.empty());
  EXPECT_EQ(form->state().checksumText, "");
  EXPECT_EQ(form->state().caption, "ZYM Trelvo");

  form->ProgramModeItemSelected(1);
  EXPECT_EQ(form->OpenFile(file), 1);  // no box in configuration mode
}

TEST_F(MainFormTest, NullInfoLinesLeaveTheListingEmptyInBothModes) {
  auto form = startBound();
  const std::string file = writeTestFile("fw.a20", "S0");
  EXPECT_EQ(form->OpenFile(file), 0);
  EXPECT_TRUE(form->state().listing.empty());
  form->ProgramModeItemSelected(1);
  EXPECT_EQ(form->OpenFile(file), 0);
  EXPECT_TRUE(form->state().listing.empty());
  EXPECT_EQ(form->state().crcText, "");
}

TEST_F(MainFormTest, MissingFileCannotBeLoaded) {
  auto form = startBound();
  ui->expectBox("Error", "Cannot load file", Answer::Ok);
  EXPECT_EQ(form->OpenFile("/nonexistent/fw.a20"), 1);
  // The form finds out that the file is missing before it asks the plug-in, so the plug-in's load
  // is not called at all.
  EXPECT_EQ(plugin->loadCalls, 0);
}

TEST_F(MainFormTest, ConfigFileOnTheCommandLineGoesThroughThePlugin) {
  const std::string file = writeTestFile("my dir set.dat", kDat);
  auto form = startBound(CommandLine{true, true, file});
  EXPECT_EQ(plugin->loadCalls, 1);
  EXPECT_EQ(plugin->lastUpdateMode, FWDL_MODE_CONFIGURATION);
  // Start-up ends in configuration mode here, unlike a start with the default command line, which
  // ends in firmware mode. The mode has to reach the plug-in as well, since the plug-in does the
  // loading.
  EXPECT_EQ(form->programMode(), ProgramMode::Configuration);
  EXPECT_TRUE(form->state().startEnabled);
}

TEST_F(MainFormTest, ConfigListingOfTheToolItself) {
  auto form = startBound();
  const std::string file = writeTestFile("set.dat", kDat);
  EXPECT_EQ(form->ListConfigFile(file), 0);
  const std::vector<std::string> expected = {"Index\tSize\tName", std::string(37, '-'), "0\t36\tA", "1\t32\tB"};
  EXPECT_EQ(form->state().listing, expected);
  EXPECT_TRUE(form->state().startEnabled);

  ui->expectBox("File Error", "Invalid configuration file", Answer::Ok);
  // A file with only comments and blank lines parses to no commands and counts as invalid. The
  // earlier listing has to survive, so the file must be checked before the display is touched.
  EXPECT_EQ(form->ListConfigFile(writeTestFile("empty.dat", "# nothing\n\n")), 1);
  EXPECT_EQ(form->state().listing, expected);  // nothing else changes
}

TEST_F(MainFormTest, ModeSwitchesClearWhatTheyShould) {
  auto form = startBound();
  plugin->loadCrc = 0x1111;
  ASSERT_EQ(form->OpenFile(writeTestFile("fw.a20", "S0")), 0);
  form->ProgramModeItemSelected(1);  // to configuration: displays emptied
  EXPECT_EQ(form->state().crcText, "");
  EXPECT_FALSE(form->state().startEnabled);

  ASSERT_EQ(form->ListConfigFile(writeTestFile("set.dat", kDat)), 0);
  form->ProgramModeItemSelected(0);  // to firmware: listing cleared only
  EXPECT_TRUE(form->state().listing.empty());
  EXPECT_EQ(plugin->lastUpdateMode, FWDL_MODE_FIRMWARE);
}

TEST_F(MainFormTest, RecentFilesKeepFourNewestFirst) {
  auto form = startBound();
  for (const char* p : {"/a", "/b", "/c", "/d"}) form->UpdateRecentFiles(p);
  form->UpdateRecentFiles("/c");  // already listed: keeps its place
  EXPECT_EQ(form->settings().recentFiles, (std::array<std::string, 4>{"/d", "/c", "/b", "/a"}));
  // The list is full, so the new entry moves the others down one place and the oldest, /a, drops
  // out. That leaves /b in the last slot, with menu number 4 for index 3.
  form->UpdateRecentFiles("/e");
  EXPECT_EQ(form->settings().recentFiles, (std::array<std::string, 4>{"/e", "/d", "/c", "/b"}));
  EXPECT_EQ(form->state().recentCaption[3], "&4 /b");

  const std::string file = writeTestFile("fw.a20", "S0");
  // Adding the file puts it at index 0, so the click below must load this real file and not one of
  // the invented paths.
  form->UpdateRecentFiles(file);
  form->RecentFilesClick(0);
  EXPECT_STREQ(plugin->lastLoadName, file.c_str());
}

TEST_F(MainFormTest, DropOpensOnlyTheFirstFile) {
  auto form = startBound();
  const std::string a = writeTestFile("a.a20", "S0"), b = writeTestFile("b.a20", "S0");
  // The second file is given twice to show that extra entries are ignored whatever they are. An
  // empty drop returns false, which tells the caller that nothing was taken.
  EXPECT_TRUE(form->FilesDropped({a, b, b}));
  EXPECT_EQ(plugin->loadCalls, 1);
  EXPECT_STREQ(plugin->lastLoadName, a.c_str());
  EXPECT_FALSE(form->FilesDropped({}));
}

// ------------------------------------------------------------ settings page

struct ModesCase {
  int32_t supported;
  ProgramMode before;
  bool firmwareEnabled;
  bool configurationEnabled;
  ProgramMode after;
};

class SupportedModes : public MainFormTest, public ::testing::WithParamInterface<ModesCase> {};

TEST_P(SupportedModes, SetTheRadioGroup) {
  const ModesCase& c = GetParam();
  auto form = startBound();
  // The mode is set before the refresh so that a forced change can be told from a mode that was
  // already right.
  form->SetProgramMode(c.before);
  plugin->settingsOut.SupportedModes = c.supported;
  form->RefreshSettingsInfo();
  EXPECT_EQ(form->state().firmwareItemEnabled, c.firmwareEnabled);
  EXPECT_EQ(form->state().configurationItemEnabled, c.configurationEnabled);
  EXPECT_EQ(form->programMode(), c.after);
  EXPECT_EQ(form->state().programModeItem, c.after == ProgramMode::Firmware ? 0 : 1);
}

// Value 2 allows firmware only, 1 configuration only and 3 both, which keeps the current mode. The
// value is compared whole, not bit by bit: 7 contains both bits, yet like 0 it disables both
// items. With both disabled the form ends in firmware mode.
INSTANTIATE_TEST_SUITE_P(
    Table, SupportedModes,
    ::testing::Values(ModesCase{2, ProgramMode::Configuration, true, false, ProgramMode::Firmware},
                      ModesCase{1, ProgramMode::Firmware, false, true, ProgramMode::Configuration},
                      ModesCase{3, ProgramMode::Configuration, true, true, ProgramMode::Configuration},
                      ModesCase{0, ProgramMode::Configuration, false, false, ProgramMode::Firmware},
                      ModesCase{7, ProgramMode::Firmware, false, false, ProgramMode::Firmware}));

TEST_F(MainFormTest, SettingsRefreshShowsExtendedPairsAndDelayCommand) {
  auto form = startBound();
  std::strcpy(plugin->settingsOut.ExtLabel1, "Baud");
  // Filling the whole field means the form cannot rely on a terminating zero; it must stop at the
  // field's size and show exactly 50 characters.
  std::memset(plugin->settingsOut.ExtValue3, 'x', sizeof plugin->settingsOut.ExtValue3);  // no terminator
  plugin->settingsOut.MinEraseDelay = 0;
  form->RefreshSettingsInfo();
  EXPECT_TRUE(form->state().extendedVisible);
  EXPECT_EQ(form->state().extendedLabel[0], "Baud");
  EXPECT_EQ(form->state().extendedValue[2], std::string(50, 'x'));
  EXPECT_FALSE(form->state().changeDelayEnabled);

  plugin->updateResult = 1;  // out fields ignored
  // A minimum of 5000 would differ from the 0 that disabled the command, so the command staying
  // disabled shows that the fields of a failed update are not used.
  plugin->settingsOut.MinEraseDelay = 5000;
  form->RefreshSettingsInfo();
  EXPECT_FALSE(form->state().changeDelayEnabled);
}

TEST_F(MainFormTest, PathNamesComeFromTheHiveThePathIdPicks) {
  const std::string base = "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\";
  // Ids 10000 and 9999 sit on either side of the boundary: from 10000 on the path is looked up
  // under the current user, below it under the local machine. The key above the id gives the path
  // name, the value gives the user name.
  ASSERT_TRUE(reg::RegKey::open(reg::Hive::CurrentUser, base + "Serial\\10000", reg::Access::Full, true)
                  ->writeString("User Name", "user path") == reg::Status::Ok);
  ASSERT_TRUE(reg::RegKey::open(reg::Hive::LocalMachine, base + "Parallel\\9999", reg::Access::Full, true)
                  ->writeString("User Name", std::string(45, 'm')) == reg::Status::Ok);
  setUserInteger("PathId", 10000);
  auto form = startBound();
  EXPECT_EQ(form->state().pathName, "Serial");
  EXPECT_EQ(form->state().userName, "user path");

  plugin->changePathNewId = 9999;
  form->SelectTransportProvider1Click();
  EXPECT_EQ(form->settings().pathId, 9999u);
  EXPECT_EQ(form->state().pathName, "Parallel");
  EXPECT_EQ(form->state().userName, std::string(40, 'm'));

  // Id 5 has no key in the registry, so both names must fall back to a dash instead of keeping
  // those of the previous path.
  plugin->changePathNewId = 5;
  form->SelectTransportProvider1Click();
  EXPECT_EQ(form->state().pathName, "-");
  EXPECT_EQ(form->state().userName, "-");
}

TEST_F(MainFormTest, LongDisplayNameIsCutTo40) {
  const std::string name(45, 'N');
  setInterfaces({{name, pluginPath}});
  auto form = startBound();
  EXPECT_EQ(form->state().interfaceName, std::string(40, 'N'));
}

TEST_F(MainFormTest, InterfaceKinds) {
  struct {
    std::string path;
    InterfaceKind kind;
    std::string pathAfter;
  } cases[] = {
      {"/usr/lib/zym/pathrouter.so", kRouterInterface, "/usr/lib/zym/pathrouter.so"},
      {"/usr/lib/zym/PATHROUTER.so", kPluginInterface, "/usr/lib/zym/PATHROUTER.so"},
      {"/usr/lib/zym/pathrouter.dll", kPluginInterface, "/usr/lib/zym/pathrouter.dll"},
      {"-", kNoInterface, ""},
      {"", kPluginInterface, ""},
  };
  for (auto& c : cases) {
    std::string path = c.path;
    // Both arguments are changed in place. Starting the type at -1 shows that a dash leaves it
    // alone while the other paths set it to 1. The router is matched by exact case and extension,
    // and a dash is replaced by an empty path.
    int32_t type = -1;
    EXPECT_EQ(classifyInterface(path, type), c.kind) << c.path;
    EXPECT_EQ(path, c.pathAfter);
    EXPECT_EQ(type, c.kind == kNoInterface ? -1 : 1) << c.path;
  }
}

TEST_F(MainFormTest, ChooserListsOnlyUsableEntries) {
  setInterfaces({{"Dash", "-"}, {"Empty", ""}, {"Test", pluginPath}});
  InterfaceForm form;
  form.FillInterfaceGrid();
  // Rows are counted from the registered entries, not the usable ones: one header plus three
  // entries makes 4, and the rows of the two unusable entries stay blank. Row 0 is the header and
  // cannot be selected.
  ASSERT_EQ(form.rowCount(), 4);
  EXPECT_EQ(form.cells[1][0], "Test");
  EXPECT_EQ(form.cells[1][1], "scriptplugin.so");
  EXPECT_EQ(form.cells[2][0], "");
  EXPECT_FALSE(form.InterfaceGridSelectCell(0));

  setInterfaces({{"Dash", "-"}});
  form.FillInterfaceGrid();
  EXPECT_EQ(form.rowCount(), 2);
  // The second fill must clear the cell that held Test before, or a stale entry would stay on
  // offer.
  EXPECT_EQ(form.cells[1][0], "");
}

// ------------------------------------------------------------ interface change

TEST_F(MainFormTest, FailedCloseOnChangeIsShownAndTheChangeGoesOn) {
  // Both names lead to the same library, so the one scripted plug-in counts the calls of both
  // bindings and the change brings the init count to 2.
  setInterfaces({{"Test", pluginPath}, {"Other", pluginPath}});
  auto form = startBound();
  plugin->closeResult = 1;
  expectChooser("Other");
  ui->expectBox("Close Error", "Close of Interface failed", Answer::Ok);
  form->ChangeInterface1Click();
  EXPECT_EQ(plugin->initCalls, 2);
  EXPECT_EQ(form->fileInfo().InfoLines, nullptr);
  EXPECT_EQ(form->settings().pathId, 0u);
  EXPECT_EQ(form->interfaceKind(), kPluginInterface);
}

TEST_F(MainFormTest, DirectRouteLibraryMissingReopensTheChooser) {
  setInterfaces({{"Test", pluginPath}, {"Velmor-S Serial", "/opt/zym/lib/pathrouter.so"}});
  auto form = startBound();
  ASSERT_EQ(form->OpenFile(writeTestFile("fw.a20", "S0")), 0);
  // The steps are scripted in order: the router entry is picked, its library cannot be opened, and
  // the reopened chooser is cancelled. The old plug-in has already been closed by then, so
  // cancelling leaves no interface bound and the loaded file is dropped.
  expectChooser("Velmor-S Serial");
  ui->expectBox("Cannot open", "Could not open the interface dll!", Answer::Ok);
  expectChooserCancel();
  form->ChangeInterface1Click();
  EXPECT_EQ(plugin->closeCalls, 1);
  EXPECT_EQ(form->interfaceKind(), kBindingFailed);
  EXPECT_FALSE(form->state().startEnabled);
  EXPECT_EQ(form->state().caption, "ZYM Trelvo");
}

// ------------------------------------------------------------ download

struct RunCase {
  const char* what;
  int32_t prepare;
  std::vector<int32_t> runs;
  std::vector<int> positions;  // progress positions shown, in order
  const char* box;             // nullptr: none
  int runCalls;
  bool startAfter;
};

class RunLoop : public MainFormTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunLoop, FollowsTheResults) {
  const RunCase& c = GetParam();
  auto form = startBound();
  ASSERT_EQ(form->OpenFile(writeTestFile("fw.a20", "S0")), 0);
  plugin->prepareResult = c.prepare;
  plugin->runResultCount = static_cast<int32_t>(c.runs.size());
  for (size_t i = 0; i < c.runs.size(); ++i) plugin->runResults[i] = c.runs[i];
  plugin->statusEachRun = "working";

  std::vector<int> positions;
  int full = 0;
  form->setOnChanged([&] {
    const int p = form->state().progressPosition;
    // Zero is left out because it is the resting position, and repeats are merged because the hook
    // also fires for other changes. Results 0, 0, 40, 100 are therefore recorded as 40, 100.
    if (p != 0 && (positions.empty() || positions.back() != p)) positions.push_back(p);
    // The raw position may pass the maximum, as with 250, so the test compares the displayed
    // value, which must be limited to the maximum.
    if (form->state().displayedProgress() == form->state().progressMax) ++full;
  });
  if (c.box) ui->expectBox("Warning", c.box, Answer::Ok);
  form->StartButtonClick();
  form->setOnChanged(nullptr);

  EXPECT_EQ(plugin->prepareCalls, 1) << c.what;
  EXPECT_EQ(plugin->runCalls, c.runCalls) << c.what;
  EXPECT_EQ(positions, c.positions) << c.what;
  EXPECT_EQ(form->state().progressPosition, 0);
  EXPECT_EQ(form->state().statusText, "");
  EXPECT_EQ(form->state().startEnabled, c.startAfter) << c.what;
  EXPECT_FALSE(form->busy());
  // The position is back at 0 once the click returns, so only the hook can tell whether the bar
  // was seen full before the reset.
  if (!c.positions.empty() && c.positions.back() >= 100) {
    EXPECT_GT(full, 0) << c.what;
  }
}

// The loop runs until a result reaches 100 or turns negative: 10, -3 makes two calls and a
// warning. Of the prepare results tried, only 1 refuses; 2 and -1 go on. A refusal leaves the
// start button disabled, while a failed run leaves it enabled.
INSTANTIATE_TEST_SUITE_P(
    Table, RunLoop,
    ::testing::Values(RunCase{"climbs to done", 0, {0, 0, 40, 100}, {40, 100}, nullptr, 4, true},
                      RunCase{"fails", 0, {10, -3}, {10}, "Firmware download failed.", 2, true},
                      RunCase{"beyond full at once", 0, {250}, {250}, nullptr, 1, true},
                      RunCase{"prepare refuses", 1, {100}, {}, "Unable to download firmware.", 0, false},
                      RunCase{"prepare 2 goes on", 2, {100}, {100}, nullptr, 1, true},
                      RunCase{"prepare -1 goes on", -1, {100}, {100}, nullptr, 1, true}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return "case" + std::to_string(i.index); });

struct PathCase {
  const char* what;
  int32_t setPath;
  int32_t changePath;
  bool downloads;
  int changePathCalls;
};

class PathOpening : public MainFormTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathOpening, DecidesWhetherTheDownloadStarts) {
  const PathCase& c = GetParam();
  auto form = startBound();
  ASSERT_EQ(form->OpenFile(writeTestFile("fw.a20", "S0")), 0);
  plugin->setPathResult = c.setPath;
  plugin->changePathResult = c.changePath;
  plugin->changePathNewId = 10003;
  // The warning comes only when the stored path is not ready and the path dialog fails as well. If
  // the dialog succeeds, its new id is kept in the settings and the download goes on.
  if (!c.downloads) ui->expectBox("Warning", "Unable to access module.", Answer::Ok);
  form->StartButtonClick();
  EXPECT_EQ(plugin->changePathCalls, c.changePathCalls) << c.what;
  EXPECT_EQ(plugin->prepareCalls, c.downloads ? 1 : 0) << c.what;
  if (c.changePathCalls && c.downloads) {
    EXPECT_EQ(form->settings().pathId, 10003u);
  }
  // A path that cannot be opened leaves the file loaded, so the user can press start again. This
  // differs from a refused prepare, which disables the button.
  EXPECT_TRUE(form->state().startEnabled);
}

INSTANTIATE_TEST_SUITE_P(Table, PathOpening,
                         ::testing::Values(PathCase{"stored path ready", 0, 0, true, 0},
                                           PathCase{"chosen in the dialog", 1, 0, true, 1},
                                           PathCase{"no path", 1, 1, false, 1}),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return "case" + std::to_string(i.index); });

// The callback given to the plug-in is a plain function without captures, so it reaches the form
// and hands back its findings through these globals.
MainForm* g_running = nullptr;
std::string g_droppedFile;
bool g_closeRefused = false;
bool g_commandsOff = false;

// Runs inside the plug-in's run call, while the form is busy. Each command must return without
// effect: a rebind would close the library whose code is still on the call stack, and a nested
// start would begin a second download.
void tryEverythingDuringRun(int) {
  g_commandsOff = !g_running->state().commandsEnabled;
  g_running->ChangeInterface1Click();
  g_running->SelectTransportProvider1Click();
  g_running->OpenClick();
  g_running->RecentFilesClick(0);
  g_running->FilesDropped({g_droppedFile});
  g_running->StartButtonClick();
  g_closeRefused = !g_running->FormClose();
}

TEST_F(MainFormTest, DuringADownloadNothingRebindsReloadsOrCloses) {
  auto form = startBound();
  g_droppedFile = writeTestFile("fw.a20", "S0");
  ASSERT_EQ(form->OpenFile(g_droppedFile), 0);
  g_running = form.get();
  plugin->onRun = tryEverythingDuringRun;
  plugin->runResultCount = 2;
  plugin->runResults[0] = 50;
  plugin->runResults[1] = 100;
  form->StartButtonClick();
  // Taken out before the close at the end, which must succeed now that the form is idle again.
  plugin->onRun = nullptr;
  EXPECT_TRUE(g_commandsOff);
  EXPECT_TRUE(g_closeRefused);
  EXPECT_EQ(plugin->initCalls, 1);
  EXPECT_EQ(plugin->loadCalls, 1);
  EXPECT_EQ(plugin->changePathCalls, 0);
  EXPECT_EQ(plugin->prepareCalls, 1);
  EXPECT_EQ(plugin->runCalls, 2);
  EXPECT_TRUE(form->state().commandsEnabled);
  EXPECT_TRUE(form->FormClose());
}

TEST_F(MainFormTest, AutoStartDownloadsRightAfterTheLoad) {
  // Has to be stored before the form is created, since that is when the settings are read. The
  // counts checked right after OpenFile show that the download finishes before that call returns.
  setUserInteger("AutoStart", 1);
  auto form = startBound();
  EXPECT_TRUE(form->state().autoDownloadChecked);
  ASSERT_EQ(form->OpenFile(writeTestFile("fw.a20", "S0")), 0);
  EXPECT_EQ(plugin->prepareCalls, 1);
  EXPECT_EQ(plugin->runCalls, 1);
}

// ------------------------------------------------------------ delay dialog

struct DelayCase {
  const char* text;
  const char* box;  // nullptr: none
  const char* caption;
  int result;
  int32_t delayAfter;
};

class DelayDialog : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayDialog, ChecksTheEnteredSeconds) {
  const DelayCase& c = GetParam();
  zym::ui::ScriptedBackend ui;
  if (c.box) ui.expectBox(c.caption, c.box, Answer::Ok);
  // Both values are in milliseconds while the dialog works in seconds, so 30000 appears as 30. The
  // delay is written back through the reference only when the entry is accepted.
  int32_t delay = 30000, minimum = 1000;
  ProgramSettings dialog(delay, minimum, true);
  EXPECT_EQ(dialog.delayText, "30");
  dialog.delayText = c.text;
  dialog.OkButtonClick();
  EXPECT_EQ(dialog.modalResult, c.result) << c.text;
  EXPECT_EQ(delay, c.delayAfter) << c.text;
  // This fixture does not derive from the one used above, so the test checks for itself that no
  // unscripted box appeared and that no scripted one is left over.
  EXPECT_TRUE(ui.unexpected().empty()) << c.text;
  EXPECT_EQ(ui.pending(), 0u) << c.text;
}

// The upper limit comes from the conversion to a 32-bit millisecond value: 2147483 gives
// 2147483000, which fits below 2147483647, while 2147484 would give 2147484000 and is refused as
// no valid integer. An entry equal to the minimum passes. Too small entries show the same box, but
// 0 ends with cancel and -5 keeps the dialog open.
INSTANTIATE_TEST_SUITE_P(
    Table, DelayDialog,
    ::testing::Values(
        DelayCase{"0", "Please specify a delay larger than 1 seconds", "Error", kModalCancel, 30000},
        DelayCase{"1", nullptr, nullptr, kModalOk, 1000},
        DelayCase{"-5", "Please specify a delay larger than 1 seconds", "Error", kModalNone, 30000},
        DelayCase{"2147483", nullptr, nullptr, kModalOk, 2147483000},
        DelayCase{"2147484", "'2147484' is not a valid integer value", "ZYM Firmware/Configuration Download",
                  kModalNone, 30000},
        DelayCase{"abc", "'abc' is not a valid integer value", "ZYM Firmware/Configuration Download", kModalNone,
                  30000}),
    [](const ::testing::TestParamInfo<DelayCase>& i) { return "case" + std::to_string(i.index); });

TEST_F(MainFormTest, NewDelayReachesThePlugin) {
  auto form = startBound();
  ui->expectDialog([](zym::ui::DialogLogic& d) {
    // The cast to a reference throws if the form opens some other dialog, so a wrong dialog cannot
    // pass unnoticed.
    auto& dialog = dynamic_cast<ProgramSettings&>(d);
    dialog.delayText = "45";
    dialog.OkButtonClick();
    return dialog.modalResult;
  });
  form->ChangeDelayClick();
  EXPECT_EQ(form->settings().eraseDelayTime, 45000);
  EXPECT_EQ(plugin->lastUpdateDelay, 45000);
}

// ------------------------------------------------------------ close

TEST_F(MainFormTest, CloseWritesTheSettingsEvenWhenThePluginCloseFails) {
  auto form = startBound();
  plugin->infoLineCount = 1;
  const std::string file = writeTestFile("fw.a20", "S0");
  ASSERT_EQ(form->OpenFile(file), 0);
  plugin->changePathNewId = 10001;
  form->SelectTransportProvider1Click();
  // The failure is set only now, so loading and path selection work normally. The form must report
  // it, still unload the library and still write the settings, or the new path and recent file
  // would be lost.
  plugin->closeResult = 2;
  ui->expectBox("Close Error", "Close of DLL failed", Answer::Ok);
  EXPECT_TRUE(form->FormClose());
  // The lines came from the plug-in, and its library is unloaded on close, so a pointer left here
  // would dangle.
  EXPECT_EQ(form->fileInfo().InfoLines, nullptr);
  EXPECT_FALSE(form->plugin().loaded());
  EXPECT_EQ(userInteger("PathId"), 10001u);
  EXPECT_EQ(userString("RecentFile0"), file);
  EXPECT_EQ(userString("LastInterface"), pluginPath);
  EXPECT_EQ(userInteger("PathType"), 1u);
}

TEST_F(MainFormTest, AboutShowsTheVersionNoteOrUnknown) {
  AboutForm about;
  about.programPath = "/nonexistent/trelvo";
  about.FormActivate();
  EXPECT_EQ(about.versionLabel, "Unknown");
  // The plug-in library doubles as a program file that carries a version note. Activating the same
  // form again must replace the earlier Unknown.
  about.programPath = pluginPath;
  about.FormActivate();
  EXPECT_EQ(about.versionLabel, "1.7.1.2");
}

TEST_F(MainFormTest, HelpMenuOpensTheAddresses) {
  std::vector<std::string> opened;
  // Replaces the real opener, so the test records the addresses and starts no browser. It is reset
  // below because it refers to a local list and would otherwise outlive it.
  zym::setUrlOpener([&](std::string_view url) {
    opened.emplace_back(url);
    return true;
  });
  auto form = startBound();
  form->MHomePageClick();
  form->MContactClick();
  zym::setUrlOpener(nullptr);
  ASSERT_EQ(opened.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the address open.
  EXPECT_EQ(opened[0].rfind("https://www.example.com", 0), 0u);
  EXPECT_EQ(opened[1].rfind("mailto:", 0), 0u);
  EXPECT_NE(opened[1].find("example.com"), std::string::npos);
}

}  // namespace
}  // namespace trelvo::test
