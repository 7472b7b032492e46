// The carrier-board package: description reading, file kinds, VERSION
// splits, the firmware dialog's logic and the load with its checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "carrier_package.h"
#include "fake_extractor.h"
#include "platform/ui_script.h"
#include "platform/ui_testing.h"

namespace zym::vrx {
namespace {

using testing::description;
using testing::FakeExtractor;
using ui::Answer;

// Plays the part of the extraction folder: "web\index.html" becomes "/f/web/index.html", and a
// name that normaliseMemberName refuses yields no path at all.
std::optional<std::string> inFolder(std::string_view name) {
  auto rel = normaliseMemberName(name);
  if (!rel) return std::nullopt;
  return "/f/" + *rel;
}

TEST(CarrierPackageInfo, ReadsItemsVersionsAndFilesInOrder) {
  const char* xml = R"(<FIRMWARE_PACKAGE>
    <PackageItem MODULE_ID="0x0701" NETWORK_ID="0x0005">
      <PackageInformation NAME="One" VERSION="1.02.03" RELEASE_DATE="x">
        <FirmwareFile FILE="boot.bin" MODULE_OPTIONS="BOOT" MODULE_DLL="bootstage.dll"/>
        <FirmwareFile FILE="web\index.html" MODULE_OPTIONS="CONFIG\web\"/>
      </PackageInformation>
      <PackageInformation NAME="Two"/>
    </PackageItem>
    <PackageItem HARDWARE_NAME="" MODULE_ID="0x0702"/>
    <PackageItem HARDWARE_NAME="Named"/>
    <Other/>
  </FIRMWARE_PACKAGE>)";
  std::vector<PackageItemEntry> items;
  ASSERT_EQ(ParseCarrierPackageInfo(xml, inFolder, items), CarrierInfoResult::Ok);
  // The element named Other is passed over without an error; the three PackageItem elements
  // remain.
  ASSERT_EQ(items.size(), 3u);
  // A missing HARDWARE_NAME and an empty one are treated alike: both get a numbered substitute.
  EXPECT_EQ(items[0].hardwareName, "HW no name 1");
  EXPECT_EQ(items[1].hardwareName, "HW no name 2");
  EXPECT_EQ(items[2].hardwareName, "Named");
  EXPECT_EQ(items[0].moduleId, "0x0701");
  // An absent attribute reads as empty text and does not make the description fail, here for
  // MODULE_ID and below for VERSION.
  EXPECT_EQ(items[2].moduleId, "");
  ASSERT_EQ(items[0].versions.size(), 2u);
  EXPECT_EQ(items[0].versions[0].name, "One");
  EXPECT_EQ(items[0].versions[0].version, "1.02.03");
  EXPECT_EQ(items[0].versions[1].version, "");
  ASSERT_EQ(items[0].versions[0].files.size(), 2u);
  EXPECT_EQ(items[0].versions[0].files[0].file, "/f/boot.bin");
  EXPECT_EQ(items[0].versions[0].files[1].file, "/f/web/index.html");
  // The file name has its backslashes turned by the resolver, but the options keep theirs: they
  // name a folder on the board, not one on this machine.
  EXPECT_EQ(items[0].versions[0].files[1].moduleOptions, "CONFIG\\web\\");
}

TEST(CarrierPackageInfo, RefusesWhatIsNoDescriptionAndKeepsFilesInsideTheFolder) {
  std::vector<PackageItemEntry> items;
  // Text that is not well-formed, such as an unclosed root or nothing at all, is told apart from a
  // well-formed document with another root. In neither case is an item added.
  EXPECT_EQ(ParseCarrierPackageInfo("<FIRMWARE_PACKAGE>", inFolder, items), CarrierInfoResult::Unreadable);
  EXPECT_EQ(ParseCarrierPackageInfo("", inFolder, items), CarrierInfoResult::Unreadable);
  EXPECT_EQ(ParseCarrierPackageInfo("<PACKAGE><PackageItem/></PACKAGE>", inFolder, items), CarrierInfoResult::NoRoot);
  EXPECT_TRUE(items.empty());

  const char* xml = R"(<FIRMWARE_PACKAGE><PackageItem><PackageInformation>
      <FirmwareFile FILE="..\..\etc\passwd" MODULE_OPTIONS="BOOT"/>
      <FirmwareFile FILE="/etc/passwd" MODULE_OPTIONS="APPL"/>
    </PackageInformation></PackageItem></FIRMWARE_PACKAGE>)";
  // A refused name does not fail the parse. Its entry stays in the list with an empty path, so the
  // caller has to check the path; the load test below gets 4 for such a package.
  ASSERT_EQ(ParseCarrierPackageInfo(xml, inFolder, items), CarrierInfoResult::Ok);
  EXPECT_EQ(items[0].versions[0].files[0].file, "");
  EXPECT_EQ(items[0].versions[0].files[1].file, "");
}

TEST(CarrierPackageInfo, FileKindsAndVersionSplits) {
  // BOOT wins over APPL when both words are present, and case matters: "boot" is Other.
  const std::pair<const char*, FileKind> kinds[] = {
      {"BOOT", FileKind::Boot},         {"APPL BOOT", FileKind::Boot}, {"APPL", FileKind::Appl},
      {"CONFIG\\web\\", FileKind::Config}, {"FTP", FileKind::Ftp},     {"boot", FileKind::Other},
      {"", FileKind::Other},
  };
  for (auto [options, kind] : kinds) EXPECT_EQ(ClassifyFile(options), kind) << options;

  using V = std::array<uint8_t, 3>;
  // There are two ways to fail. Without a dot, or with the first one only after three digits, the
  // result is a value of three zeros; a field that cannot be read, as in "1.2.3" or "1.02", gives
  // nullopt. The last field takes two digits and drops the rest, so "3.00.300" ends in 30.
  const std::pair<const char*, std::optional<V>> versions[] = {
      {"1.02.03", V{1, 2, 3}},   {"10.20.30", V{10, 20, 30}}, {"2.05.01", V{2, 5, 1}},
      {"1.2.3", std::nullopt},   {"102", V{0, 0, 0}},         {"", V{0, 0, 0}},
      {"100.1.1", V{0, 0, 0}},   {"1.02", std::nullopt},      {"3.00.300", V{3, 0, 30}},
      {"a.02.03", std::nullopt}, {"9.99.99x", V{9, 99, 99}},
  };
  for (const auto& [text, split] : versions) EXPECT_EQ(SplitVersion(text), split) << text;
}

// The numbers of versions, 2, 1 and 3, let a kept list index be valid for one hardware and too
// high for another. "B" has the one-character name that the hardware choice ignores.
CarrierPackage twoItems() {
  CarrierPackage p;
  p.items.push_back({"HW A", "0x0701", {{"A1", "1.00.00", {}}, {"A2", "1.01.00", {}}}});
  p.items.push_back({"B", "0x0701", {{"B1", "2.00.00", {}}}});
  p.items.push_back({"HW C", "0x0701", {{"C1", "3.00.00", {}}, {"C2", "3.01.00", {}}, {"C3", "3.02.00", {}}}});
  return p;
}

TEST(FirmwareSelectForm, ListsFollowTheHardwareChoice) {
  CarrierPackage p = twoItems();
  TFirmwareSelectForm form(p);
  form.FillVersionLists();
  EXPECT_EQ(form.ComboBoxHwVer.items, (std::vector<std::string>{"HW A", "B", "HW C"}));
  // The list shows no choice although the package already points to its first item and version, so
  // these pointers alone do not tell that the user has chosen.
  EXPECT_EQ(form.ComboBoxHwVer.itemIndex, -1);
  EXPECT_EQ(form.ComboBoxSwVer.items, (std::vector<std::string>{"A1", "A2"}));
  // A list without selection stays without one.
  EXPECT_EQ(form.ComboBoxSwVer.itemIndex, -1);
  // The form works on p itself, and the selections are pointers into its vectors: adding items or
  // versions after this point could leave them dangling.
  EXPECT_EQ(p.selectedItem, &p.items[0]);
  EXPECT_EQ(p.selectedVersion, &p.items[0].versions[0]);

  // A one-character name does not switch the item.
  form.ComboBoxHwVerChange(1);
  EXPECT_EQ(p.selectedItem, &p.items[0]);

  // Choosing the second version, then other hardware: the list keeps its
  // index, yet the selected version is that hardware's first.
  form.ComboBoxSwVerChange(1);
  EXPECT_EQ(p.selectedVersion, &p.items[0].versions[1]);
  form.ComboBoxHwVerChange(2);
  EXPECT_EQ(form.ComboBoxSwVer.items, (std::vector<std::string>{"C1", "C2", "C3"}));
  // Index 1 would be C2, while the selected version is C1. OK is refused in this state until a
  // version has been chosen again.
  EXPECT_EQ(form.ComboBoxSwVer.itemIndex, 1);
  EXPECT_EQ(p.selectedVersion, &p.items[2].versions[0]);
  {
    ui::ScriptedBackend ui;
    ui.expectBox("Configuration Error", "Please choose a valid version!", Answer::Ok);
    EXPECT_FALSE(form.OkButtonClick());
    EXPECT_UI_CLEAN(ui);
  }
  form.ComboBoxSwVerChange(2);
  // A fresh backend, since the one that expected the refusal ended with its block; this one
  // expects no box.
  ui::ScriptedBackend ui;
  EXPECT_TRUE(form.OkButtonClick());
  EXPECT_EQ(form.ModalResult, TFirmwareSelectForm::mrOk);
  // Split from "3.02.00", the version of C3 at index 2.
  EXPECT_EQ(p.expectedVersion, (std::array<uint8_t, 3>{3, 2, 0}));
  EXPECT_UI_CLEAN(ui);

  // Back to hardware with fewer versions than the index: entry 0.
  form.ComboBoxHwVerChange(0);
  // Index 2 is past the end of HW A, whose versions have the indexes 0 and 1.
  EXPECT_EQ(form.ComboBoxSwVer.itemIndex, 0);
}

TEST(FirmwareSelectForm, OkNeedsBothChoicesAndANumericVersion) {
  CarrierPackage p = twoItems();
  // Changed before the form is built; a choice made in both lists is then still refused, because
  // the text does not split into three numbers.
  p.items[0].versions[0].version = "1.2.3";
  TFirmwareSelectForm form(p);
  form.FillVersionLists();
  ui::ScriptedBackend ui;
  ui.expectBox("Configuration Error", "Please choose a valid version!", Answer::Ok);
  EXPECT_FALSE(form.OkButtonClick());  // nothing chosen
  form.ComboBoxHwVerChange(0);
  form.ComboBoxSwVerChange(0);
  ui.expectBox("Configuration Error", "Please choose a valid version!", Answer::Ok);
  EXPECT_FALSE(form.OkButtonClick());  // 1.2.3 is no version
  // A refused OK leaves the result unset, so the dialog does not count as closed.
  EXPECT_EQ(form.ModalResult, TFirmwareSelectForm::mrNone);
  form.CancelButtonClick();
  EXPECT_EQ(form.ModalResult, TFirmwareSelectForm::mrCancel);
  EXPECT_UI_CLEAN(ui);
}

// ---- loads ----

class CarrierLoadTest : public ::testing::Test {
 protected:
  // Queues the engineer's choice of the first hardware and version.
  void chooseFirst() {
    // The handler is only queued here and runs when the load opens its dialog, so this has to be
    // called before the load. The cast to a reference throws if another kind of dialog comes up. A
    // refused OK is turned into a cancel.
    ui.expectDialog([](ui::DialogLogic& logic) {
      auto& form = dynamic_cast<TFirmwareSelectForm&>(logic);
      form.ComboBoxHwVerChange(0);
      form.ComboBoxSwVerChange(0);
      return form.OkButtonClick() ? TFirmwareSelectForm::mrOk : TFirmwareSelectForm::mrCancel;
    });
  }
  // Builds a package from pairs of file name and options. Each file holds "content of " and its
  // name, and the description lists the same files in the same order.
  int32_t load(const std::vector<std::pair<std::string, std::string>>& files, const std::string& version = "2.05.01") {
    std::map<std::string, std::string> members{{"PackageInfo.xml", description(files, version)}};
    for (const auto& [name, options] : files) members.emplace(name, "content of " + name);
    extractor.members = members;
    // Zeroed for each load, so that the -1 values checked later can only come from the load
    // itself.
    info = FwdlFileInfo{0, 0, nullptr};
    return LoadCarrierPackage("gw.fwp", &info, extractor, state, lines);
  }

  ui::ScriptedBackend ui;
  FakeExtractor extractor;
  // Lives across several loads of one test, so a later load meets the package and folder that the
  // earlier one left behind.
  CarrierLoad state;
  std::vector<std::string> lines;
  FwdlFileInfo info{};
};

TEST_F(CarrierLoadTest, FileKindOrderDecidesWhetherAVersionIsAccepted) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    int32_t result;
  };
  // In the accepted rows the first two files are one BOOT and one APPL, in either order; a second
  // BOOT after them does no harm. The same three files with both BOOT entries in front are
  // refused.
  const Case cases[] = {
      {"boot appl config config ftp",
       {{"boot.bin", "BOOT"}, {"appl.bin", "APPL"}, {"a.htm", "CONFIG\\web\\"}, {"b.gif", "CONFIG"}, {"f", "FTP"}},
       0},
      {"config first", {{"a.htm", "CONFIG"}, {"boot.bin", "BOOT"}, {"appl.bin", "APPL"}}, 4},
      {"boot twice first", {{"boot.bin", "BOOT"}, {"boot2.bin", "BOOT"}, {"appl.bin", "APPL"}}, 4},
      {"appl then boot twice", {{"appl.bin", "APPL"}, {"boot.bin", "BOOT"}, {"boot2.bin", "BOOT"}}, 0},
      {"appl only", {{"appl.bin", "APPL"}}, 4},
      {"boot only", {{"boot.bin", "BOOT"}}, 4},
      {"member outside the folder", {{"boot.bin", "BOOT"}, {"..\\appl.bin", "APPL"}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued for the refused rows too: the contents are judged only after the dialog has returned
    // its choice.
    chooseFirst();
    if (c.result == 4) ui.expectBox("Error", "The file contents is invalid!", Answer::Ok);
    EXPECT_EQ(load(c.files), c.result);
    // The first row leaves the flag true in the shared state, so the refused row after it also
    // shows that a new load clears it.
    EXPECT_EQ(state.package.accepted, c.result == 0);
    EXPECT_UI_CLEAN(ui);
  }
}

TEST_F(CarrierLoadTest, AnAcceptedLoadListsItsFilesAndHandsOverBootApplAndVersion) {
  chooseFirst();
  ASSERT_EQ(load({{"boot.bin", "BOOT"}, {"appl.bin", "APPL"}, {"a.htm", "CONFIG\\web\\"}, {"b.gif", "CONFIG"},
                  {"f.txt", "FTP"}},
                 "10.20.30"),
            0);
  EXPECT_EQ(info.Crc, -1);
  EXPECT_EQ(info.Checksum, -1);
  // Names appear in the order of the description, without folder or kind.
  EXPECT_EQ(lines, (std::vector<std::string>{"Version: 10.20.30", "", "File List", "=============================",
                                             "boot.bin", "appl.bin", "a.htm", "b.gif", "f.txt"}));
  const CarrierPackage& p = state.package;
  ASSERT_TRUE(p.bootFile && p.applFile);
  // The name is appended directly, so path() has to end with its own separator.
  EXPECT_EQ(p.bootFile->file, state.folder->path() + "boot.bin");
  EXPECT_EQ(p.applFile->file, state.folder->path() + "appl.bin");
  EXPECT_EQ(p.expectedVersion, (std::array<uint8_t, 3>{10, 20, 30}));
  // The two CONFIG files make the third count 2, and the FTP file the fourth 1.
  EXPECT_EQ(p.kindCount, (std::array<int, 5>{1, 1, 2, 1, 0}));
  EXPECT_TRUE(std::filesystem::exists(p.bootFile->file));

  // The next load gives the files and the folder of this one back first.
  const std::string oldFolder = state.folder->path();
  ui.expectDialog([](ui::DialogLogic&) { return TFirmwareSelectForm::mrCancel; });
  // A cancelled dialog gives 2 and no error box. The earlier package is gone all the same: its
  // folder is deleted and accepted is false.
  EXPECT_EQ(load({{"boot.bin", "BOOT"}, {"appl.bin", "APPL"}}), 2);
  EXPECT_FALSE(std::filesystem::exists(oldFolder));
  EXPECT_FALSE(state.package.accepted);
  EXPECT_UI_CLEAN(ui);
}

// 0x100000701 is 4294967296 + 1793, and 1793 is 0x0701, so a conversion cut to 32 bits would
// accept it. "1793" and "0x701" have the right value but another spelling, and they are refused as
// well.
TEST_F(CarrierLoadTest, ModuleIdIsTheExactTextNeverANumberCutToItsField) {
  struct Case {
    const char* moduleId;
    bool accepted;
  } const cases[] = {
      {"0x0701", true},
      {"0x100000701", false},  // its low 32 bits are 0x0701
      {"4294969089", false},   // likewise, in decimal
      {"1793", false},
      {"0x701", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moduleId);
    extractor.members = std::map<std::string, std::string>{
        {"PackageInfo.xml", description({{"b", "BOOT"}, {"a", "APPL"}}, "1.00.00", c.moduleId)}, {"b", "x"}, {"a", "y"}};
    // The module id is tested before the dialog opens, so a refused row queues a box and no
    // choice.
    if (c.accepted)
      chooseFirst();
    else
      ui.expectBox("Error", "The module id is not supported!", Answer::Ok);
    EXPECT_EQ(LoadCarrierPackage("gw.fwp", &info, extractor, state, lines), c.accepted ? 0 : 4);
    EXPECT_UI_CLEAN(ui);
  }
}

TEST_F(CarrierLoadTest, RefusedPackages) {
  // Nothing extracted.
  extractor.members.reset();
  ui.expectBox("Error", "No files extracted from the specified archive!", Answer::Ok);
  EXPECT_EQ(LoadCarrierPackage("gw.fwp", &info, extractor, state, lines), 1);
  EXPECT_UI_CLEAN(ui);

  // No description among the files.
  extractor.members = std::map<std::string, std::string>{{"boot.bin", "x"}};
  ui.expectBox("Error", "Failed to locate the required xml file!", Answer::Ok);
  EXPECT_EQ(LoadCarrierPackage("gw.fwp", &info, extractor, state, lines), 4);
  EXPECT_UI_CLEAN(ui);

  // Another module.
  extractor.members = std::map<std::string, std::string>{
      {"PackageInfo.xml", description({{"b", "BOOT"}, {"a", "APPL"}}, "1.00.00", "0x0702")}};
  ui.expectBox("Error", "The module id is not supported!", Answer::Ok);
  EXPECT_EQ(LoadCarrierPackage("gw.fwp", &info, extractor, state, lines), 4);
  EXPECT_UI_CLEAN(ui);

  // No FIRMWARE_PACKAGE root: its message, then the module id test fails.
  extractor.members = std::map<std::string, std::string>{{"PackageInfo.xml", "<PACKAGE/>"}};
  // The load goes on after this message with no items, which is why a second box follows. Both
  // must be queued in this order.
  ui.expectBox("Error", "Error when parsing the xml file!\n No \"FIRMWARE_PACKAGE\" header found.", Answer::Ok);
  ui.expectBox("Error", "The module id is not supported!", Answer::Ok);
  EXPECT_EQ(LoadCarrierPackage("gw.fwp", &info, extractor, state, lines), 4);
  EXPECT_UI_CLEAN(ui);

  // A description that does not parse.
  extractor.members = std::map<std::string, std::string>{{"PackageInfo.xml", "<FIRMWARE_PACKAGE>"}};
  ui.expectBox("Error", "", Answer::Ok);
  ui.expectBox("Error", "The module id is not supported!", Answer::Ok);
  EXPECT_EQ(LoadCarrierPackage("gw.fwp", &info, extractor, state, lines), 4);
  // Guards the index below: with fewer than two boxes, size() - 2 would wrap round to a huge
  // number.
  ASSERT_GE(ui.boxes().size(), 2u);
  // The box before the last one is meant, as the module id message came after it. rfind from
  // position 0 tests for a prefix, so whatever text follows it is not compared.
  EXPECT_EQ(ui.boxes()[ui.boxes().size() - 2].text.rfind("Failed to open the specified xml file! \n", 0), 0u);
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
}  // namespace zym::vrx
