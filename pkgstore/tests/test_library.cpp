// Plays the firmware manager: loads the real pkgstore library, imports
// packages made by gcab, searches, frees, and unpacks packages as the plug-ins
// do.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <optional>
#include <string>
#include <vector>

#include "cab_fixtures.h"
#include "pkgstore_table.h"
#include "zero_cabinet.h"
#include "platform/dynlib.h"
#include "platform/version.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "support/extraction_folder.h"
#include "zym/pkgstore.h"

namespace {

using PkgStore = pkgtest::PkgStoreTable;

// Two versions under one item, an escaped ampersand and a backslash in a file name: the searches
// below expect the ampersand decoded and the backslash unchanged. Changing any text here changes
// the golden database too.
const char kDescriptionA[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<FIRMWARE_PACKAGE>
  <PackageItem HARDWARE_NAME="S module" MODULE_ID="0x0101" NETWORK_ID="0x0002" HARDWARE_FUNC_ID="0x0001">
    <PackageInformation NAME="Base firmware" VERSION="1.0.0" RELEASE_DATE="2023-01-15" RELEASE_NOTE="first &amp; only">
      <FirmwareFile FILE="boot.hex" MODULE_DLL="bootstage.dll" MODULE_OPTIONS="RL_BOOT" FILE_DLL="hexparse.dll" FILE_OPTIONS=""/>
      <FirmwareFile FILE="fw\app.hex" MODULE_DLL="ramstage.dll" MODULE_OPTIONS="" FILE_DLL="hexparse.dll" FILE_OPTIONS="x"/>
    </PackageInformation>
    <PackageInformation NAME="Base firmware" VERSION="1.1.0" RELEASE_DATE="2024-03-01" RELEASE_NOTE="fixes">
      <FirmwareFile FILE="fw\app.hex" MODULE_DLL="ramstage.dll" MODULE_OPTIONS="" FILE_DLL="hexparse.dll" FILE_OPTIONS=""/>
    </PackageInformation>
  </PackageItem>
  <MODULE_ID_DESCRIPTION>
    <ModuleIdItem MODULE_ID="0x0101" MODULE_NAME="Velmor-S 101"/>
  </MODULE_ID_DESCRIPTION>
  <NETWORK_ID_DESCRIPTION>
    <NetworkIdItem NETWORK_ID="0x0002" NETWORK_NAME="Fieldbus two"/>
  </NETWORK_ID_DESCRIPTION>
</FIRMWARE_PACKAGE>
)";

// The same module id in decimal digits, and a release date with slashes that
// ties with version 1.1.0 of package A.
const char kDescriptionB[] = R"(<FIRMWARE_PACKAGE>
  <PackageItem MODULE_ID="257" NETWORK_ID="0x0002" HARDWARE_FUNC_ID="0x0001">
    <PackageInformation NAME="Decimal firmware" VERSION="2.0.0" RELEASE_DATE="2024/03/01">
      <FirmwareFile FILE="b.hex" MODULE_DLL="bootstage.dll" MODULE_OPTIONS="" FILE_DLL="hexparse.dll" FILE_OPTIONS=""/>
    </PackageInformation>
  </PackageItem>
</FIRMWARE_PACKAGE>
)";

// Another module; renames module 0x0101.
const char kDescriptionC[] = R"(<FIRMWARE_PACKAGE>
  <PackageItem MODULE_ID="0x0201" NETWORK_ID="0x0003" HARDWARE_FUNC_ID="0x0002">
    <PackageInformation NAME="Other" VERSION="0.9.0" RELEASE_DATE="2022-12-01"/>
  </PackageItem>
  <MODULE_ID_DESCRIPTION>
    <ModuleIdItem MODULE_ID="0x0101" MODULE_NAME="Velmor-S one-oh-one"/>
    <ModuleIdItem MODULE_ID="0x0201" MODULE_NAME="Velmor-S 201"/>
  </MODULE_ID_DESCRIPTION>
</FIRMWARE_PACKAGE>
)";

// The 100000 bytes of fw/app.hex need four cabinet data blocks, as one holds at most 32768
// unpacked bytes. The sub-folder fw matters as well: several tests expect it to stay behind after
// the files are deleted.
pkgtest::Members packageMembers(const char* description) {
  return {{"PackageInfo.xml", description},
          {"boot.hex", ":00000001FF\n"},
          {"fw/app.hex", pkgtest::pseudoRandomBytes(100000, 11)},
          {"hexparse.so", "handler"}};
}

// Holds copies of the texts, so a view stays valid after the library's list has been freed.
struct EntryView {
  std::string package, version, date, moduleId, moduleName, networkName;
  bool operator==(const EntryView&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it to print entries
// when a comparison fails.
std::ostream& operator<<(std::ostream& o, const EntryView& e) {
  return o << e.package << " " << e.version << " " << e.date << " " << e.moduleId << " [" << e.moduleName << "] ["
           << e.networkName << "]";
}

// The list is a ring whose head carries no entry: the walk starts at head->next and ends on
// reaching the head again, so an empty list gives an empty vector. The head must not be null, nor
// may the texts copied here; a name the database lacks has to arrive as an empty text. The last
// step checks the head's own back link, since e->next is then the head.
std::vector<EntryView> viewOf(const FeasibleFwEntry* head) {
  std::vector<EntryView> out;
  for (const FeasibleFwEntry* e = head->next; e != head; e = e->next) {
    EXPECT_EQ(e->next->prev, e);
    out.push_back({e->PACKAGE, e->PACKAGE_VERSION, e->PACKAGE_RELEASE_DATE, e->MODULE_ID, e->MODULE_NAME,
                   e->NETWORK_NAME});
  }
  return out;
}

// Walks the same kind of ring as viewOf, with the same need for a head that is not null.
std::vector<std::string> pathsOf(const ExtractedFileEntry* head) {
  std::vector<std::string> out;
  for (const ExtractedFileEntry* e = head->next; e != head; e = e->next) out.push_back(e->path);
  return out;
}

// Without ZYM_TEST_DATA the path is taken from the current folder, so the test must then be
// started at the root of the source tree.
std::string goldenPath(const char* name) {
  const char* root = std::getenv("ZYM_TEST_DATA");
  return std::string(root ? root : ".") + "/pkgstore/tests/golden/" + name;
}

// Loads the library anew for each test and unloads it afterwards, because the library remembers
// the folder it unpacks into. The tests that expect no folder to have been set depend on this when
// several run in one process. Packages A and C are made with MSZIP compression and B without, so
// imports meet both kinds.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping ends SetUp here and the test body does not run, but TearDown still does. That is
    // why TearDown asks whether p_ holds a library.
    if (!zymtest::findProgram("gcab")) GTEST_SKIP() << "gcab is not installed";
    std::string error;
    auto p = PkgStore::load(&error);
    ASSERT_TRUE(p) << error;
    p_.emplace(std::move(*p));
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(pkgtest::gcabCabinet(dir_ / "a/", packageMembers(kDescriptionA), dir_ / "pkgA.fwp", true));
    ASSERT_TRUE(pkgtest::gcabCabinet(dir_ / "b/", packageMembers(kDescriptionB), dir_ / "pkgB.fwp", false));
    ASSERT_TRUE(pkgtest::gcabCabinet(dir_ / "c/", {{"PackageInfo.xml", kDescriptionC}}, dir_ / "pkgC.fwp", true));
    mkdir((dir_ / "temp").c_str(), 0700);
  }
  void TearDown() override {
    // Only files in the library's own scratch folders may stay: no members.
    if (p_) p_->lib.unload();
  }
  // SetTempDir takes no handle: the folder belongs to the library as a whole. Each call of this
  // helper therefore also sends later imports back to temp, whatever folder an earlier extraction
  // had chosen.
  PackageDbHandle openDb(const std::string& name) {
    PackageDbHandle h = p_->open((dir_ / name).c_str());
    p_->setTempDir((dir_ / "temp").c_str());
    return h;
  }

  // Declared before p_ and so destroyed after it: the scratch folder outlives the library that
  // works in it.
  pkgtest::ScratchDir dir_;
  std::optional<PkgStore> p_;
};

}  // namespace

TEST_F(Library, ImportsSearchesAndWritesTheGoldenDatabase) {
  PackageDbHandle db = openDb("db.xml");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(pkgtest::readBytes(dir_ / "db.xml"), "<?xml version=\"1.0\"?>\n<FIRMWARE />\n");

  EXPECT_EQ(p_->import(db, (dir_ / "pkgA.fwp").c_str()), 1);
  EXPECT_EQ(p_->import(db, (dir_ / "pkgA.fwp").c_str()), 1);  // twice: one VersionItem per version
  EXPECT_EQ(p_->import(db, (dir_ / "pkgB.fwp").c_str()), 1);
  EXPECT_EQ(p_->import(db, (dir_ / "pkgC.fwp").c_str()), 1);
  // Every unpacked file is gone again.
  for (const auto& entry : pkgtest::listTree(dir_ / "temp")) EXPECT_TRUE(zym::fs::isDirectory(dir_ / "temp/" + entry)) << entry;

  // ZYM_UPDATE_GOLDEN=1 writes the golden file from this run (to be read
  // through before it is committed).
  if (std::getenv("ZYM_UPDATE_GOLDEN") != nullptr)
    pkgtest::writeBytes(goldenPath("database.xml"), pkgtest::readBytes(dir_ / "db.xml"));
  const std::string golden = pkgtest::readBytes(goldenPath("database.xml"));
  // An empty text here means that the golden file was not found or is blank, and the test stops
  // before comparing against nothing.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(pkgtest::readBytes(dir_ / "db.xml"), golden);

  // Module 0x101 also finds package B, whose id is written "257". Names, however, are looked up by
  // the id text: "257" does not match the "0x0101" that has a name, so B's module name stays
  // empty, while its network "0x0002" is found. B and version 1.1.0 of A share a release date, and
  // B comes first because it was imported later.
  struct Search {
    int16_t module, network, hwFunc;
    std::vector<EntryView> expected;
  } searches[] = {
      {-1, -1, -1,
       {{"pkgB.fwp", "2.0.0", "2024/03/01", "257", "", "Fieldbus two"},
        {"pkgA.fwp", "1.1.0", "2024-03-01", "0x0101", "Velmor-S one-oh-one", "Fieldbus two"},
        {"pkgA.fwp", "1.0.0", "2023-01-15", "0x0101", "Velmor-S one-oh-one", "Fieldbus two"},
        {"pkgC.fwp", "0.9.0", "2022-12-01", "0x0201", "Velmor-S 201", ""}}},
      {0x101, 2, 1,
       {{"pkgB.fwp", "2.0.0", "2024/03/01", "257", "", "Fieldbus two"},
        {"pkgA.fwp", "1.1.0", "2024-03-01", "0x0101", "Velmor-S one-oh-one", "Fieldbus two"},
        {"pkgA.fwp", "1.0.0", "2023-01-15", "0x0101", "Velmor-S one-oh-one", "Fieldbus two"}}},
      {0x101, -1, 2, {}},
      {0x201, -1, -1, {{"pkgC.fwp", "0.9.0", "2022-12-01", "0x0201", "Velmor-S 201", ""}}},
      {-1, 3, -1, {{"pkgC.fwp", "0.9.0", "2022-12-01", "0x0201", "Velmor-S 201", ""}}},
      {0x7777, -1, -1, {}},
  };
  for (const auto& s : searches) {
    FeasibleFwEntry* list = p_->fetch(db, s.module, s.network, s.hwFunc);
    // A search that finds nothing still returns a head, as the one for 0x7777 shows; null is kept
    // for calls that could not be carried out.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->PACKAGE, nullptr);
    EXPECT_EQ(list->files, nullptr);
    EXPECT_EQ(viewOf(list), s.expected) << s.module << " " << s.network << " " << s.hwFunc;
    // Freeing takes the address of the pointer and sets it to null, so the caller is not left with
    // a dangling list.
    p_->freeFw(&list);
    EXPECT_EQ(list, nullptr);
  }

  // The files of a version, in download order, with their texts as stored.
  FeasibleFwEntry* list = p_->fetch(db, 0x101, -1, -1);
  ASSERT_NE(list, nullptr);
  // The order for this module is 2.0.0 of B, then 1.1.0 and 1.0.0 of A, which makes 1.0.0 the
  // third entry.
  const FeasibleFwEntry* v100 = list->next->next->next;
  ASSERT_STREQ(v100->PACKAGE_VERSION, "1.0.0");
  EXPECT_STREQ(v100->PACKAGE_NAME, "Base firmware");
  EXPECT_STREQ(v100->PACKAGE_RELEASE_NOTE, "first & only");
  EXPECT_STREQ(v100->NETWORK_ID, "0x0002");
  EXPECT_STREQ(v100->HARDWARE_FUNC_ID, "0x0001");
  ASSERT_NE(v100->files, nullptr);
  // Each version has a ring of files of its own, built like the outer one: an empty head first,
  // then the files in the order of the description.
  const FeasibleFileEntry* f1 = v100->files->next;
  ASSERT_NE(f1, v100->files);
  EXPECT_STREQ(f1->FILE_NAME, "boot.hex");
  EXPECT_STREQ(f1->MODULE_DLL, "bootstage.dll");
  EXPECT_STREQ(f1->MODULE_OPTIONS, "RL_BOOT");
  EXPECT_STREQ(f1->FILE_DLL, "hexparse.dll");
  const FeasibleFileEntry* f2 = f1->next;
  // The backslash is handed out as the description wrote it, although the unpacked file lies at
  // fw/app.hex. A caller that joins the two must convert the separator.
  EXPECT_STREQ(f2->FILE_NAME, "fw\\app.hex");
  EXPECT_STREQ(f2->FILE_OPTIONS, "x");
  EXPECT_EQ(f2->next, v100->files);
  EXPECT_EQ(v100->files->prev, f2);
  const FeasibleFwEntry* pkgB = list->next;
  // One file makes the shortest ring that is not empty: two steps from the head lead back to it.
  EXPECT_EQ(pkgB->files->next->next, pkgB->files);
  p_->freeFw(&list);

  p_->close(db);
  // The file was complete before the close, after the last import, and closing must not alter it.
  EXPECT_EQ(pkgtest::readBytes(dir_ / "db.xml"), golden);
  // Opened again, the database answers the same.
  db = openDb("db.xml");
  ASSERT_NE(db, nullptr);
  list = p_->fetch(db, -1, -1, -1);
  EXPECT_EQ(viewOf(list).size(), 4u);
  p_->freeFw(&list);
  p_->close(db);
}

TEST_F(Library, ExtractsLikeCabextractAndFreesWithTheFiles) {
  if (!zymtest::findProgram("cabextract")) GTEST_SKIP() << "cabextract is not installed";
  ASSERT_TRUE(pkgtest::cabextractInto(dir_ / "pkgA.fwp", dir_ / "reference"));
  auto folder = zym::ExtractionFolder::create();
  ASSERT_TRUE(folder);
  // Given without a trailing separator, the folder gets one.
  std::string destination = folder->path();
  // The path of the folder ends in a separator, which is dropped here to try the form without it.
  destination.pop_back();
  ExtractedFileEntry* list = p_->extract((dir_ / "pkgA.fwp").c_str(), destination.c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->path, nullptr);
  const std::vector<std::string> expected{folder->path() + "PackageInfo.xml", folder->path() + "boot.hex",
                                          folder->path() + "fw/app.hex", folder->path() + "hexparse.so"};
  ASSERT_EQ(pathsOf(list), expected);
  // This has to come before the next extraction, which puts package C's PackageInfo.xml over the
  // one of package A in the same folder.
  for (const auto& m : packageMembers(kDescriptionA))
    EXPECT_EQ(pkgtest::readBytes(folder->path() + m.first), pkgtest::readBytes(dir_ / "reference/" + m.first));

  // Freeing without deletion keeps the files; with deletion they go (the
  // sub-folder stays).
  ExtractedFileEntry* again = p_->extract((dir_ / "pkgC.fwp").c_str(), folder->path().c_str());
  ASSERT_NE(again, nullptr);
  // Both lists now name the same PackageInfo.xml. Deleting through this one would take the file
  // from under the first list, so the deletion is left to that one.
  p_->freeExtracted(&again, 0);
  EXPECT_EQ(again, nullptr);
  EXPECT_TRUE(pkgtest::pathExists(folder->path() + "PackageInfo.xml"));
  p_->freeExtracted(&list, 1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(pkgtest::listTree(folder->path()), std::vector<std::string>{"fw"});
  p_->freeExtracted(&list, 1);  // a null list does nothing
  p_->freeExtracted(nullptr, 1);
}

TEST_F(Library, HostileCabinetsLeaveNothingAndImportNothing) {
  const std::string outside = dir_ / "outside/";
  mkdir(outside.c_str(), 0700);
  // The first two cabinets start with a good description, so a database left unchanged shows that
  // a bad name anywhere stops the whole import. The truncated one holds no description, and its
  // single member lacks more than 30000 of its 70000 bytes. The last has the right signature,
  // MSCF, with nonsense after it.
  struct Case {
    const char* name;
    std::string cabinet;
  } cases[] = {
      {"dot-dot", pkgtest::storedCabinet({{"PackageInfo.xml", kDescriptionB}, {"..\\..\\outside\\evil", "x"}})},
      {"absolute", pkgtest::storedCabinet({{"PackageInfo.xml", kDescriptionB}, {(outside + "evil").c_str(), "x"}})},
      {"truncated", pkgtest::storedCabinet({{"fw.bin", pkgtest::pseudoRandomBytes(70000, 5)}}).substr(0, 40000)},
      {"not a cabinet", "MSCF but nothing more"},
  };
  PackageDbHandle db = openDb("db.xml");
  ASSERT_NE(db, nullptr);
  // Taken after opening, since opening is what creates the file.
  const std::string before = pkgtest::readBytes(dir_ / "db.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pkgtest::writeBytes(dir_ / "hostile.fwp", c.cabinet));
    auto folder = zym::ExtractionFolder::create();
    ASSERT_TRUE(folder);
    ExtractedFileEntry* list = p_->extract((dir_ / "hostile.fwp").c_str(), folder->path().c_str());
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(pkgtest::listTree(folder->path()).empty());
    EXPECT_EQ(p_->import(db, (dir_ / "hostile.fwp").c_str()), 0);
    EXPECT_TRUE(pkgtest::listTree(dir_ / "temp").empty());
    EXPECT_TRUE(pkgtest::listTree(outside).empty());
    // Comparing the bytes also rules out a rewrite of the file with other content, which a search
    // might not reveal.
    EXPECT_EQ(pkgtest::readBytes(dir_ / "db.xml"), before);
  }
  p_->close(db);
}

// A package of a few MB whose one member no description names holds
// 2,000,000,000 zeros: unpacked as the plug-ins do (a fresh folder below
// $TMPDIR) or imported, it writes nothing and is refused; the same package
// without that member unpacks and imports as any other.
TEST_F(Library, APackageOfCompressedZerosIsRefusedBeforeItIsWritten) {
  const std::vector<pkgtest::ZeroMember> named{
      {"PackageInfo.xml", kDescriptionB, 0}, {"b.hex", ":00000001FF\n", 0}, {"hexparse.so", "handler", 0}};
  // The sum serves below as the measure for one honest unpacking of the package.
  std::uint64_t namedBytes = 0;
  for (const auto& m : named) namedBytes += m.size();
  struct Case {
    const char* name;
    std::uint64_t zeros;
    bool refused;
  } cases[] = {{"named members only", 0, false}, {"2,000,000,000 zeros beside them", 2'000'000'000, true}};
  const std::string tmp = dir_ / "tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  // $TMPDIR names the scratch folder for this test only, whichever way it ends.
  struct TmpdirScope {
    // An empty optional records that the variable was not set, which is different from set to an
    // empty text: the first is restored with unsetenv. The value is copied because the pointer
    // from getenv need not survive the setenv that follows. As a destructor does the restoring, it
    // also happens when an ASSERT leaves the test early.
    std::optional<std::string> saved;
    explicit TmpdirScope(const std::string& folder) {
      if (const char* old = std::getenv("TMPDIR")) saved = old;
      setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TmpdirScope() {
      if (saved)
        setenv("TMPDIR", saved->c_str(), 1);
      else
        unsetenv("TMPDIR");
    }
  } tmpdirScope(tmp);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pkgtest::ZeroMember> members = named;
    if (c.zeros) members.push_back({"zeros.bin", "", c.zeros});
    const std::string cabinet = pkgtest::mszipZeroCabinet(members);
    ASSERT_FALSE(cabinet.empty());
    ASSERT_LT(cabinet.size(), 4u << 20);
    ASSERT_TRUE(pkgtest::writeBytes(dir_ / "zeros.fwp", cabinet));
    // Each case gets a database of its own. Opening it also points the library back at temp, since
    // the extraction of the previous case had chosen a folder that no longer exists.
    PackageDbHandle db = openDb(std::string(c.name) + ".xml");
    ASSERT_NE(db, nullptr);

    // Taken after the cabinet and the new database are on disk, so that neither counts as written
    // by the calls under test.
    const auto before = pkgtest::bytesWrittenSoFar();
    ASSERT_TRUE(before);
    // Imported first: an import unpacks where the last extraction did.
    EXPECT_EQ(p_->import(db, (dir_ / "zeros.fwp").c_str()), c.refused ? 0 : 1);
    {
      // The inner block ends the life of this folder, which must be gone before $TMPDIR is listed
      // below.
      auto folder = zym::ExtractionFolder::create();
      ASSERT_TRUE(folder);
      // rfind with position 0 can match at the very start alone, so this asks whether the path
      // begins with the scratch folder, that is, whether $TMPDIR took effect.
      ASSERT_EQ(folder->path().rfind(tmp + "/", 0), 0u) << folder->path();
      ExtractedFileEntry* list = p_->extract((dir_ / "zeros.fwp").c_str(), folder->path().c_str());
      if (c.refused) {
        EXPECT_EQ(list, nullptr);
        EXPECT_TRUE(pkgtest::listTree(folder->path()).empty());
      } else {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(pathsOf(list).size(), named.size());
        EXPECT_EQ(pkgtest::readBytes(folder->path() + "b.hex"), named[1].text);
        p_->freeExtracted(&list, 1);
      }
    }
    const std::uint64_t written = *pkgtest::bytesWrittenSoFar() - *before;
    // The extraction and the import's own unpacking; the database and a
    // message or two on top.
    EXPECT_LE(written, (c.refused ? 0 : 2 * namedBytes) + 16384);
    EXPECT_EQ(pkgtest::listTree(tmp), std::vector<std::string>{});
    EXPECT_EQ(pkgtest::listTree(dir_ / "temp"), std::vector<std::string>{});
    p_->close(db);
  }
}

// A cabinet damaged after its description: what was unpacked is still
// imported, and the import reports that it was not complete.
TEST_F(Library, DamagedCabinetImportsWhatWasUnpacked) {
  const std::string cab = pkgtest::storedCabinet(
      {{"PackageInfo.xml", kDescriptionB}, {"fw.bin", pkgtest::pseudoRandomBytes(70000, 5)}});
  // The 100 bytes are cut from the end, inside the data of fw.bin, so the description in front of
  // it is still whole.
  ASSERT_TRUE(pkgtest::writeBytes(dir_ / "damaged.fwp", cab.substr(0, cab.size() - 100)));
  PackageDbHandle db = openDb("db.xml");
  ASSERT_NE(db, nullptr);
  // A result of 0 thus does not mean that the database is unchanged: the search below finds the
  // version.
  EXPECT_EQ(p_->import(db, (dir_ / "damaged.fwp").c_str()), 0);
  FeasibleFwEntry* list = p_->fetch(db, 257, -1, -1);
  ASSERT_EQ(viewOf(list).size(), 1u);
  // The package is recorded under its file name, without the folder it was imported from.
  EXPECT_STREQ(list->next->PACKAGE, "damaged.fwp");
  p_->freeFw(&list);
  EXPECT_TRUE(pkgtest::listTree(dir_ / "temp").empty());
  p_->close(db);
}

TEST_F(Library, DescriptionsNeedALowerCaseXmlExtension) {
  ASSERT_TRUE(pkgtest::gcabCabinet(dir_ / "u/", {{"PackageInfo.XML", kDescriptionB}}, dir_ / "upper.fwp", false));
  ASSERT_TRUE(pkgtest::writeBytes(dir_ / "broken.fwp",
                                  pkgtest::storedCabinet({{"PackageInfo.xml", "<FIRMWARE_PACKAGE><oops>"}})));
  PackageDbHandle db = openDb("db.xml");
  ASSERT_NE(db, nullptr);
  const std::string before = pkgtest::readBytes(dir_ / "db.xml");
  // Three ways to fail with one result: the description is not recognised by its extension, it is
  // recognised but is no well-formed XML, and the package does not exist. None of them may touch
  // the database file.
  EXPECT_EQ(p_->import(db, (dir_ / "upper.fwp").c_str()), 0);
  EXPECT_EQ(p_->import(db, (dir_ / "broken.fwp").c_str()), 0);
  EXPECT_EQ(p_->import(db, (dir_ / "missing.fwp").c_str()), 0);
  EXPECT_EQ(pkgtest::readBytes(dir_ / "db.xml"), before);
  p_->close(db);
}

// Each handle keeps its own file: a second open does not redirect the first.
TEST_F(Library, TwoHandlesKeepTheirOwnFiles) {
  // Both are opened before anything is imported; a file name kept once for the whole library would
  // send the first import into two.xml.
  PackageDbHandle one = openDb("one.xml");
  PackageDbHandle two = openDb("two.xml");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(p_->import(one, (dir_ / "pkgA.fwp").c_str()), 1);
  EXPECT_EQ(p_->import(two, (dir_ / "pkgC.fwp").c_str()), 1);
  FeasibleFwEntry* list = p_->fetch(one, -1, -1, -1);
  EXPECT_EQ(viewOf(list).size(), 2u);
  // Package C renames this module, but it went into the other database, so the name given by
  // package A still stands here.
  EXPECT_EQ(viewOf(list)[0].moduleName, "Velmor-S 101");
  p_->freeFw(&list);
  list = p_->fetch(two, -1, -1, -1);
  EXPECT_EQ(viewOf(list).size(), 1u);
  p_->freeFw(&list);
  // Closed in another order than a stack would suggest, and the files are read only afterwards, so
  // closing one handle must not write into the other's file.
  p_->close(two);
  p_->close(one);
  EXPECT_NE(pkgtest::readBytes(dir_ / "one.xml").find("pkgA.fwp"), std::string::npos);
  EXPECT_EQ(pkgtest::readBytes(dir_ / "one.xml").find("pkgC.fwp"), std::string::npos);
  EXPECT_NE(pkgtest::readBytes(dir_ / "two.xml").find("pkgC.fwp"), std::string::npos);
}

TEST_F(Library, UnusableDatabasesAndNullHandles) {
  EXPECT_EQ(p_->open((dir_ / "no/such/folder/db.xml").c_str()), nullptr);
  // The folder is missing in the case above; here the file exists but is no well-formed XML.
  // Either way there is no handle to close.
  ASSERT_TRUE(pkgtest::writeBytes(dir_ / "bad.xml", "<FIRMWARE><unclosed>"));
  EXPECT_EQ(p_->open((dir_ / "bad.xml").c_str()), nullptr);
  EXPECT_EQ(p_->open(nullptr), nullptr);
  EXPECT_EQ(p_->import(nullptr, (dir_ / "pkgA.fwp").c_str()), 0);
  EXPECT_EQ(p_->fetch(nullptr, -1, -1, -1), nullptr);
  p_->close(nullptr);
  // Freeing has two null forms to bear: no pointer at all, and the address of a pointer that is
  // null, as a first free leaves it.
  p_->freeFw(nullptr);
  FeasibleFwEntry* none = nullptr;
  p_->freeFw(&none);
  EXPECT_EQ(p_->extract(nullptr, nullptr), nullptr);
  EXPECT_EQ(p_->extract((dir_ / "pkgA.fwp").c_str(), ""), nullptr);

  // A database without FIRMWARE loads, imports nothing and says so.
  ASSERT_TRUE(pkgtest::writeBytes(dir_ / "other.xml", "<OTHER/>"));
  PackageDbHandle db = openDb("other.xml");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(p_->import(db, (dir_ / "pkgB.fwp").c_str()), 0);
  FeasibleFwEntry* list = p_->fetch(db, -1, -1, -1);
  ASSERT_NE(list, nullptr);
  // A head that points to itself is an empty result, unlike the null that a search on a null
  // handle gives.
  EXPECT_EQ(list->next, list);
  p_->freeFw(&list);
  p_->close(db);
}

// The import handles window messages once per PackageItem; a call that comes
// in from such a message is refused instead of running inside the import.
TEST_F(Library, ReentryDuringAnImportIsRefused) {
  // The scripted backend has to exist before anything is posted, as it provides the queue from
  // which the import takes its messages.
  zym::ui::ScriptedBackend ui;
  PackageDbHandle db = openDb("db.xml");
  ASSERT_NE(db, nullptr);
  bool ran = false;
  // The inner results start with values other than null and 0, the values a refusal gives. If the
  // posted call did not run or did not assign them, the checks below would fail instead of passing
  // by accident.
  FeasibleFwEntry* inner = reinterpret_cast<FeasibleFwEntry*>(1);
  uint8_t innerImport = 1;
  PackageDbHandle innerOpen = reinterpret_cast<PackageDbHandle>(1);
  ExtractedFileEntry* innerExtract = reinterpret_cast<ExtractedFileEntry*>(1);
  // Posting just queues the function; it runs later, inside the outer import. It holds references
  // to the locals of this test, which stay alive because the import happens in the same scope.
  zym::ui::post([&] {
    ran = true;
    inner = p_->fetch(db, -1, -1, -1);
    innerImport = p_->import(db, (dir_ / "pkgB.fwp").c_str());
    innerOpen = p_->open((dir_ / "db2.xml").c_str());
    innerExtract = p_->extract((dir_ / "pkgB.fwp").c_str(), (dir_ / "x").c_str());
    p_->close(db);  // refused: the handle stays usable
  });
  const int eventsBefore = ui.eventsProcessed();
  EXPECT_EQ(p_->import(db, (dir_ / "pkgA.fwp").c_str()), 1);
  EXPECT_TRUE(ran);
  // Package A has two versions under a single PackageItem, so one event shows that messages are
  // handled per item and not per version.
  EXPECT_EQ(ui.eventsProcessed() - eventsBefore, 1);  // one PackageItem
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(innerImport, 0);
  EXPECT_EQ(innerOpen, nullptr);
  EXPECT_EQ(innerExtract, nullptr);
  FeasibleFwEntry* list = p_->fetch(db, -1, -1, -1);
  // Both versions of package A and none of package B: the inner import left no trace, and the
  // refused close left the handle in working order.
  EXPECT_EQ(viewOf(list).size(), 2u);
  p_->freeFw(&list);
  p_->close(db);
}

// Without SetTempDir an import unpacks into "Temp" beside the program, and
// leaves no file there.
TEST_F(Library, DefaultTemporaryFolder) {
  // Opened directly and not through openDb, which would set a temporary folder and defeat the
  // test.
  PackageDbHandle db = p_->open((dir_ / "db.xml").c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(p_->import(db, (dir_ / "pkgA.fwp").c_str()), 1);
  const std::string temp = zym::fs::programFolder() + "Temp";
  // Where there is no Temp beside the program, the library is expected to have used a folder below
  // the system's temporary one, with the user's number in its name so that users do not share it.
  // Sub-folders such as fw may remain in Temp, but no files.
  if (zym::fs::isDirectory(temp)) {
    for (const auto& entry : pkgtest::listTree(temp)) EXPECT_TRUE(zym::fs::isDirectory(temp + "/" + entry)) << entry;
  } else {
    const std::string fallback = zym::fs::tempFolder() + "pkgstore-" + std::to_string(geteuid());
    EXPECT_TRUE(zym::fs::isDirectory(fallback));
  }
  // An extraction without a destination unpacks there too.
  ExtractedFileEntry* list = p_->extract((dir_ / "pkgC.fwp").c_str(), nullptr);
  ASSERT_NE(list, nullptr);
  // Asserted because the next line reads the first entry, and in an empty ring that would be the
  // head, whose path is null.
  ASSERT_NE(list->next, list);
  EXPECT_NE(std::string(list->next->path).find("PackageInfo.xml"), std::string::npos);
  p_->freeExtracted(&list, 1);
  p_->close(db);
}

namespace {

// The names a shared object defines in its dynamic symbol table, read from
// the file itself.
std::vector<std::string> definedDynamicSymbols(const std::string& path) {
  const std::string image = pkgtest::readBytes(path);
  std::vector<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, 4, ELFMAG) != 0 || image[EI_CLASS] != ELFCLASS64)
    return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  // Headers and symbols are copied out with memcpy, because the bytes of a string are not sure to
  // be aligned for these structures.
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, image.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section that holds its names.
    const Elf64_Shdr strings = section(sh.sh_link);
    // Starts at the second symbol, since ELF reserves the first as an empty one, and stops where
    // no whole symbol is left.
    for (std::size_t at = sh.sh_offset + sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + at, sizeof sym);
      // An undefined symbol is one the library needs from elsewhere, not one it offers.
      if (sym.st_shndx == SHN_UNDEF) continue;
      // st_name is an offset into the string section, where each name ends with a zero byte.
      names.emplace_back(image.data() + strings.sh_offset + sym.st_name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(LibraryExports, ExactlyTheEightFunctions) {
  auto path = zym::dynlib::resolve(PKGSTORE_LIBRARY_NAME);
  ASSERT_TRUE(path);
  // Must stay in alphabetical order, because the names read from the file are sorted before the
  // comparison. The whole lists are compared, so a helper that becomes visible by mistake fails
  // the test just as a missing function does.
  const std::vector<std::string> expected{"CloseXmlDatabase",      "ExtractCabArchive",
                                          "FetchFeasibleFirmware", "FreeExtractedCabArchiveList",
                                          "FreeFeasibleFwList",    "ImportFirmwarePackage",
                                          "OpenXmlDatabase",       "SetTempDir"};
  EXPECT_EQ(definedDynamicSymbols(*path), expected);
  auto version = zym::version::fileVersion(*path);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->fileVersion, "1.0.0.0");
}

// Where unpacking goes: the current folder before any folder is set; the
// last destination of an extraction for a following import; a folder given
// with a trailing backslash as that folder.
TEST_F(Library, ExtractionFolderFollowsTheLastCall) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(mkdir((dir_ / "cwd").c_str(), 0700), 0);
  ASSERT_EQ(chdir((dir_ / "cwd").c_str()), 0);
  ExtractedFileEntry* list = p_->extract((dir_ / "pkgC.fwp").c_str(), nullptr);
  // Changed back before any ASSERT can leave the test, because the current folder belongs to the
  // whole process and later tests would inherit it.
  EXPECT_EQ(chdir(cwd), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(pathsOf(list), std::vector<std::string>{"PackageInfo.xml"});
  EXPECT_TRUE(pkgtest::pathExists(dir_ / "cwd/PackageInfo.xml"));
  // Freed without deleting: the path in the list is relative, and since the current folder was
  // changed back it no longer leads to the file.
  p_->freeExtracted(&list, 0);

  PackageDbHandle db = openDb("db.xml");
  ASSERT_NE(db, nullptr);
  // Replaces the folder that openDb had just set, and the import below follows it.
  list = p_->extract((dir_ / "pkgC.fwp").c_str(), (dir_ / "chosen").c_str());
  ASSERT_NE(list, nullptr);
  p_->freeExtracted(&list, 1);
  EXPECT_EQ(p_->import(db, (dir_ / "pkgA.fwp").c_str()), 1);
  // The import unpacked into the chosen folder: its sub-folder stays there.
  EXPECT_EQ(pkgtest::listTree(dir_ / "chosen"), std::vector<std::string>{"fw"});
  EXPECT_TRUE(pkgtest::listTree(dir_ / "temp").empty());

  // Setting the folder again overrides the one chosen by the extraction, so whichever call came
  // last decides. The backslash must be read as a separator: the expected path has temp2 as a
  // plain folder, not a name ending in a backslash.
  p_->setTempDir((dir_.path() + "temp2\\").c_str());
  list = p_->extract((dir_ / "pkgC.fwp").c_str(), nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(pathsOf(list), std::vector<std::string>{dir_ / "temp2/PackageInfo.xml"});
  p_->freeExtracted(&list, 1);
  p_->close(db);
}
