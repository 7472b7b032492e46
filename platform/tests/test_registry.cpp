// Registry stand-in: the .reg reader and writer, values, names, order, the
// hive files, transactions and concurrent writers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../src/registry_hive.h"
#include "helper_child.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using namespace zym::registry;

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n\n";

// Binary mode keeps line ends as they are. A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file behind the registry's back. The parent folder has to exist, since a
// stream creates none and a failed open goes unreported here.
void writeFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each test gets its own hives in a fresh folder.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the XXXXXX in place, so the template has to be a writable string. An
    // empty TMPDIR counts as unset.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zymreg.XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // Neither etc nor home is created here, so the first write to a hive has to make its own
    // parent folder.
    machine_ = dir_ / "etc" / "machine.reg";
    user_ = dir_ / "home" / "user.reg";
    ::setenv("ZYM_REGISTRY_MACHINE", machine_.c_str(), 1);
    ::setenv("ZYM_REGISTRY_USER", user_.c_str(), 1);
  }
  void TearDown() override {
    // With an error code, a failed removal is ignored instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A key in the user hive, created with full access.
  RegKey userKey(std::string_view path) {
    // Starts as a failure, so an open that never reports a status is caught by the check below.
    Status why = Status::IoError;
    auto k = RegKey::open(Hive::CurrentUser, path, Access::Full, true, &why);
    EXPECT_EQ(why, Status::Ok);
    return *k;
  }

  // The scratch folder and the two hive files inside it; a test may point machine_ elsewhere if it
  // changes the variable too.
  fs::path dir_, machine_, user_;
};

// ---- the text format --------------------------------------------------------

struct TextCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: parses; else part of the error text
};

TEST(RegistryText, ParserTable) {
  const std::string h = "Windows Registry Editor Version 5.00\n\n";
  const std::string k = h + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM]\n";
  // Some limits lie close together. A dword takes one to eight hex digits, so dword:1 passes,
  // while the nine digits of 000000001 fail although the number is small. A section may appear
  // twice and is merged, but a value repeated within a key is refused, even when only its case
  // differs. The first section fixes the root for the whole text.
  const TextCase cases[] = {
      {"empty text is an empty hive", "", nullptr},
      {"whitespace only", " \n\n", nullptr},
      {"header only", "Windows Registry Editor Version 5.00\n", nullptr},
      {"CRLF lines and byte order mark",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"x\"=\"y\"\r\n", nullptr},
      {"comments and blank lines", k + "; note\n\n\"a\"=dword:1\n", nullptr},
      {"every kind", k + "\"s\"=\"t\"\n\"d\"=dword:0000002A\n\"b\"=hex:01,02,ff\n@=\"def\"\n", nullptr},
      {"empty binary", k + "\"b\"=hex:\n", nullptr},
      {"hex continuation", k + "\"b\"=hex:01,02,\\\n  03,04\n", nullptr},
      {"escapes", k + "\"a\\\\b\"=\"q\\\"x\\\\y\\n\"\n", nullptr},
      {"root section", h + "[HKEY_LOCAL_MACHINE]\n\"v\"=dword:0\n", nullptr},
      {"root name in any case", h + "[hkey_current_user\\X]\n", nullptr},
      {"duplicate section merges", k + "\"a\"=dword:1\n[HKEY_LOCAL_MACHINE\\software\\zym]\n\"b\"=dword:2\n", nullptr},

      {"no header", "[HKEY_LOCAL_MACHINE\\A]\n", "line 1"},
      {"old header", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n", "line 1"},
      {"value before any key", h + "\"a\"=dword:1\n", "line 3: value outside"},
      {"unclosed key", h + "[HKEY_LOCAL_MACHINE\\A\n", "line 3"},
      {"unknown root", h + "[HKEY_CLASSES_ROOT\\A]\n", "unknown root"},
      {"two roots", h + "[HKEY_LOCAL_MACHINE\\A]\n[HKEY_CURRENT_USER\\B]\n", "line 4: key outside"},
      {"empty key name", h + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "empty key name"},
      {"trailing separator", h + "[HKEY_LOCAL_MACHINE\\A\\]\n", "empty key name"},
      {"key removal", h + "[-HKEY_LOCAL_MACHINE\\A]\n", "removal"},
      {"value removal", k + "\"a\"=-\n", "removal"},
      {"other value type", k + "\"a\"=hex(2):41,00\n", "unsupported"},
      {"dword too long", k + "\"a\"=dword:000000001\n", "dword"},
      {"dword not hex", k + "\"a\"=dword:0000002g\n", "dword"},
      {"dword empty", k + "\"a\"=dword:\n", "dword"},
      {"bad hex byte", k + "\"a\"=hex:01,2g\n", "hex"},
      {"hex byte too long", k + "\"a\"=hex:012\n", "hex"},
      {"hex trailing comma", k + "\"a\"=hex:01,\n", "comma"},
      {"continuation at end", k + "\"a\"=hex:01,\\", "end of file"},
      {"continuation into nothing", k + "\"a\"=hex:01,\\\n", "line 4"},
      {"unclosed quote", k + "\"a\"=\"abc\n", "quote"},
      {"unknown escape", k + "\"a\"=\"C:\\temp\"\n", "escape"},
      {"text after the string", k + "\"a\"=\"x\" y\n", "after the closing quote"},
      {"missing =", k + "\"a\" \"x\"\n", "'='"},
      {"unquoted name", k + "a=\"x\"\n", "expected"},
      {"empty quoted name", k + "\"\"=\"x\"\n", "empty value name"},
      {"value twice", k + "\"a\"=dword:1\n\"A\"=dword:2\n", "twice"},
      {"unknown data", k + "\"a\"=word:1\n", "unknown value data"},
  };
  for (const auto& c : cases) {
    std::string error;
    // No root is passed in, so sections of either root are accepted, unlike HiveData::parse, which
    // is told which one to expect.
    bool ok = parseHiveText(c.text, &error);
    if (!c.error) {
      EXPECT_TRUE(ok) << c.name << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.name;
      // Only a fragment has to match, so the wording around it may change freely.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
}

TEST(RegistryText, ReadsValuesOfEachKind) {
  const std::string text = std::string(kHeader) +
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM]\n"
                           "\"Text\"=\"a \\\"b\\\" \\\\c\"\n"
                           "\"Num\"=dword:0000002a\n"
                           "\"Bytes\"=hex:01,02,\\\n   ff\n"
                           "@=\"default\"\n";
  // The error text is optional; nullptr leaves it out.
  auto hive = HiveData::parse(text, kMachineRoot, nullptr);
  ASSERT_TRUE(hive);
  // The section is written in capitals and looked up in lower case, as key lookup ignores case.
  const RegKeyData* k = hive->key("software\\zym");
  ASSERT_NE(k, nullptr);
  // Stops before the indexing below if a value is missing. The values stand in the order of the
  // text.
  ASSERT_EQ(k->values.size(), 4u);
  EXPECT_EQ(k->values[0].text, "a \"b\" \\c");
  EXPECT_EQ(k->values[1].dword, 42u);
  // The backslash at the line end joins the next line and its indent is skipped, so ff becomes the
  // third byte.
  EXPECT_EQ(k->values[2].bytes, (std::vector<uint8_t>{1, 2, 0xff}));
  // The @ entry, the key's default value, is kept under an empty name.
  EXPECT_EQ(k->values[3].name, "");
  EXPECT_EQ(k->values[3].text, "default");
  EXPECT_TRUE(hive->keyExists("SOFTWARE")) << "parents of a section exist";
  EXPECT_FALSE(HiveData::parse(text, kUserRoot, nullptr)) << "a machine section in the user hive";
}

TEST(RegistryText, WritesTheFileFormat) {
  HiveData hive;
  // Creating a key also creates its parents, which is why SOFTWARE and SOFTWARE\ZYM get sections
  // of their own below.
  hive.createKey("SOFTWARE\\ZYM\\Empty");
  hive.createKey("SOFTWARE\\ZYM\\Trelvo");
  RegKeyData& k = *hive.key("SOFTWARE\\ZYM\\Trelvo");
  // The fields are name, kind, text, dword and bytes; only the one that fits the kind is filled.
  HiveData::setValue(k, {"Last Dir", ValueKind::String, "C:\\fw \"x\"", 0, {}});
  HiveData::setValue(k, {"", ValueKind::DWord, "", 0x2a, {}});
  HiveData::setValue(k, {"Cfg", ValueKind::Binary, "", 0, {2, 0, 0xab}});
  // Keys without values are written too, or they would vanish on the next read. An empty name
  // becomes @, a dword is padded to eight lower-case digits, so 0x2a gives 0000002a, and quotes
  // and backslashes are escaped.
  const std::string expected = std::string(kHeader) +
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM]\n\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM\\Empty]\n\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM\\Trelvo]\n"
                               "\"Last Dir\"=\"C:\\\\fw \\\"x\\\"\"\n"
                               "@=dword:0000002a\n"
                               "\"Cfg\"=hex:02,00,ab\n\n";
  EXPECT_EQ(hive.write(kMachineRoot), expected);
}

TEST(RegistryText, WrittenTextReadsBackTheSame) {
  HiveData hive;
  hive.createKey("A\\b c\\D-e");
  hive.createKey("A\\B");
  std::vector<uint8_t> many(300);
  // As 7 is odd, i * 7 runs through all 256 byte values before it repeats. At two digits and a
  // comma each, 300 bytes need about 900 characters, so the writer has to wrap them.
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i * 7);
  RegKeyData& k = *hive.key("A\\B");
  HiveData::setValue(k, {"long", ValueKind::Binary, "", 0, many});
  // An empty binary value has to survive as a value, not disappear.
  HiveData::setValue(k, {"none", ValueKind::Binary, "", 0, {}});
  // Name and text both need escaping. The explicit length 6 keeps the zero byte and the c after
  // it, where a plain literal would end at the zero.
  HiveData::setValue(k, {"lines\n\"\\", ValueKind::String, std::string("a\r\nb\0c", 6), 0, {}});
  HiveData::setValue(k, {"max", ValueKind::DWord, "", 0xffffffffu, {}});
  // The empty path is the root key, which is there without being created.
  HiveData::setValue(*hive.key(""), {"rootvalue", ValueKind::String, "r", 0, {}});
  const std::string text = hive.write(kUserRoot);
  for (std::istringstream in(text); in;) {
    std::string line;
    std::getline(in, line);
    // The limit counts the whole line, including the continuation backslash.
    EXPECT_LE(line.size(), 80u) << "long binary values wrap";
  }
  std::string error;
  auto back = HiveData::parse(text, kUserRoot, &error);
  ASSERT_TRUE(back) << error;
  // Compares the complete hives, so a change in names, kinds, data or structure fails.
  EXPECT_EQ(*back, hive);
}

// ---- keys and values through the files ----------------------------------------

TEST_F(Registry, ValuesOfEachKindAndWrongKinds) {
  // The outer backslashes are dropped, so this is the same key as Software\ZYM\Trelvo.
  RegKey k = userKey("\\Software\\ZYM\\Trelvo\\");
  ASSERT_EQ(k.writeString("Text", "C:\\fw\\\"new\"\nline"), Status::Ok);
  ASSERT_EQ(k.writeDWord("Num", 0xdeadbeef), Status::Ok);
  ASSERT_EQ(k.writeBinary("Bytes", {0, 1, 254, 255}), Status::Ok);
  ASSERT_EQ(k.writeBinary("Nothing", {}), Status::Ok);

  EXPECT_EQ(k.readString("Text").value_or(""), "C:\\fw\\\"new\"\nline");
  EXPECT_EQ(k.readDWord("Num").value_or(0), 0xdeadbeefu);
  EXPECT_EQ(k.readBinary("Bytes").value_or(std::vector<uint8_t>{}), (std::vector<uint8_t>{0, 1, 254, 255}));
  // An empty value is still a value: the reader returns an empty vector, not the nullopt of a
  // missing one.
  EXPECT_TRUE(k.readBinary("Nothing").has_value());
  EXPECT_EQ(k.valueKind("Num"), ValueKind::DWord);
  EXPECT_EQ(k.valueKind("Missing"), ValueKind::None);

  struct Case {
    const char* name;
    Status string, dword, binary;
  };
  // WrongKind and NotFound are kept apart, so a caller can tell a value of another type from one
  // that is absent. No reader converts: the dword "Num" cannot be read as text.
  const Case cases[] = {
      {"Text", Status::Ok, Status::WrongKind, Status::WrongKind},
      {"Num", Status::WrongKind, Status::Ok, Status::WrongKind},
      {"Bytes", Status::WrongKind, Status::WrongKind, Status::Ok},
      {"Missing", Status::NotFound, Status::NotFound, Status::NotFound},
  };
  for (const auto& c : cases) {
    // Preset to a status that no row expects, so a reader that leaves its status unset fails.
    Status s = Status::IoError, d = Status::IoError, b = Status::IoError;
    k.readString(c.name, &s);
    k.readDWord(c.name, &d);
    k.readBinary(c.name, &b);
    EXPECT_EQ(s, c.string) << c.name;
    EXPECT_EQ(d, c.dword) << c.name;
    EXPECT_EQ(b, c.binary) << c.name;
  }

  // Writing another kind replaces the value in its place.
  ASSERT_EQ(k.writeString("Num", "now text"), Status::Ok);
  EXPECT_EQ(k.valueKind("Num"), ValueKind::String);
  // "Num" stays second although it was written last.
  EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"Text", "Num", "Bytes", "Nothing"}));
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
  RegKey k = userKey("SOFTWARE\\ZYM");
  ASSERT_EQ(k.writeDWord("PathId", 1), Status::Ok);
  // A second handle to the same key, opened with another spelling; each handle sees what the other
  // wrote.
  auto other = RegKey::open(Hive::CurrentUser, "software\\zym", Access::Full);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->readDWord("PATHID").value_or(0), 1u);
  ASSERT_EQ(other->writeDWord("pathid", 2), Status::Ok);
  EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"PathId"})) << "first spelling kept";
  EXPECT_EQ(k.readDWord("PathId").value_or(0), 2u);

  // Only Trelvo is new here. The parents are given in lower case, yet the file check below expects
  // the capitals they were created with.
  ASSERT_TRUE(RegKey::open(Hive::CurrentUser, "software\\zym\\Trelvo", Access::Full, true));
  EXPECT_TRUE(keyExists(Hive::CurrentUser, "SOFTWARE\\ZYM\\TRELVO"));
  EXPECT_TRUE(k.hasSubkey("trelvo"));
  EXPECT_NE(readFile(user_).find("[HKEY_CURRENT_USER\\SOFTWARE\\ZYM\\Trelvo]"), std::string::npos);
}

TEST_F(Registry, ValuesKeepWriteOrderSubkeysSortWithoutCase) {
  RegKey k = userKey("Order");
  // The order is now zeta, Alpha, mid. Rewriting ALPHA moves nothing, and deleting zeta and
  // writing it again puts it behind mid.
  for (const char* n : {"zeta", "Alpha", "mid"}) ASSERT_EQ(k.writeDWord(n, 1), Status::Ok);
  ASSERT_EQ(k.writeDWord("ALPHA", 2), Status::Ok);  // rewriting keeps the place
  ASSERT_EQ(k.deleteValue("zeta"), Status::Ok);
  ASSERT_EQ(k.writeDWord("zeta", 3), Status::Ok);  // deleted and written again: last
  EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"Alpha", "mid", "zeta"}));

  // Created out of order on purpose. Names sort as text and not as numbers, so 10001 comes before
  // 2, and DELTA falls between beta and gamma because case is ignored.
  for (const char* n : {"gamma", "beta", "DELTA", "Alpha", "10001", "2"})
    ASSERT_TRUE(RegKey::open(Hive::CurrentUser, std::string("Order\\") + n, Access::Full, true));
  // A grandchild, which must not show up: subkeyNames lists direct children only.
  ASSERT_TRUE(RegKey::open(Hive::CurrentUser, "Order\\beta\\deeper", Access::Full, true));
  EXPECT_EQ(k.subkeyNames(), (std::vector<std::string>{"10001", "2", "Alpha", "beta", "DELTA", "gamma"}));
}

TEST_F(Registry, DeleteKeysAndValues) {
  RegKey k = userKey("Paths\\Serial\\10001");
  ASSERT_TRUE(RegKey::open(Hive::CurrentUser, "Paths\\Serial\\10001\\Sub", Access::Full, true));
  // Shares its first letters with Serial but is a sibling. The deletion has to match whole path
  // parts, not a plain string prefix.
  ASSERT_TRUE(RegKey::open(Hive::CurrentUser, "Paths\\Serial-x", Access::Full, true));
  ASSERT_EQ(k.writeString("User Name", "bench"), Status::Ok);

  EXPECT_EQ(k.deleteValue("user name"), Status::Ok);
  // The second attempt finds nothing and says so, rather than counting as a success.
  EXPECT_EQ(k.deleteValue("user name"), Status::NotFound);
  EXPECT_FALSE(k.valueExists("User Name"));

  // Deletes the key with everything below it, and finds it in any case.
  EXPECT_EQ(deleteKey(Hive::CurrentUser, "paths\\serial"), Status::Ok);
  EXPECT_FALSE(keyExists(Hive::CurrentUser, "Paths\\Serial\\10001\\Sub"));
  EXPECT_FALSE(keyExists(Hive::CurrentUser, "Paths\\Serial"));
  EXPECT_TRUE(keyExists(Hive::CurrentUser, "Paths\\Serial-x")) << "a sibling with the same prefix stays";
  EXPECT_EQ(deleteKey(Hive::CurrentUser, "Paths\\Serial"), Status::NotFound);
  // A lone backslash normalizes to the empty path, which is the root.
  EXPECT_EQ(deleteKey(Hive::CurrentUser, "\\"), Status::AccessDenied) << "the root cannot go";
  // k still refers to the deleted path. The write must not bring the key back.
  EXPECT_EQ(k.writeDWord("x", 1), Status::NotFound) << "a handle of a deleted key";
}

TEST_F(Registry, MissingHiveIsEmptyAndCreatingMakesIt) {
  Status why = Status::Ok;
  // A hive file that does not exist counts as an empty hive, so the answer is NotFound and not an
  // I/O error.
  EXPECT_FALSE(RegKey::open(Hive::LocalMachine, "SOFTWARE\\ZYM", Access::Read, false, &why));
  EXPECT_EQ(why, Status::NotFound);
  EXPECT_FALSE(RegKey::open(Hive::LocalMachine, "SOFTWARE\\ZYM", Access::Read, true, &why));
  EXPECT_EQ(why, Status::AccessDenied) << "creating needs full access";
  // Neither failed open may leave a file behind.
  EXPECT_FALSE(fs::exists(machine_));

  auto k = RegKey::open(Hive::LocalMachine, "SOFTWARE\\ZYM\\Transport Providers", Access::Full, true, &why);
  ASSERT_TRUE(k);
  EXPECT_EQ(why, Status::Ok);
  // One create call makes the folder, the file, the header and a section for each parent.
  EXPECT_EQ(readFile(machine_), std::string(kHeader) +
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM]\n\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZYM\\Transport Providers]\n\n");
  EXPECT_FALSE(fs::exists(user_)) << "the other hive is untouched";

  auto ro = RegKey::open(Hive::LocalMachine, "software\\zym", Access::Read);
  ASSERT_TRUE(ro);
  // The access chosen at open time decides, even though the file itself is writable.
  EXPECT_EQ(ro->writeDWord("x", 1), Status::AccessDenied) << "write through a read-only key";
}

TEST_F(Registry, ReadsSeeChangesMadeByOthers) {
  RegKey k = userKey("Shared");
  ASSERT_EQ(k.writeDWord("n", 1), Status::Ok);
  // Changes the file without going through k. The next read has to return 7, so a handle may not
  // answer from values it read earlier.
  writeFile(user_, std::string(kHeader) + "[HKEY_CURRENT_USER\\Shared]\n\"n\"=dword:00000007\n");
  EXPECT_EQ(k.readDWord("n").value_or(0), 7u);
}

TEST_F(Registry, MalformedHiveIsReportedAndNeverOverwritten) {
  // No registry call has written this hive yet, so its folder has to be made by hand.
  fs::create_directories(user_.parent_path());
  // The section is fine but zz is not a hex number; one bad value makes the whole hive unusable.
  const std::string bad = std::string(kHeader) + "[HKEY_CURRENT_USER\\A]\n\"n\"=dword:zz\n";
  writeFile(user_, bad);

  Status why = Status::Ok;
  EXPECT_FALSE(RegKey::open(Hive::CurrentUser, "A", Access::Read, false, &why));
  EXPECT_EQ(why, Status::BadHive);
  // Creating is refused as well, since saving a new key would replace the file and lose what it
  // held.
  EXPECT_FALSE(RegKey::open(Hive::CurrentUser, "B", Access::Full, true, &why));
  EXPECT_EQ(why, Status::BadHive);
  EXPECT_EQ(deleteKey(Hive::CurrentUser, "A"), Status::BadHive);
  // A transaction on a bad hive can still be constructed. It carries the status, and later calls
  // return it unchanged, so callers may check it once at the end.
  Transaction t(Hive::CurrentUser);
  EXPECT_EQ(t.status(), Status::BadHive);
  EXPECT_EQ(t.createKey("B"), Status::BadHive);
  EXPECT_EQ(t.commit(), Status::BadHive);
  // keyExists has no status to give, so false can also mean that the hive could not be read.
  EXPECT_FALSE(keyExists(Hive::CurrentUser, "A"));
  EXPECT_EQ(readFile(user_), bad);
  EXPECT_STRNE(statusText(Status::BadHive), statusText(Status::IoError));
}

TEST_F(Registry, FullAccessNeedsAWritableHive) {
  // As root the refusal can only be seen with the rights of another user,
  // who must reach the hive: it lives in a folder made for that child.
  // Otherwise the hive and its folder are made read-only for the test.
  std::string why;
  const fs::path base = zym::testing::makeChildFolder("zymreg-child", &why);
  // An empty path means that no suitable folder could be made; why then holds the reason for the
  // skip.
  if (base.empty()) GTEST_SKIP() << why;
  // Runs on early returns too, such as a failed ASSERT. The owner's rights come back first,
  // because entries cannot be removed from a folder without write permission.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
      fs::permissions(dir / "etc", fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(dir, ec);
    }
  } cleanup{base};
  // Kept in step with the variable set below, so the parent's file checks and the child look at
  // the same hive.
  machine_ = base / "etc" / "machine.reg";
  ::setenv("ZYM_REGISTRY_MACHINE", machine_.c_str(), 1);
  ASSERT_TRUE(RegKey::open(Hive::LocalMachine, "SOFTWARE\\ZYM", Access::Full, true));
  // Permission bits do not stop root, so the mode alone would prove nothing in that case.
  const bool root = ::geteuid() == 0;
  const fs::path folder = machine_.parent_path();
  // With 0755 other users can enter and read but not create files; with 0555 the owner cannot
  // either.
  ASSERT_EQ(::chmod(folder.c_str(), root ? 0755 : 0555), 0);
  if (!root) {
    ASSERT_EQ(::chmod(machine_.c_str(), 0444), 0);
  }
  const std::string before = readFile(machine_);
  // Assertions in a forked child do not reach the parent's results, so the child returns a
  // different number for each failed check and 0 when all pass.
  int rc = zym::testing::runInChild(
      [] {
        if (!RegKey::open(Hive::LocalMachine, "SOFTWARE\\ZYM", Access::Read)) return 1;
        Status why = Status::Ok;
        // The key exists and was readable a line earlier. Full access has to be refused at open,
        // not at the first write.
        if (RegKey::open(Hive::LocalMachine, "SOFTWARE\\ZYM", Access::Full, false, &why) ||
            why != Status::AccessDenied)
          return 2;
        if (RegKey::open(Hive::LocalMachine, "SOFTWARE\\New", Access::Full, true, &why) ||
            why != Status::AccessDenied)
          return 3;
        if (deleteKey(Hive::LocalMachine, "SOFTWARE\\ZYM") != Status::AccessDenied) return 4;
        // A transaction needs write access from the start, so the refusal already shows in its
        // status.
        if (Transaction(Hive::LocalMachine).status() != Status::AccessDenied) return 5;
        return 0;
      },
      true);
  ::chmod(folder.c_str(), 0755);
  ::chmod(machine_.c_str(), 0644);
  EXPECT_EQ(rc, 0);
  // The refused attempts must leave the file byte for byte as it was.
  EXPECT_EQ(readFile(machine_), before);
}

// ---- transactions --------------------------------------------------------------

TEST_F(Registry, TransactionWritesOnceOnCommit) {
  RegKey root = userKey("Transport Providers");
  ASSERT_EQ(root.writeDWord("Last Path ID", 10000), Status::Ok);
  {
    // The read, the new number and the new key all belong to one transaction, so no other writer
    // can take the same number in between.
    Transaction t(Hive::CurrentUser);
    ASSERT_EQ(t.status(), Status::Ok);
    // Reads 10000 and adds one, giving 10001, the number in the key name below.
    uint32_t id = t.readDWord("Transport Providers", "last path id").value_or(0) + 1;
    ASSERT_EQ(t.writeDWord("Transport Providers", "Last Path ID", id), Status::Ok);
    const std::string key = "Transport Providers\\Paths\\Serial\\" + std::to_string(id);
    // Values are written only into keys that exist; a transaction does not create them on the way.
    ASSERT_EQ(t.writeString(key, "User Name", "x"), Status::NotFound) << "the key must exist first";
    ASSERT_EQ(t.createKey(key), Status::Ok);
    ASSERT_EQ(t.writeString(key, "User Name", "bench"), Status::Ok);
    ASSERT_EQ(t.writeBinary(key, "Configuration", {2, 0}), Status::Ok);
    EXPECT_EQ(t.readString(key, "User Name").value_or(""), "bench") << "own changes are visible";
    EXPECT_EQ(t.subkeyNames("Transport Providers\\Paths\\Serial"), (std::vector<std::string>{"10001"}));
    // Nothing reaches the file before the commit; a write of this thread
    // beside the open transaction fails at once instead of waiting for itself.
    EXPECT_EQ(root.readDWord("Last Path ID").value_or(0), 10000u);
    EXPECT_EQ(root.writeDWord("Other", 1), Status::IoError);
    ASSERT_EQ(t.commit(), Status::Ok);
    // t is still in scope, but a commit ends it: further writes fail instead of starting a new
    // round.
    EXPECT_EQ(t.writeDWord("Transport Providers", "x", 1), Status::IoError) << "finished";
  }
  EXPECT_EQ(root.readDWord("Last Path ID").value_or(0), 10001u);
  auto path = RegKey::open(Hive::CurrentUser, "Transport Providers\\Paths\\Serial\\10001", Access::Read);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->valueNames(), (std::vector<std::string>{"User Name", "Configuration"}));
  EXPECT_EQ(root.writeDWord("Other", 1), Status::Ok) << "the lock is released";

  {
    // Leaves its scope without a commit, so the destructor has to discard the deletion.
    Transaction dropped(Hive::CurrentUser);
    ASSERT_EQ(dropped.deleteKey("Transport Providers"), Status::Ok);
    // Inside the transaction the deletion already covers the whole subtree.
    EXPECT_FALSE(dropped.keyExists("Transport Providers\\Paths"));
  }
  EXPECT_TRUE(keyExists(Hive::CurrentUser, "Transport Providers\\Paths\\Serial\\10001"))
      << "an uncommitted transaction changes nothing";
}

TEST_F(Registry, TwoProcessesLoseNoUpdate) {
  constexpr int kRounds = 150;
  // The counter has to exist before the children start, as a worker treats a missing value as a
  // failure.
  ASSERT_EQ(userKey("Counter").writeDWord("n", 0), Status::Ok);
  // Builds the job for one child. who is captured by value because the returned lambda outlives
  // this call.
  auto worker = [](int who) {
    return [who] {
      for (int i = 0; i < kRounds; ++i) {
        // The lock is taken before the counter is read. If the read came first, both processes
        // could see 5 and both write 6, and one update would be lost.
        Transaction t(Hive::CurrentUser);
        if (t.status() != Status::Ok) return 1;
        auto n = t.readDWord("Counter", "n");
        // Each step has to succeed; a failed commit ends the worker rather than being counted as a
        // round.
        if (!n || t.writeDWord("Counter", "n", *n + 1) != Status::Ok || t.commit() != Status::Ok) return 2;
        // Plain single writes take the same lock.
        const std::string key = "Workers\\" + std::to_string(who) + "\\" + std::to_string(i);
        // t is still in scope here. This write works only because the commit has released the
        // lock; beside an open transaction of the same thread it would fail.
        if (!RegKey::open(Hive::CurrentUser, key, Access::Full, true)) return 3;
      }
      return 0;
    };
  };
  // Two forked writers at the same time.
  pid_t a = zym::testing::startChild(worker(0), false);
  // Started before the first child is waited for, so that the two really overlap.
  pid_t b = zym::testing::startChild(worker(1), false);
  int rc[2] = {zym::testing::waitChild(a, std::chrono::seconds(120)),
               zym::testing::waitChild(b, std::chrono::seconds(120))};
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], 0);
  auto counter = RegKey::open(Hive::CurrentUser, "Counter", Access::Read);
  ASSERT_TRUE(counter);
  // Two workers with 150 rounds each give 300; a smaller number means that one overwrote the
  // other.
  EXPECT_EQ(counter->readDWord("n").value_or(0), 2u * kRounds);
  for (const char* w : {"Workers\\0", "Workers\\1"}) {
    auto k = RegKey::open(Hive::CurrentUser, w, Access::Read);
    ASSERT_TRUE(k);
    // Each round left one subkey, so 150 direct children show that no plain write was lost either.
    EXPECT_EQ(k->subkeyNames().size(), static_cast<size_t>(kRounds)) << w;
  }
}

TEST(RegistryPaths, NormalizedKeyPathsAndHiveFiles) {
  // Outer backslashes go and doubled ones become one. A forward slash is an ordinary character in
  // a name, so a/b is a single key.
  const std::pair<const char*, const char*> cases[] = {
      {"\\SOFTWARE\\ZYM\\", "SOFTWARE\\ZYM"},
      {"SOFTWARE\\\\ZYM", "SOFTWARE\\ZYM"},
      {"a/b", "a/b"},
      {"\\", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizeKeyPath(in), out) << in;

  ::setenv("ZYM_REGISTRY_MACHINE", "/x/m.reg", 1);
  ::unsetenv("ZYM_REGISTRY_USER");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  // The variable is taken as the full file path, with nothing appended.
  EXPECT_EQ(hivePath(Hive::LocalMachine), "/x/m.reg");
  // With no user variable set, the hive lies in a zym folder below XDG_CONFIG_HOME.
  EXPECT_EQ(hivePath(Hive::CurrentUser), "/cfg/zym/user.reg");
  ::unsetenv("ZYM_REGISTRY_MACHINE");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/eng", 1);
  // With its variable gone, the machine hive falls back to the system folder.
  EXPECT_EQ(hivePath(Hive::LocalMachine), "/etc/zym/machine.reg");
  // Without XDG_CONFIG_HOME, the user hive moves to .config below HOME.
  EXPECT_EQ(hivePath(Hive::CurrentUser), "/home/eng/.config/zym/user.reg");
}

}  // namespace
