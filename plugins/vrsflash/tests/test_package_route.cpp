// The package route of the plug-in over stand-ins: the package database and
// the handlers of support/tests/fakes, a fake module behind the module
// access layer and a fake router for the serial route. Covers the selection
// dialog's logic, the load, the identification on both routes and the
// download of a version's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_module_access.h"
#include "handlers/router_binder.h"
#include "package_maker.h"
#include "package_route.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/ui_testing.h"
#include "plugin.h"
#include "test_scratch.h"

namespace vrsflash::test {
namespace {

namespace fs = std::filesystem;
using zym::ui::Answer;
using zymtest::PackageFileSpec;
using zymtest::PackageItemSpec;

// ZYM_BUILD_DIR must be set, because a std::string cannot be built from the null pointer getenv
// returns otherwise.
std::string testLib(const std::string& name) { return std::string(std::getenv("ZYM_BUILD_DIR")) + "/testlib/" + name; }

PackageFileSpec file(const std::string& name, const std::string& options = "") {
  return {name, "FakeModule.dll", options, "FakeFile.dll", ""};
}

// Text of the fake file handler: count records of size bytes each.
std::string records(uint32_t base, int count, int size, uint8_t seed) {
  std::string text;
  char head[16];
  // Record i lies at base + i * size and its byte k is seed + i + k, cut to 8 bits.
  // records(0x8000, 4, 250, 0x20) gives lines at 0x8000, 0x80FA, 0x81F4 and 0x82EE, the first one
  // starting with 20.
  for (int i = 0; i < count; ++i) {
    std::snprintf(head, sizeof head, "%08X:", base + static_cast<uint32_t>(i * size));
    text += head;
    for (int k = 0; k < size; ++k) {
      char b[3];
      std::snprintf(b, sizeof b, "%02X", static_cast<uint8_t>(seed + i + k));
      text += b;
    }
    text += "\n";
  }
  return text;
}

class PackageRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a skip the test body does not run, but TearDown still does, so it must cope with a
    // setup that stopped here.
    if (!zymtest::findProgram("gcab")) GTEST_SKIP() << "gcab is not installed; the packages are made with it";
    fs::create_directories(scratch / "tmp");
    // Extraction goes to a folder of the test's own, which lets extractionLeftovers see whatever a
    // load leaves behind.
    setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
    setenv("ZYM_FAKE_HANDLER_LOG", (scratch / "handler.log").c_str(), 1);
    zym::packageLibraryNames().pkgstore = "fakepkgstore.so";
    zym::packageLibraryNames().handlerStems = {"fakefile", "fakemodule"};
    router = zym::dynlib::Library::load(testLib("fakerouter.so"));
    ASSERT_TRUE(router);
    // The default reply of the serial path carries type 0x0101, network 0x0005 and hardware
    // 0x0003, the same ids as item() and the module's mailbox answer below.
    setRouter(0, 0, {0x01, 0x01, 0x00, 0x05, 0x00, 0x03});
    zym::setClock(&clock);
    auto fake = std::make_unique<FakeModuleAccess>();
    // The plug-in takes ownership with the next call, so the raw pointer is fetched before the
    // move. Tests use it to script replies and read the counts.
    vrs = fake.get();
    AttachModuleAccess(std::move(fake), nullptr);
    FwdlSettings s{};
    s.ProgramMode = FWDL_MODE_FIRMWARE;
    s.EraseDelay = 1000;
    UpdateSettings(nullptr, &s);
    uint32_t id = 1;
    ASSERT_EQ(SetPath(&id), 0);
    answerModuleInfo(0x0101, 0x0005, 0x0003);
  }
  void TearDown() override {
    // The interface is closed first, while the fake clock and the library names it worked with are
    // still in place. Tests that closed it themselves get here too, so closing twice has to work.
    FwdlFileInfo closing{};
    CloseInterface(&closing);
    zym::setClock(nullptr);
    zym::packageLibraryNames() = zym::PackageLibraryNames{};
    setenv("TMPDIR", scratchFolder.base().c_str(), 1);
    unsetenv("ZYM_FAKE_HANDLER_LOG");
    zym::ui::clearQuitRequest();
  }

  // The module's answer to GET_MODULE_INFO (DataSize 10 unless given).
  void answerModuleInfo(uint16_t type, uint16_t network, uint16_t hw, uint16_t dataSize = 10) {
    vrs->reply = [=](const Mail& request) {
      Mail r = FakeModuleAccess::defaultReply(request);
      // Only this request gets the ids, high byte first: 0x0005 becomes 00 05. Other mails keep
      // the default reply, so the flash sequence still works with this handler in place.
      if (request.Header.MsgInfo == 0x4006 && request.Header.Command == 18) {
        r.Header.DataSize = dataSize;
        const uint16_t ids[] = {type, network, hw};
        for (int i = 0; i < 3; ++i) {
          r.Data[2 * i] = static_cast<uint8_t>(ids[i] >> 8);
          r.Data[2 * i + 1] = static_cast<uint8_t>(ids[i]);
        }
      }
      return r;
    };
  }
  // The module sits in its boot code: the mailbox stays silent.
  void mailboxSilent() {
    // Result 8 is the time-out code, so the preparation goes on to the serial route without a
    // message box.
    vrs->receiveResult = [](size_t) -> VrsResult { return 8; };
  }
  // The boot code's module-id reply: six id bytes and the check byte.
  void setRouter(TpResult select, TpResult open, std::vector<uint8_t> ids, int drain = 0, bool badSum = false) {
    // The check byte brings the sum of all bytes to 0 modulo 256. The ids 01 01 00 05 00 03 add up
    // to 0x0A, so it is 0xF6, and with badSum 0xF7.
    uint8_t sum = 0;
    for (uint8_t b : ids) sum = static_cast<uint8_t>(sum + b);
    ids.push_back(static_cast<uint8_t>(-sum + (badSum ? 1 : 0)));
    router->function<void (*)(TpResult, TpResult, const uint8_t*, int, int)>("FakeRouter_Set")(
        select, open, ids.data(), static_cast<int>(ids.size()), drain);
  }
  struct RouterCounts {
    int selects, opens, closes, destroys, requests, drained;
  };
  RouterCounts routerCounts() {
    int c[6] = {};
    router->function<void (*)(int*)>("FakeRouter_Counts")(c);
    return {c[0], c[1], c[2], c[3], c[4], c[5]};
  }

  std::string package(const std::vector<PackageItemSpec>& items, std::map<std::string, std::string> members,
                      const std::string& name = "p.fwp") {
    // emplace keeps an entry that exists, so a test can bring its own description or handler files
    // under these names.
    members.emplace("PackageInfo.xml", zymtest::packageDescription(items));
    members.emplace("FakeFile.dll", "placeholder");
    members.emplace("FakeModule.dll", "placeholder");
    const std::string path = (scratch / name).string();
    // EXPECT and not ASSERT, since ASSERT returns without a value and so does not compile in a
    // function that returns a string.
    EXPECT_TRUE(zymtest::makePackage(path, members));
    return path;
  }
  // The dialog answered with hardware entry hw and software entry sw.
  void choose(int hw, int sw) {
    // The script must be queued before the load that opens the dialog. Hardware comes first,
    // because its change refills the software list the second index refers to. Both indexes count
    // from 0.
    ui.expectDialog([=](zym::ui::DialogLogic& logic) {
      auto& form = static_cast<TFirmwarePackage&>(logic);
      form.ComboBoxHwVerChange(hw);
      form.ComboBoxSwVerSelect(sw);
      form.OkButtonClick();
      return form.modalResult();
    });
  }
  int32_t load(const std::string& path) { return LoadFirmwareFile(path.c_str(), 1, &info); }
  std::vector<int32_t> runAll() {
    std::vector<int32_t> out;
    // A run ends with a negative value or with 100, and that last value is kept in the list. The
    // bound stops a download that gets to neither.
    for (int i = 0; i < 10000; ++i) {
      out.push_back(RunFirmwareDownload());
      if (out.back() < 0 || out.back() >= 100) break;
    }
    return out;
  }
  std::string handlerLog() const {
    // If the log file does not exist, the stream reads nothing and the result is empty.
    std::ifstream in(scratch / "handler.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool extractionLeftovers() const { return !fs::is_empty(scratch / "tmp"); }

  // Members are built in this order and destroyed in reverse: scratch is initialised from
  // scratchFolder, so the folder object comes first and outlives the rest.
  zym::testing::ScratchFolder scratchFolder{"vrsflash_package"};
  fs::path scratch = scratchFolder.path();
  std::optional<zym::dynlib::Library> router;
  zym::FakeClock clock{5000};
  zym::ui::ScriptedBackend ui;
  FakeModuleAccess* vrs = nullptr;
  FwdlFileInfo info{0, 0, nullptr};
};

// A missing name and an empty one are different inputs, hence the optional. Network and hardware
// id are fixed to 5 and 3, and only the module id varies.
PackageItemSpec item(std::optional<std::string> name, std::vector<zymtest::PackageVersionSpec> versions,
                     std::string moduleId = "0x0101") {
  return {std::move(name), std::move(moduleId), "0x0005", "0x0003", std::move(versions)};
}
zymtest::PackageVersionSpec version(std::string name, std::string v, std::vector<PackageFileSpec> files = {}) {
  return {std::move(name), std::move(v), "2024-01-01", std::move(files)};
}

// ---- the selection dialog ----

TEST_F(PackageRouteTest, DialogLists) {
  const std::string xml = zymtest::packageDescription(
      {item(std::nullopt, {version("One", "1.0.0")}), item("Rev B", {version("Two", "2.0.0")}),
       item("", {version("Three", "3.0.0"), version("Four", "4.0.0")})});
  const std::string path = (scratch / "PackageInfo.xml").string();
  std::ofstream(path) << xml;
  auto store = zym::PkgStore::OpenPkgStoreLibrary("");
  ASSERT_TRUE(store);
  TFirmwarePackage form(*store);
  form.LoadPackageInfoXml(path);
  form.Show();
  // Nameless items are numbered among themselves, so the third item is number 2. A missing name
  // and an empty one are treated alike.
  EXPECT_EQ(form.ComboBoxHwVer(), (std::vector<std::string>{"HW no name 1", "Rev B", "HW no name 2"}));
  EXPECT_EQ(form.HwIndex(), 0);
  EXPECT_EQ(form.ComboBoxSwVer(), (std::vector<std::string>{"One (1.0.0) "}));
  form.ComboBoxHwVerChange(2);
  EXPECT_EQ(form.ComboBoxSwVer(), (std::vector<std::string>{"Three (3.0.0) ", "Four (4.0.0) "}));
  form.ComboBoxSwVerSelect(1);
  EXPECT_TRUE(form.OkButtonClick());
  EXPECT_EQ(form.modalResult(), TFirmwarePackage::mrOk);
  // The choice is compared by address: it points into the form's own description and is valid only
  // as long as that is.
  EXPECT_EQ(form.ChosenItem(), &form.description().Items[2]);
  EXPECT_EQ(form.ChosenVersion()->Name, "Four");

  // Messages of the reader; the lists stay empty and only Cancel is left.
  struct Case {
    std::string content;
    std::string message;
  };
  const std::string missing = (scratch / "none.xml").string();
  for (const Case& c : {Case{"", "Failed to open the specified xml file! \n" + missing},
                        Case{"<FIRMWARE/>", "Error when parsing the xml file!\n No \"FIRMWARE_PACKAGE\" header found."}}) {
    // Both cases use the same path, so the order matters: the first needs the file to be missing,
    // the second then creates it.
    if (!c.content.empty()) std::ofstream(missing) << c.content;
    TFirmwarePackage empty(*store);
    ui.expectBox("Error", c.message, Answer::Ok);
    empty.LoadPackageInfoXml(missing);
    empty.Show();
    EXPECT_TRUE(empty.ComboBoxHwVer().empty());
    ui.expectBox("Error", "Please choose a valid Hardware Version", Answer::Ok);
    EXPECT_FALSE(empty.OkButtonClick());
  }
  EXPECT_UI_CLEAN(ui);
}

TEST_F(PackageRouteTest, DialogChoiceEdges) {
  const std::string path = (scratch / "PackageInfo.xml").string();
  std::ofstream(path) << zymtest::packageDescription(
      {item("Same", {version("A", "1.0.0")}), item("Same", {version("B", "2.0.0"), version("C", "3.0.0")}),
       item("X", {version("D", "4.0.0")}), item("Empty", {})});
  auto store = zym::PkgStore::OpenPkgStoreLibrary("");
  ASSERT_TRUE(store);
  TFirmwarePackage form(*store);
  form.LoadPackageInfoXml(path);
  form.Show();
  // The second "Same" offers the first one's versions and chooses the first.
  form.ComboBoxHwVerChange(1);
  EXPECT_EQ(form.ComboBoxSwVer(), (std::vector<std::string>{"A (1.0.0) "}));
  // Items are looked up by their display name, so of two equal names the first wins, even though
  // index 1 was picked.
  EXPECT_TRUE(form.OkButtonClick());
  EXPECT_EQ(form.ChosenItem(), &form.description().Items[0]);
  // A one-character name does not refill the software list.
  form.Show();
  form.ComboBoxHwVerChange(3);
  // "Empty" first clears the software list; the change to "X" leaves it as it is, so D is not
  // offered although X has it.
  form.ComboBoxHwVerChange(2);
  EXPECT_TRUE(form.ComboBoxSwVer().empty());
  ui.expectBox("Error", "Please choose a valid Software Version", Answer::Ok);
  EXPECT_FALSE(form.OkButtonClick());
  // A software list of another item longer than the chosen item's.
  form.Show();
  form.ComboBoxHwVerChange(1);  // "Same": A
  EXPECT_EQ(form.ComboBoxSwVer().size(), 1u);
  form.Show();
  form.ComboBoxSwVerSelect(0);
  form.ComboBoxHwVerChange(3);  // "Empty": no versions, list refilled empty
  form.ComboBoxHwVerChange(2);  // "X": one character, list kept
  form.ComboBoxSwVerSelect(0);
  ui.expectBox("Error", "Please choose a valid Software Version", Answer::Ok);
  EXPECT_FALSE(form.OkButtonClick());
  EXPECT_UI_CLEAN(ui);
}

TEST_F(PackageRouteTest, CorruptVersionListEndsTheApplication) {
  const std::string path = (scratch / "PackageInfo.xml").string();
  std::ofstream(path) << zymtest::packageDescription(
      {item("Long", {version("A", "1"), version("B", "2")}), item("S", {version("C", "3")})});
  auto store = zym::PkgStore::OpenPkgStoreLibrary("");
  TFirmwarePackage form(*store);
  form.LoadPackageInfoXml(path);
  form.Show();
  // Long's list has two entries and S has one version. Index 1 survives the switch because the
  // one-character name does not refill the list, and so it points past the versions of S.
  form.ComboBoxSwVerSelect(1);  // "B" of "Long"
  form.ComboBoxHwVerChange(1);  // "S" keeps Long's list
  ui.expectBox("Error", "Version list corrupt. Cannot choose active version.", Answer::Ok);
  // The click returns true because the dialog closes, but the result is mrCancel and nothing is
  // chosen. TearDown clears the quit request, which is global.
  EXPECT_TRUE(form.OkButtonClick());
  EXPECT_EQ(form.modalResult(), TFirmwarePackage::mrCancel);
  EXPECT_EQ(form.ChosenVersion(), nullptr);
  EXPECT_TRUE(zym::ui::quitRequested());
  EXPECT_UI_CLEAN(ui);
}

// ---- loading ----

TEST_F(PackageRouteTest, LoadListsTheChosenVersion) {
  const std::string path =
      package({item("Rev A", {version("Old", "1.0.0", {file("a.txt")})}),
               item("Rev B", {version("First", "2.0.0", {file("a.txt")}),
                              version("Second", "2.1.0", {file("sub\\boot.txt", "RL_BOOT"), file("b.txt")})})},
              {{"a.txt", "00000000:01\n"}, {"b.txt", "00000000:02\n"}, {"sub/boot.txt", "00000000:03\n"}});
  choose(1, 1);
  ASSERT_EQ(load(path), 0);
  EXPECT_EQ(info.Crc, -1);
  EXPECT_EQ(info.Checksum, -1);
  ASSERT_NE(info.InfoLines, nullptr);
  // The list shows names without their folder, in the order of the package. Version 2.1.0 is the
  // second version of the second item, as choose(1, 1) asked.
  EXPECT_EQ(state().infoList.lines(), (std::vector<std::string>{"Version: 2.1.0", "", "File List",
                                                                 "=============================", "boot.txt", "b.txt"}));
  EXPECT_EQ(packageRoute().loadedFileCount, 2);
  // Copied, because the next load replaces the dialog that holds the folder name.
  const std::string folder = packageRoute().dialog->Folder();
  EXPECT_TRUE(fs::exists(folder + "sub/boot.txt"));
  EXPECT_EQ(packageRoute().dialog->OptionText("RL_BOOT"), folder + "RL_BOOT");
  const zym::PkgStore* store = packageRoute().pkgStore.get();

  // A second package replaces the first one's extraction; pkgstore stays bound once.
  choose(0, 0);
  ASSERT_EQ(load(path), 0);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(packageRoute().pkgStore.get(), store);
  EXPECT_EQ(state().infoList.lines().back(), "a.txt");

  FwdlFileInfo closing{};
  EXPECT_EQ(CloseInterface(&closing), 0);
  EXPECT_FALSE(extractionLeftovers());
  EXPECT_EQ(packageRoute().pkgStore, nullptr);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(PackageRouteTest, RefusedLoads) {
  const auto desc = zymtest::packageDescription({item("A", {version("V", "1", {file("a.txt")})})});
  const std::string lower = (scratch / "lower.fwp").string();
  ASSERT_TRUE(zymtest::makePackage(lower, {{"packageinfo.xml", desc}, {"a.txt", "x"}}));
  const std::string text = (scratch / "text.fwp").string();
  std::ofstream(text) << "no cabinet";
  // This file name leaves the extraction folder through its parent, so the load is refused before
  // a dialog opens.
  const std::string outside = package({item("A", {version("V", "1", {file("..\\a.txt")})})}, {}, "outside.fwp");
  const std::string good = package({item("A", {version("V", "1", {file("a.txt")})})}, {{"a.txt", "x"}}, "good.fwp");
  struct Case {
    std::string path;
    const char* message;  // nullptr: cancelled, no message
    int32_t result;
  };
  // Cancelling gives 2 and a refusal 4, so the caller can tell a user's decision from a bad
  // package. The lower-case name shows that PackageInfo.xml is matched with its exact case.
  const Case cases[] = {
      {lower, "No XML file found. Invalid firmware package.", 4},
      {text, "Unable to extract files from firmware package.", 4},
      {outside, "Could not load firmware package.", 4},
      {good, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.message)
      ui.expectBox("Error", c.message, Answer::Ok);
    else
      ui.expectDialog([](zym::ui::DialogLogic& logic) {
        static_cast<TFirmwarePackage&>(logic).CancelButtonClick();
        return static_cast<int>(TFirmwarePackage::mrCancel);
      });
    EXPECT_EQ(load(c.path), c.result);
    EXPECT_EQ(packageRoute().dialog, nullptr);
    EXPECT_FALSE(extractionLeftovers());  // refused packages leave nothing behind
  }
  // A refused package cannot be prepared.
  EXPECT_EQ(PrepareFirmwareDownload(), 1);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(PackageRouteTest, UnbindablePackageDatabaseEndsTheApplication) {
  const std::string good = package({item("A", {version("V", "1", {file("a.txt")})})}, {{"a.txt", "x"}});
  // The name is changed before the first load, since the store is bound once and then kept until
  // the interface closes.
  zym::packageLibraryNames().pkgstore = "fakepkgstore_noextract.so";
  ui.expectBox("Error", "Failed to open Dll, cannot continue!\n(pkgstore)", Answer::Ok);
  EXPECT_EQ(load(good), 4);
  EXPECT_TRUE(zym::ui::quitRequested());
  EXPECT_EQ(packageRoute().pkgStore, nullptr);
  EXPECT_FALSE(extractionLeftovers());
  EXPECT_UI_CLEAN(ui);
}

// ---- mailbox route ----

TEST_F(PackageRouteTest, MailboxRouteSkipsBootFilesAndFlashesTheRest) {
  const std::string path = package(
      {item("A", {version("V", "1.0.0", {file("boot.txt", "RL_BOOT"), file("b.txt"), file("c.txt")})})},
      {{"boot.txt", records(0, 2, 16, 0x10)}, {"b.txt", records(0x8000, 4, 250, 0x20)},
       {"c.txt", records(0x20000, 2, 100, 0x30)}});
  choose(0, 0);
  ASSERT_EQ(load(path), 0);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  EXPECT_EQ(vrs->resets, (std::vector<uint8_t>{2}));
  EXPECT_EQ(packageRoute().route, PackageRoute::Mailbox);
  // Sizes are divided by 1024 and cut, so 1200 bytes give 1. The boot file's 32 bytes are not part
  // of it.
  ui.expectBox("Transfer OK", "1 kBytes transferred!", Answer::Ok);  // 1000 + 200 bytes
  const auto progress = runAll();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(progress[0], 2);
  // Two files share the progress: the first ends at 50, the second runs on
  // from there; the mails before the first record show 0.
  EXPECT_EQ(progress, (std::vector<int32_t>{2, 0, 0, 0, 0, 12, 25, 37, 50, 50, 50, 50, 50, 50, 75, 98, 99, 100}));
  EXPECT_EQ(progress[progress.size() - 2], 99);
  const auto blocks = vrs->blocks();
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0].Header.OffsetLow, 0x8000);
  EXPECT_EQ(blocks[0].Header.DataSize, 250);
  // Frame count and number start again with each file: 4 for the first, 2 for the second.
  EXPECT_EQ(blocks[0].Header.FrameCount, 4);
  EXPECT_EQ(blocks[0].Data[0], 0x20);
  EXPECT_EQ(blocks[4].Header.OffsetHigh, 0x0002);
  EXPECT_EQ(blocks[4].Header.FrameCount, 2);
  EXPECT_EQ(blocks[5].Header.FrameNumber, 2);
  // The boot file is never opened; each file is closed before the next opens.
  EXPECT_EQ(handlerLog(), "open b.txt []\nvalidate\nreset\nreset\nclose\nopen c.txt []\nvalidate\nreset\nreset\nclose\n");
  EXPECT_EQ(vrs->destroys, 1);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(PackageRouteTest, MailboxVersionOfBootFilesOnlyCompletesAtOnce) {
  // The boot mark is found inside a longer option text too.
  const std::string path = package({item("A", {version("V", "1", {file("a.txt", "x RL_BOOT")})})},
                                   {{"a.txt", records(0, 1, 4, 1)}});
  choose(0, 0);
  ASSERT_EQ(load(path), 0);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  EXPECT_EQ(RunFirmwareDownload(), 99);
  // The first call finds nothing to flash and reports 99; the box belongs to the call that returns
  // 100, so it is scripted between the two.
  ui.expectBox("Transfer OK", "0 kBytes transferred!", Answer::Ok);
  EXPECT_EQ(RunFirmwareDownload(), 100);
  EXPECT_TRUE(vrs->blocks().empty());
  EXPECT_UI_CLEAN(ui);
}

TEST_F(PackageRouteTest, IdentificationMismatches) {
  struct Case {
    const char* name;
    uint16_t type, network, hw;
    std::string moduleId;
    const char* message;  // nullptr: matches
  };
  // 65793 is 0x10101, whose low 16 bits are 257, so a comparison cut to 16 bits would accept it.
  // 0x100000101 does not fit 32 bits and fails at parsing, with the other message.
  const Case cases[] = {
      {"0x0101 is module type 257", 257, 5, 3, "0x0101", nullptr},
      {"$ prefix", 257, 5, 3, "$101", nullptr},
      {"module type", 0x0201, 5, 3, "0x0101", "Module type in firmware doesn't match physical module"},
      {"network id", 0x0101, 6, 3, "0x0101", "Network ID in firmware doesn't match physical module"},
      {"hardware id", 0x0101, 5, 4, "0x0101", "Hardware ID in firmware doesn't match physical module"},
      {"no number", 0x0101, 5, 3, "x101", "Unable to read module information from Firmware package"},
      // Ids wider than the module's 16 bits are no match for their low bits.
      {"0x10101 is no 257", 0x0101, 5, 3, "0x10101", "Module type in firmware doesn't match physical module"},
      {"65793 is no 257", 0x0101, 5, 3, "65793", "Module type in firmware doesn't match physical module"},
      {"0xFFFFFFFF is no 65535", 0xFFFF, 5, 3, "0xFFFFFFFF", "Module type in firmware doesn't match physical module"},
      {"0x100000101 is no number", 0x0101, 5, 3, "0x100000101",
       "Unable to read module information from Firmware package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        package({item("A", {version("V", "1", {file("a.txt")})}, c.moduleId)}, {{"a.txt", records(0, 1, 4, 1)}});
    choose(0, 0);
    // The ids are compared in the preparation, so the load succeeds for each case, even with a
    // module id that is no number.
    ASSERT_EQ(load(path), 0);
    answerModuleInfo(c.type, c.network, c.hw);
    if (c.message) ui.expectBox("Error", c.message, Answer::Ok);
    EXPECT_EQ(PrepareFirmwareDownload(), c.message ? 1 : 0);
    if (c.message) {
      EXPECT_EQ(RunFirmwareDownload(), -1);  // nothing runs without a preparation
    }
    EXPECT_UI_CLEAN(ui);
  }
}

TEST_F(PackageRouteTest, MailboxRunFailures) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::pair<const char*, const char*>> boxes;
  };
  // An empty box list means the run fails without a message, as it does for a record that breaks
  // off the count.
  const Case cases[] = {
      {"a record that cannot be counted", "00000000:01\nFAIL\n", {}},
      {"a file without records", "", {{"Error", "Download failed, failed to validate firmware file"}}},
      {"a file that does not validate", "00000000:01\nINVALID\n", {{"Error", "Download failed, failed to validate firmware file"}}},
      {"a file that does not open", "NOOPEN\n", {{"Error", "Download failed, failed to open firmware file"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = package({item("A", {version("V", "1", {file("a.txt")})})}, {{"a.txt", c.content}});
    choose(0, 0);
    ASSERT_EQ(load(path), 0);
    // The preparation succeeds in each case, because the file's content is first looked at when
    // the run opens it.
    ASSERT_EQ(PrepareFirmwareDownload(), 0);
    for (const auto& [caption, text] : c.boxes) ui.expectBox(caption, text, Answer::Ok);
    EXPECT_EQ(RunFirmwareDownload(), -1);
    // After a failure nothing runs until the next preparation.
    EXPECT_EQ(RunFirmwareDownload(), -1);
    EXPECT_UI_CLEAN(ui);
  }
  // A refused block mail ends the run with the mailbox text and the run's.
  const std::string path = package({item("A", {version("V", "1", {file("a.txt")})})}, {{"a.txt", records(0, 3, 8, 1)}});
  choose(0, 0);
  ASSERT_EQ(load(path), 0);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  // Set after the preparation, which needs the module info answer that this handler no longer
  // gives. The default answer to 0x4004 is 0x0004, so the added bit makes 0x8004.
  vrs->reply = [](const Mail& request) {
    Mail r = FakeModuleAccess::defaultReply(request);
    if (request.Header.Command == 2 && request.Header.MsgInfo == 0x4004) r.Header.MsgInfo |= 0x8000;
    return r;
  };
  ui.expectBox("Error", "Mailbox error. \nCommand: 0x0002\nMessage:  0x8004", Answer::Ok);
  ui.expectBox("Error", "Unable to download firmware.", Answer::Ok);
  const auto progress = runAll();
  EXPECT_EQ(progress.back(), -1);
  EXPECT_UI_CLEAN(ui);
}

// ---- serial route ----

TEST_F(PackageRouteTest, SerialRouteDownloadsEveryFileThroughItsHandlers) {
  // Two files of 1000 and 3000 bytes, the first one marked for the boot code.
  const std::string path = package(
      {item("A", {version("V", "1", {file("a.txt", "RL_BOOT"), file("b.txt", "APPL")})})},
      {{"a.txt", records(0, 10, 100, 1)}, {"b.txt", records(0x10000, 30, 100, 2)}});
  choose(0, 0);
  ASSERT_EQ(load(path), 0);
  // The silent mailbox is what leads to the serial route, where the boot file is downloaded as
  // well.
  mailboxSilent();
  setRouter(0, 0, {0x01, 0x01, 0x00, 0x05, 0x00, 0x03}, 3);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  EXPECT_EQ(packageRoute().route, PackageRoute::Serial);
  // 10 records of 100 bytes and 30 of 100 make 4000 bytes; 4000 / 1024 is 3 after cutting.
  ui.expectBox("Transfer OK", "3 kBytes transferred!", Answer::Ok);
  const auto progress = runAll();
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress[0], 1);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_NE(std::find(progress.begin(), progress.end(), 50), progress.end());
  // The computed 100 of the last file shows as 98 until the file is done.
  EXPECT_EQ(progress[progress.size() - 3], 98);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
  EXPECT_EQ(progress[progress.size() - 2], 99);
  EXPECT_EQ(progress.back(), 100);
  const RouterCounts counts = routerCounts();
  EXPECT_EQ(counts.selects, 1);
  EXPECT_EQ(counts.requests, 1);
  EXPECT_EQ(counts.drained, 3);
  EXPECT_EQ(counts.closes, 1);
  EXPECT_EQ(counts.destroys, 1);
  EXPECT_FALSE(zym::moduleRouterBinder().bound());
  const std::string folder = packageRoute().dialog->Folder();
  const std::string log = handlerLog();
  // Each option reaches the module handler with the extraction folder in front.
  EXPECT_NE(log.find("init " + folder + "RL_BOOT path\n"), std::string::npos) << log;
  EXPECT_NE(log.find("init " + folder + "APPL path\n"), std::string::npos) << log;
  // The module handler for b.txt starts only after a.txt is closed and b.txt is open. If the first
  // text were absent, find would return npos, the largest value, and the comparison would fail.
  EXPECT_LT(log.find("close\nopen b.txt"), log.find("init " + folder + "APPL")) << log;
  EXPECT_UI_CLEAN(ui);
}

TEST_F(PackageRouteTest, SerialRouteFailures) {
  // The option makes the fake module handler fail in a step; the preparation cases before that do
  // not run it, so one package serves them all.
  const std::string path = package({item("A", {version("V", "1", {file("a.txt", "FAILSTEP")})})},
                                   {{"a.txt", records(0, 2, 10, 1)}});
  choose(0, 0);
  ASSERT_EQ(load(path), 0);
  mailboxSilent();
  struct Case {
    const char* name;
    TpResult select, open;
    bool badSum;
    int drain;
    const char* message;
    int closes, destroys;
  };
  // A path is destroyed once it exists and closed only if it was open: a cancelled selection leads
  // to neither, a failed open only to the destroy, and a bad reply to both.
  const Case cases[] = {
      {"path dialog cancelled", 5, 0, false, 0, nullptr, 0, 0},
      {"path that does not open", 0, 7, false, 0, "Could not open serial path", 0, 1},
      {"reply with a wrong sum", 0, 0, true, 0, "Failed to identify module", 1, 1},
      {"a line that never falls silent", 0, 0, false, -1, nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts are compared per case, so this call also has to start them from 0.
    setRouter(c.select, c.open, {0x01, 0x01, 0x00, 0x05, 0x00, 0x03}, c.drain, c.badSum);
    if (c.message) ui.expectBox("Error", c.message, Answer::Ok);
    const int32_t result = PrepareFirmwareDownload();
    // A negative drain makes the line talk on without end, which must not block the preparation.
    if (c.drain < 0) {
      // The drain is bounded, after which the module's reply is read.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(routerCounts().drained, 4096);
      // After a success the path stays open for the run, so it is released here before closes and
      // destroys are compared.
      ReleasePackageDownload();
    } else {
      EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(routerCounts().closes, c.closes);
    EXPECT_EQ(routerCounts().destroys, c.destroys);
    EXPECT_FALSE(zym::moduleRouterBinder().bound());  // the next Start can bind again
    EXPECT_UI_CLEAN(ui);
  }
  // A module handler that fails: the run ends and the path goes.
  setRouter(0, 0, {0x01, 0x01, 0x00, 0x05, 0x00, 0x03});
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  // The first call returns 1 and shows nothing; the handler's failure comes with the second, so
  // its box is scripted in between.
  EXPECT_EQ(RunFirmwareDownload(), 1);
  ui.expectBox("Error", "Unable to download firmware.", Answer::Ok);
  EXPECT_EQ(RunFirmwareDownload(), -1);
  EXPECT_EQ(routerCounts().closes, 1);
  EXPECT_EQ(routerCounts().destroys, 1);
  EXPECT_FALSE(zym::moduleRouterBinder().bound());
  EXPECT_UI_CLEAN(ui);
}

TEST_F(PackageRouteTest, ModuleInfoReplyOfTheWrongSizeTriesTheSerialRoute) {
  const std::string path = package({item("A", {version("V", "1")})}, {});
  choose(0, 0);
  ASSERT_EQ(load(path), 0);
  // The reply holds matching ids but a data size of 8 instead of 10, so it is not used. The error
  // shows, yet the preparation goes on to the serial route and succeeds.
  answerModuleInfo(0x0101, 5, 3, 8);
  setRouter(0, 0, {0x01, 0x01, 0x00, 0x05, 0x00, 0x03});
  ui.expectBox("Error", "Error in response to GET_MODULE_INFO", Answer::Ok);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  EXPECT_EQ(packageRoute().route, PackageRoute::Serial);
  // A version without files ends the serial route as the mailbox route does.
  EXPECT_EQ(RunFirmwareDownload(), 99);
  ui.expectBox("Transfer OK", "0 kBytes transferred!", Answer::Ok);
  EXPECT_EQ(RunFirmwareDownload(), 100);
  EXPECT_EQ(routerCounts().destroys, 1);
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
}  // namespace vrsflash::test

namespace vrsflash::test {
namespace {

TEST_F(PackageRouteTest, RouteMaskRefusesTheRouteFound) {
  const std::string path = package({item("A", {version("V", "1", {file("a.txt")})})}, {{"a.txt", records(0, 1, 4, 1)}});
  choose(0, 0);
  ASSERT_EQ(load(path), 0);
  // The module answers, but only the serial route is allowed.
  ui.expectBox("Error", "Unable to communicate with the module", Answer::Ok);
  // A module found on the mailbox is refused when the mask leaves that route out, and no serial
  // path is tried in its place.
  EXPECT_EQ(PreparePackageDownload(kRouteSerial), 1);
  // It does not answer, but only the mailbox route is allowed.
  mailboxSilent();
  ui.expectBox("Error", "Unable to communicate with the module", Answer::Ok);
  EXPECT_EQ(PreparePackageDownload(kRouteMailbox), 1);
  // Neither call opened the path dialog, so the mask is applied before the serial route starts.
  EXPECT_EQ(routerCounts().selects, 0);
  EXPECT_EQ(RunPackageDownload(), -1);
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
}  // namespace vrsflash::test
