// The package branch of the firmware image over stand-ins for the package
// database and the file handler: which item and file give the image, where
// the records land, what refuses a package, and that nothing of the
// extraction is left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "package_maker.h"
#include "platform/dynlib.h"
#include "platform/ui_testing.h"
#include "support/pkgstore_client.h"
#include "support/s19.h"
#include "test_scratch.h"

namespace {

namespace fs = std::filesystem;
using zym::S19;
using zym::ui::Answer;
using zymtest::PackageFileSpec;
using zymtest::PackageItemSpec;
using zymtest::PackageVersionSpec;

constexpr const char* kHandlerFailure = "Download failed, failed to load file handler dll";

// ZYM_BUILD_DIR must be set in the environment, because a std::string cannot be made from the null
// pointer getenv returns otherwise.
std::string testLib(const std::string& name) { return std::string(std::getenv("ZYM_BUILD_DIR")) + "/testlib/" + name; }

// The fourth field names the file handler. FakeFile.dll is the member package() adds to every
// package, and its stem in lower case is the one SetUp registers, so tests get a working handler
// unless they name another.
PackageFileSpec file(const std::string& name, const std::string& options = "") {
  return {name, "FakeModule.dll", options, "FakeFile.dll", ""};
}

// moduleId stays text, as in the description, so that tests can pass decimal, negative or
// oversized numbers.
PackageItemSpec item(const std::string& moduleId, std::vector<PackageFileSpec> files, std::string version = "1.2.3") {
  return {"Rev A", moduleId, "0x0005", "0x0003", {{"Firmware", version, "2024-05-06", std::move(files)}}};
}

class S19Package : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp leaves out the test body but not TearDown, which
    // therefore must not rely on store being loaded.
    if (!zymtest::findProgram("gcab")) GTEST_SKIP() << "gcab is not installed; the packages are made with it";
    fs::create_directories(scratch / "tmp");
    // Extraction folders are made below $TMPDIR: a folder of our own shows
    // what is left behind.
    setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
    setenv("ZYM_FAKE_HANDLER_LOG", (scratch / "handler.log").c_str(), 1);
    zym::packageLibraryNames().pkgstore = "fakepkgstore.so";
    zym::packageLibraryNames().handlerStems = {"fakefile"};
    store = zym::dynlib::Library::load(testLib("fakepkgstore.so"));
    ASSERT_TRUE(store);
  }
  void TearDown() override {
    zym::packageLibraryNames() = zym::PackageLibraryNames{};
    setenv("TMPDIR", scratchFolder.base().c_str(), 1);
    unsetenv("ZYM_FAKE_HANDLER_LOG");
  }

  // A package of these items with the handler member and these members.
  std::string package(const std::vector<PackageItemSpec>& items, std::map<std::string, std::string> members,
                      const std::string& name = "p.fwp") {
    // emplace leaves an existing entry alone, so a test may bring its own description or handler
    // member. members is a copy, and the caller's map can serve many packages.
    members.emplace("PackageInfo.xml", zymtest::packageDescription(items));
    members.emplace("FakeFile.dll", "placeholder");
    const std::string path = (scratch / name).string();
    EXPECT_TRUE(zymtest::makePackage(path, members));
    return path;
  }
  bool extractionLeftovers() const { return !fs::is_empty(scratch / "tmp"); }
  std::string handlerLog() const {
    // A log that was never written reads as an empty string.
    std::ifstream in(scratch / "handler.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void counts(int& extracts, int& frees, int& deleted) {
    auto fn = store->function<void (*)(int*, int*, int*)>("FakePkgStore_Counts");
    fn(&extracts, &frees, &deleted);
  }

  // The order of these members matters: scratch is initialised from scratchFolder, so the folder
  // must be declared first.
  zym::testing::ScratchFolder scratchFolder{"s19_package"};
  fs::path scratch = scratchFolder.path();
  std::optional<zym::dynlib::Library> store;
  zym::ui::ScriptedBackend ui;
};

TEST_F(S19Package, RecordsLandRelativeToTheLowestAddress) {
  // Records at 0x10000 and 0x8000 in that order: the image starts at 0x8000.
  const std::string path = package({item("0x0201", {file("fw.txt")})},
                                   {{"fw.txt", "00010000:A1A2A3\n00008000:0102\n"}});
  // The constructor does the whole extraction and loading, which is why the image bytes can be
  // checked before Parse() is called.
  S19 image(path);
  ASSERT_TRUE(image.IsPackage());
  EXPECT_EQ(image.LowestAddress(), 0x8000u);
  EXPECT_EQ(image.Image()[0], 0x01);
  EXPECT_EQ(image.Image()[1], 0x02);
  EXPECT_EQ(image.Image()[2], 0xFF);
  // 0x10000 - 0x8000 = 0x8000 is the index of the first record's data; the gap between the two
  // records stays 0xFF.
  EXPECT_EQ(image.Image()[0x8000], 0xA1);
  EXPECT_EQ(image.Image()[0x8002], 0xA3);
  ASSERT_EQ(image.Listing().size(), 1u);
  EXPECT_EQ(image.Listing()[0], "Version: 1.2.3");
  EXPECT_TRUE(image.Lines().empty());
  EXPECT_EQ(image.ExecAddress(), 0x7FFFFFFF);

  // The header is filled from the text fields of the chosen item, for example "0x0005" for the
  // network, not from an S0 record.
  const zym::S0Header& h = image.PackageHeader();
  EXPECT_EQ(h.ModuleId, 0x0201);
  EXPECT_EQ(h.NetworkId, 0x0005);
  EXPECT_EQ(h.HwFuncId, 0x03);
  EXPECT_EQ(h.Tag(), "VRS");
  EXPECT_EQ(h.Present, 0);

  ASSERT_TRUE(image.Parse());
  EXPECT_EQ(image.LastUsedAddress(), 0x10003u);
  // For a package this is the span from the lowest address to the last used one, 0x10003 - 0x8000
  // = 0x8003, with the gap included. Only five bytes come from records.
  EXPECT_EQ(image.TotalDataSize(), 0x8003u);

  // The file is closed before its handler goes; nothing of the extraction stays.
  EXPECT_EQ(handlerLog(), "open fw.txt []\nreset\nclose\n");
  // image is still alive here, so the clean-up belongs to loading and does not wait for the
  // destructor.
  EXPECT_FALSE(extractionLeftovers());
  int extracts = 0, frees = 0, deleted = 0;
  counts(extracts, frees, deleted);
  EXPECT_EQ(extracts, 1);
  EXPECT_EQ(frees, 1);
  // The three files are fw.txt and the two members package() adds, PackageInfo.xml and
  // FakeFile.dll.
  EXPECT_EQ(deleted, 3);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(S19Package, ItemAndFileChoice) {
  struct Case {
    const char* name;
    std::vector<PackageItemSpec> items;
    uint8_t firstByte;  // 0xFF: no image
  };
  // Each member starts with a different byte, so Image()[0] tells which file was loaded.
  const std::map<std::string, std::string> members = {
      {"a.txt", "00000000:AA\n"}, {"b.txt", "00000000:BB\n"}, {"sub/c.txt", "00000000:CC\n"}};
  // 0x0101 and 0x0201 are the accepted module numbers. The oversized ones would turn into them if
  // cut to fewer bits: 4294967553 is 2^32 + 257, and -4294967039 is 257 modulo 2^32. The number
  // must therefore be compared at full width and an overflow rejected. Items and files that do not
  // qualify are skipped, and the first that does is used.
  const Case cases[] = {
      {"0x0201 is a Velmor-S item", {item("0x0201", {file("a.txt")})}, 0xAA},
      {"0x0101 as well", {item("0x0101", {file("a.txt")})}, 0xAA},
      {"decimal 257 as well", {item("257", {file("a.txt")})}, 0xAA},
      {"0x0701 is none", {item("0x0701", {file("a.txt")})}, 0xFF},
      {"0x100000101 is no 257", {item("0x100000101", {file("a.txt")})}, 0xFF},
      {"4294967553 is no 257", {item("4294967553", {file("a.txt")})}, 0xFF},
      {"0x100000201 is no 513", {item("0x100000201", {file("a.txt")})}, 0xFF},
      {"-4294967039 is no 257", {item("-4294967039", {file("a.txt")})}, 0xFF},
      {"a 64-bit overflow is no 257", {item("0x10000000000000101", {file("a.txt")})}, 0xFF},
      {"the first Velmor-S item counts",
       {item("0x0701", {file("a.txt")}), item("0x0101", {file("b.txt")}), item("0x0201", {file("sub/c.txt")})},
       0xBB},
      {"RL_BOOT files are passed over", {item("0x0101", {file("a.txt", "RL_BOOT"), file("b.txt")})}, 0xBB},
      {"only RL_BOOT files give none", {item("0x0101", {file("a.txt", "RL_BOOT")})}, 0xFF},
      {"rl_boot is not RL_BOOT", {item("0x0101", {file("a.txt", "rl_boot"), file("b.txt")})}, 0xAA},
      {"a sub-folder member, '\\' as '/'", {item("0x0101", {file("sub\\c.txt")})}, 0xCC},
      {"an item without versions", {{"x", "0x0101", "", "", {}}}, 0xFF},
      {"a version without files", {item("0x0101", {})}, 0xFF},
      {"a member outside the extraction", {item("0x0101", {file("../a.txt")})}, 0xFF},
      {"a member that is not there", {item("0x0101", {file("d.txt")})}, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S19 image(package(c.items, members));
    EXPECT_EQ(image.IsPackage(), c.firstByte != 0xFF);
    EXPECT_EQ(image.Image()[0], c.firstByte);
    EXPECT_FALSE(extractionLeftovers());
  }
  EXPECT_UI_CLEAN(ui);
}

TEST_F(S19Package, RefusedPackagesGiveAnEmptyImage) {
  struct Case {
    const char* name;
    std::string fileDll;
    std::string content;
    bool handlerMessage;
  };
  // The handler must be a registered one and also be a member of the package; if either fails, the
  // user sees a message. Failures while reading records are silent. In the image of 0x400000
  // bytes, 003FFFFF is the last index, so its second byte falls outside.
  const Case cases[] = {
      {"a handler this toolset does not ship", "Other.dll", "00000000:01\n", true},
      {"a handler member missing from the package", "Missing/FakeFile.dll", "00000000:01\n", true},
      {"the handler cannot open the file", "FakeFile.dll", "NOOPEN\n", false},
      // An image with a record missing is never handed out as whole.
      {"a record that cannot be read", "FakeFile.dll", "00000000:01\nFAIL\n00000010:02\n", false},
      {"a record beyond the image", "FakeFile.dll", "00000000:01\n003FFFFF:0203\n", false},
      {"a record beyond 32-bit addresses", "FakeFile.dll", "FFFFFFFF:0102\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageItemSpec it = item("0x0101", {{"fw.txt", "", "", c.fileDll, ""}});
    // The box must be announced before the image is made, because the constructor is what shows
    // it.
    if (c.handlerMessage) ui.expectBox("Error", kHandlerFailure, Answer::Ok);
    S19 image(package({it}, {{"fw.txt", c.content}}));
    EXPECT_FALSE(image.IsPackage());
    // Some cases read a good record at address 0 before the failure, so 0xFF here shows that the
    // partly filled image was thrown away.
    EXPECT_EQ(image.Image()[0], 0xFF);
    EXPECT_EQ(image.LowestAddress(), 0xFFFFFFFFu);
    EXPECT_FALSE(image.Parse());
    EXPECT_FALSE(extractionLeftovers());
    EXPECT_UI_CLEAN(ui);
  }
}

TEST_F(S19Package, PackagesWithoutAUsableExtraction) {
  // Not a cabinet, no description, a description without its root.
  const std::string notCabinet = (scratch / "text.fwp").string();
  std::ofstream(notCabinet) << "no cabinet";
  // No message box is expected for any of these: a package that cannot be extracted just gives no
  // image.
  for (const std::string& path :
       {notCabinet, package({}, {{"fw.txt", "00000000:01\n"}}, "nodesc.fwp"),
        (scratch / "missing.fwp").string()}) {
    SCOPED_TRACE(path);
    S19 image(path);
    EXPECT_FALSE(image.IsPackage());
    EXPECT_FALSE(extractionLeftovers());
  }
  // The description's member name is exact.
  const std::string path = (scratch / "lower.fwp").string();
  // Calls makePackage directly, because package() would add a correctly spelled PackageInfo.xml
  // next to this one.
  ASSERT_TRUE(zymtest::makePackage(path, {{"packageinfo.xml", zymtest::packageDescription({item("0x0101", {file("a.txt")})})},
                                          {"a.txt", "00000000:01\n"}, {"FakeFile.dll", "x"}}));
  EXPECT_FALSE(S19(path).IsPackage());
  EXPECT_FALSE(extractionLeftovers());
  EXPECT_UI_CLEAN(ui);
}

TEST_F(S19Package, PackageDatabaseBinding) {
  const std::string path = package({item("0x0101", {file("a.txt")})}, {{"a.txt", "00000000:5A\n"}});
  // A library without the free function: the folder still goes with its files.
  zym::packageLibraryNames().pkgstore = "fakepkgstore_nofree.so";
  // The library name is looked up anew for each image, so changing it between two constructions is
  // enough to switch libraries.
  S19 withoutFree(path);
  EXPECT_TRUE(withoutFree.IsPackage());
  EXPECT_EQ(withoutFree.Image()[0], 0x5A);
  EXPECT_FALSE(extractionLeftovers());
  // Without the extraction function, or without the library: no image.
  for (const char* name : {"fakepkgstore_noextract.so", "nosuchpkgstore.so"}) {
    // The first library loads but lacks the extraction function, the second does not load at all.
    // Both end in the same state as a missing package, without a message.
    zym::packageLibraryNames().pkgstore = name;
    S19 image(path);
    EXPECT_FALSE(image.IsPackage()) << name;
    EXPECT_EQ(image.ExecAddress(), 0x7FFFFFFF);
  }
  EXPECT_FALSE(extractionLeftovers());
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
