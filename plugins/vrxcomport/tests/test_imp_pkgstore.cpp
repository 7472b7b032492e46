/*
 * Checks loading a firmware package into lists, and choosing the loader and target items from
 * those lists for a device. String helpers build PackageInfo.xml from the inside out (file
 * elements, items, whole description), and the fixture writes it with the other members into a
 * folder that stands in for a cabinet. PackageState then loads that folder, and the tests look at
 * its lists, its extraction folder and what is left after a release. The item choice table works
 * on lists built in memory, and the last test repeats the whole path with a real cabinet and the
 * real library.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tool_runner.h"
#include "vrxcomport/imp_pkgstore.h"

namespace fs = std::filesystem;
using namespace zym::serialboot;

namespace {

// A printf format: the first %s takes the member path, the second the module options. Both DLL
// names are fixed, and withDescription() supplies members of the same names.
const char* kFile =
    "<FirmwareFile FILE=\"%s\" MODULE_DLL=\"bootstage.dll\" MODULE_OPTIONS=\"%s\" FILE_DLL=\"hexparse.dll\" "
    "FILE_OPTIONS=\"\"/>";

// Values go in without XML escaping, so a test can pass a character reference such as
// "f&#x100;.hex" and have the XML reader see it as one. A '%' in the options is safe from
// formatting, because it arrives as an argument and not in the format.
std::string firmwareFile(const std::string& file, const std::string& options = "") {
  char buf[512];
  // snprintf cuts off what does not fit. The longest path used here has 244 characters and fits in
  // the 512 with the fixed text; a much longer one would give broken XML, and a case could then
  // fail to load for the wrong reason.
  std::snprintf(buf, sizeof buf, kFile, file.c_str(), options.c_str());
  return buf;
}

// `name` is the whole attribute, such as HARDWARE_NAME="x", so that an empty string leaves the
// attribute out altogether. `files` is any number of firmwareFile() results joined together, or
// empty for a version without files.
std::string item(const std::string& name, const std::string& module, const std::string& files,
                 const std::string& network = "0x0003", const std::string& hwFunc = "0x0001") {
  return "<PackageItem " + name + " MODULE_ID=\"" + module + "\" NETWORK_ID=\"" + network +
         "\" HARDWARE_FUNC_ID=\"" + hwFunc +
         "\">\n  <PackageInformation NAME=\"fw\" VERSION=\"1.0.0\" RELEASE_DATE=\"2026-01-02\">" + files +
         "</PackageInformation>\n</PackageItem>\n";
}

// `tail` lands behind the items but still inside the root element, which is where the tests put
// the tables of network and module names. The XML declaration with its line break is 39 characters
// long; LoadTable cuts it off by that number, so a change to it must be made there too.
std::string description(const std::string& items, const std::string& tail = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FIRMWARE_PACKAGE>\n" + items + tail + "</FIRMWARE_PACKAGE>\n";
}

// Gives each test its own temporary folder, which holds every cabinet the test makes and goes away
// with it.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/imp-pkgstore-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer; `t`
    // holds the real name only after this call.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A folder the fake pkgstore takes as a cabinet.
  std::string cabinet(const std::map<std::string, std::string>& members) {
    // The counter gives each call a new folder (cab1, cab2 and so on), so members of an earlier
    // cabinet never show up in a later one.
    fs::path c = fs::path(dir_) / ("cab" + std::to_string(++cabinets_));
    for (const auto& [name, text] : members) {
      // A member name may hold a sub-folder: "sub/app.hex" needs "sub" to exist before the stream
      // can create the file.
      fs::create_directories((c / name).parent_path());
      std::ofstream(c / name, std::ios::binary) << text;
    }
    return c.string();
  }
  // Adds the members that firmwareFile("fw.hex") refers to, so that a test can vary the
  // description alone.
  std::string withDescription(const std::string& xml) {
    return cabinet({{"PackageInfo.xml", xml}, {"fw.hex", ":00000001FF\n"}, {"bootstage.dll", "x"},
                    {"hexparse.dll", "x"}});
  }

  std::string dir_;
  int cabinets_ = 0;
};

}  // namespace

// Each row changes one thing in a description that otherwise loads. The 240 'f's and ".hex" make
// only 244 characters, so that row passes 251 only once the extraction folder stands in front of
// the name; the hardware name of 252 characters is over the limit by itself.
TEST_F(PackageTest, LoadTable) {
  const std::string good = item("HARDWARE_NAME=\"Loader\"", "0x0101", firmwareFile("fw.hex"));
  struct Case {
    const char* what;
    std::string xml;
    bool loads;
  } cases[] = {
      {"complete", description(good), true},
      {"no FIRMWARE_PACKAGE", "<OTHER>" + good + "</OTHER>", false},
      {"FIRMWARE_PACKAGE below another element", "<ROOT>" + description(good).substr(39) + "</ROOT>", true},
      {"missing HARDWARE_NAME", description(item("", "0x0101", firmwareFile("fw.hex"))), false},
      {"missing FILE_OPTIONS",
       description(item("HARDWARE_NAME=\"x\"", "0x0101",
                        "<FirmwareFile FILE=\"fw.hex\" MODULE_DLL=\"b.dll\" MODULE_OPTIONS=\"\" FILE_DLL=\"h.dll\"/>")),
       false},
      {"missing RELEASE_DATE",
       description("<PackageItem HARDWARE_NAME=\"\" MODULE_ID=\"1\" NETWORK_ID=\"1\" HARDWARE_FUNC_ID=\"1\">"
                   "<PackageInformation NAME=\"n\" VERSION=\"1\"/></PackageItem>"),
       false},
      {"name item without its name", description(good, "<MODULE_ID_DESCRIPTION><ModuleIdItem MODULE_ID=\"1\"/>"
                                                       "</MODULE_ID_DESCRIPTION>"),
       false},
      {"member outside the folder", description(item("HARDWARE_NAME=\"x\"", "1", firmwareFile("../fw.hex"))), false},
      {"absolute member", description(item("HARDWARE_NAME=\"x\"", "1", firmwareFile("/etc/passwd"))), false},
      {"member with a character above 0xFF",
       description(item("HARDWARE_NAME=\"x\"", "1", firmwareFile("f&#x100;.hex"))), false},
      {"member path over 251 characters",
       description(item("HARDWARE_NAME=\"x\"", "1", firmwareFile(std::string(240, 'f') + ".hex"))), false},
      {"text over 251 characters",
       description(item("HARDWARE_NAME=\"" + std::string(252, 'n') + "\"", "1", firmwareFile("fw.hex"))), false},
      {"byte-order mark", "\xEF\xBB\xBF" + description(good), false},
  };
  for (const auto& c : cases) {
    // A new state for each row, so that no result depends on what an earlier row loaded.
    PackageState state("fake_pkgstore.so");
    EXPECT_EQ(state.load(withDescription(c.xml)), c.loads) << c.what;
  }
}

TEST_F(PackageTest, ListsHoldFullPathsInAPrivateFolder) {
  std::string xml = description(
      item("HARDWARE_NAME=\"\"", "0x0101", firmwareFile("fw.hex", "GO_TO_RAMLOADER 100%")) +
          item("HARDWARE_NAME=\"Named\"", "0x0701", firmwareFile("sub\\app.hex") + firmwareFile("fw.hex")) +
          item("HARDWARE_NAME=\"\"", "0x0702", ""),
      "<NETWORK_ID_DESCRIPTION><NetworkIdItem NETWORK_ID=\"0x0003\" NETWORK_NAME=\"Net\"/>"
      "</NETWORK_ID_DESCRIPTION><MODULE_ID_DESCRIPTION><ModuleIdItem MODULE_ID=\"0x0101\" MODULE_NAME=\"Boot\"/>"
      "</MODULE_ID_DESCRIPTION>");
  PackageState state("fake_pkgstore.so");
  // The cabinet holds neither bootstage.dll nor hexparse.dll, yet the load must succeed: the lists
  // carry the paths the description gives, whether or not those members came out of the cabinet.
  ASSERT_TRUE(state.load(cabinet({{"PackageInfo.xml", xml}, {"fw.hex", "x"}, {"sub/app.hex", "y"}})));
  // Kept as a copy, because the folder's name is still needed after release().
  const std::string folder = state.extractionFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const PackageLists& l = state.lists();
  ASSERT_EQ(l.items.size(), 3u);
  // Items with an empty name are numbered among themselves, not by position: the third item is the
  // second without a name and so becomes "HW no name 2".
  EXPECT_EQ(l.items[0].hardwareName, "HW no name 1");
  EXPECT_EQ(l.items[1].hardwareName, "Named");
  EXPECT_EQ(l.items[2].hardwareName, "HW no name 2");
  const PackageFile& f0 = l.items[0].versions.at(0).files.at(0);
  EXPECT_EQ(f0.file, folder + "fw.hex");
  EXPECT_EQ(f0.moduleDll, folder + "bootstage.dll");
  EXPECT_EQ(f0.fileDll, folder + "hexparse.dll");
  EXPECT_EQ(f0.moduleOptions, "GO_TO_RAMLOADER 100%");  // '%' reaches the handler unchanged
  ASSERT_EQ(l.items[1].versions.at(0).files.size(), 2u);
  // The description says "sub\app.hex"; the backslash must become a slash for the path to name the
  // extracted file.
  EXPECT_EQ(l.items[1].versions[0].files[0].file, folder + "sub/app.hex");
  EXPECT_TRUE(l.items[2].versions.at(0).files.empty());
  ASSERT_EQ(l.networkNames.size(), 1u);
  EXPECT_EQ(l.networkNames[0].name, "Net");
  ASSERT_EQ(l.moduleNames.size(), 1u);
  EXPECT_EQ(l.moduleNames[0].id, "0x0101");

  // `l` and `f0` refer to data inside the state, so every check through them has to come before
  // this call.
  state.release();
  EXPECT_FALSE(fs::exists(folder));  // extracted files, sub-folders and folder gone
  EXPECT_TRUE(state.lists().items.empty());
}

TEST_F(PackageTest, DescriptionOnlyInASubFolderIsNotFound) {
  std::string xml = description(item("HARDWARE_NAME=\"x\"", "1", firmwareFile("fw.hex")));
  PackageState state("fake_pkgstore.so");
  EXPECT_FALSE(state.load(cabinet({{"docs/PackageInfo.xml", xml}, {"fw.hex", "x"}})));
  // The name must also match in case: "packageinfo.xml" in the top folder is not taken for the
  // description.
  EXPECT_FALSE(state.load(cabinet({{"packageinfo.xml", xml}, {"fw.hex", "x"}})));
}

TEST_F(PackageTest, BindingFailures) {
  // The same description loads in ALaterLoadReleasesTheEarlierOne, so the first two failures below
  // come from the library and the third from the missing path.
  std::string cab = withDescription(description(item("HARDWARE_NAME=\"x\"", "1", firmwareFile("fw.hex"))));
  EXPECT_FALSE(PackageState("fakepkgstore_noextract.so").load(cab));
  EXPECT_FALSE(PackageState("no_such_pkgstore.so").load(cab));
  EXPECT_FALSE(PackageState("fake_pkgstore.so").load(dir_ + "/not-a-cabinet"));
}

TEST_F(PackageTest, ALaterLoadReleasesTheEarlierOne) {
  std::string cab = withDescription(description(item("HARDWARE_NAME=\"x\"", "1", firmwareFile("fw.hex"))));
  PackageState state("fake_pkgstore.so");
  ASSERT_TRUE(state.load(cab));
  std::string first = state.extractionFolder();
  // Loading the very same cabinet again must still extract into a new folder and remove the first
  // one.
  ASSERT_TRUE(state.load(cab));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_NE(state.extractionFolder(), first);
}

// The loader is the first item whose module id is 257 (0x0101), the target the last item that fits
// all three ids of the device. Ids are text read by C rules: "1793" equals 0x0701, while "0257" is
// octal, 175, and so no loader. The wide ids are chosen so that their low 32 bits would match:
// 4294967553 is 2^32 + 257, and -4294967039 is 257 - 2^32.
TEST(ItemChoice, Table) {
  auto lists = [](std::initializer_list<std::array<const char*, 3>> ids) {
    PackageLists l;
    for (const auto& i : ids) l.items.push_back(PackageItem{"", i[0], i[1], i[2], {}});
    return l;
  };
  struct Case {
    const char* what;
    PackageLists lists;
    int loader, target;  // index or -1
    const char* loaderText;
  } cases[] = {
      {"loader in hex, target", lists({{"0x0101", "0x3", "0x1"}, {"0x0701", "3", "1"}}), 0, 1, "0x3 0x1"},
      {"loader in decimal", lists({{"257", "5", "6"}, {"0x0701", "3", "1"}}), 0, 1, "5 6"},
      {"leading 0 is octal", lists({{"0257", "5", "6"}, {"0x0701", "3", "1"}}), -1, 1, ""},
      {"first loader kept", lists({{"257", "1", "1"}, {"0x101", "2", "2"}}), 0, -1, "1 1"},
      {"later fitting item wins", lists({{"0x0701", "3", "1"}, {"1793", "0x3", "01"}}), -1, 1, ""},
      {"device of module 257 is the target", lists({{"0x0101", "0x3", "0x1"}}), -1, 0, ""},
      // Ids too wide for 32 bits match nothing, not their low bits.
      {"0x100000101 is no loader", lists({{"0x100000101", "5", "6"}, {"0x0701", "3", "1"}}), -1, 1, ""},
      {"4294967553 is no loader", lists({{"4294967553", "5", "6"}, {"0x0701", "3", "1"}}), -1, 1, ""},
      {"-4294967039 is no loader", lists({{"-4294967039", "5", "6"}}), -1, -1, ""},
      {"module id 0x100000701 is no target", lists({{"0x100000701", "3", "1"}}), -1, -1, ""},
      {"network id 0x100000003 is no target", lists({{"0x0701", "0x100000003", "1"}}), -1, -1, ""},
      {"hardware id 4294967297 is no target", lists({{"0x0701", "3", "4294967297"}}), -1, -1, ""},
      {"device of module 257: 0x100000101 is no target", lists({{"0x100000101", "3", "1"}}), -1, -1, ""},
  };
  for (const auto& c : cases) {
    // The row's label picks the device: "257" anywhere in it makes the device's module 257 instead
    // of 0x0701. A new row must keep those digits out of its label unless it wants that. For such
    // a device the 0x0101 item is the target, and there is no loader.
    bool device257 = std::string(c.what).find("257") != std::string::npos;
    ItemChoice ch = chooseItems(c.lists, device257 ? 257 : 0x0701, 3, 1);
    // The choice points into the list it was given, so addresses are compared and the list must
    // outlive the choice.
    EXPECT_EQ(ch.loader, c.loader < 0 ? nullptr : &c.lists.items[c.loader]) << c.what;
    EXPECT_EQ(ch.target, c.target < 0 ? nullptr : &c.lists.items[c.target]) << c.what;
    // The loader's network and hardware ids appear as written in the package, not converted: "0x3"
    // and "0x1" give "0x3 0x1".
    EXPECT_EQ(ch.loaderText, c.loaderText) << c.what;
  }
}

// The real pkgstore on a cabinet made by gcab, as the plug-ins load it.
TEST_F(PackageTest, RealPkgstoreOnAGcabPackage) {
  auto gcab = zymtest::findProgram("gcab");
  if (!gcab) GTEST_SKIP() << "gcab is not installed";
  if (!zym::dynlib::findLibrary("pkgstore.so")) GTEST_SKIP() << "pkgstore.so is not built";
  // Here the folder is only the source for gcab; the state loads the cabinet file made from it.
  std::string src = cabinet(
      {{"PackageInfo.xml",
        description(item("HARDWARE_NAME=\"Loader\"", "0x0101", firmwareFile("loader.hex", "GO_TO_RAMLOADER")) +
                        item("HARDWARE_NAME=\"\"", "0x0701", firmwareFile("app.hex") + firmwareFile("cfg\\c.hex")))},
       {"loader.hex", ":00000001FF\n"}, {"app.hex", ":0100000055AA\n:00000001FF\n"}, {"cfg/c.hex", ":00000001FF\n"},
       {"bootstage.dll", "placeholder"}, {"hexparse.dll", "placeholder"}});
  const std::string fwp = dir_ + "/serialboot.fwp";
  // gcab stores member names as given, so it runs inside the source folder.
  const fs::path here = fs::current_path();
  fs::current_path(src);
  int rc = zymtest::runTool(*gcab, {"-c", "-z", fwp, "PackageInfo.xml", "loader.hex", "app.hex", "cfg/c.hex",
                                    "bootstage.dll", "hexparse.dll"});
  // The working folder belongs to the whole process. It is put back before the result is asserted,
  // since a failed ASSERT leaves the test at once and later tests would run in a folder that is
  // about to be deleted.
  fs::current_path(here);
  ASSERT_EQ(rc, 0);

  PackageState state;  // "pkgstore.dll" by bare name, as the plug-ins bind it
  ASSERT_TRUE(state.load(fwp));
  const std::string folder = state.extractionFolder();
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto& items = state.lists().items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].hardwareName, "HW no name 1");
  const auto& files = items[1].versions.at(0).files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].file, folder + "cfg/c.hex");
  EXPECT_TRUE(fs::exists(files[1].file));
  std::ifstream app(files[0].file);
  // The content is compared as well, to show that the member came through compression and
  // extraction unchanged.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(app), {}), ":0100000055AA\n:00000001FF\n");

  // The device's numbers 3 and 1 match the ids "0x0003" and "0x0001" that item() fills in by
  // default, and the loader text keeps their leading zeros.
  ItemChoice ch = chooseItems(state.lists(), 0x0701, 3, 1);
  EXPECT_EQ(ch.loader, &items[0]);
  EXPECT_EQ(ch.target, &items[1]);
  EXPECT_EQ(ch.loaderText, "0x0003 0x0001");

  const std::string appPath = files[0].file;  // the lists go with the release
  state.release();
  EXPECT_FALSE(fs::exists(appPath));
  EXPECT_FALSE(fs::exists(folder));
}
