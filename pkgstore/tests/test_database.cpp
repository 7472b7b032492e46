/*
 * Checks the layers under the library's interface: conversion of id texts and dates, reading of
 * package descriptions, and the XML database that gathers their versions. The database cases build
 * version records in memory, merge them into a file in a scratch folder, and then look at the XML
 * text or at the order of search results. They turn on one distinction: storing compares id and
 * version texts exactly, while searching compares ids as numbers and sorts by release date. A
 * change to either comparison therefore shows up here as a moved, missing or doubled entry.
 */
#include <gtest/gtest.h>

#include "cab_fixtures.h"
#include "database.h"
#include "description.h"
#include "import.h"

using namespace zym::pkgstore;

// A prefix of 0x, 0X or $ selects base 16 and everything else is decimal, so "0701" is 701 and not
// octal. Leading blanks and a sign are accepted, but one stray character at the end spoils the
// whole text. Failure is reported as -1, which "-1" and "0xFFFFFFFF" also give, so a caller cannot
// tell them apart.
TEST(IdText, Conversion) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0x0701", 0x701}, {"0X0701", 0x701}, {"$701", 0x701},   {"1793", 1793},      {"0701", 701},
      {"257", 257},      {" 12", 12},       {"+5", 5},         {"-1", -1},          {"-0x10", -16},
      {"0xFFFFFFFF", -1}, {"2147483647", 2147483647},         {"2147483648", -1},  {"", -1},
      {"0x", -1},        {"$", -1},         {"12a", -1},       {"0x12g", -1},       {"abc", -1},
      {"12 ", -1},       {"0x100000000", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(convertIdText(c.text), c.value) << c.text;
}

TEST(ReleaseDate, OrderKeys) {
  EXPECT_EQ(releaseDateKey("2024-03-01"), releaseDateKey("2024/03/01"));
  EXPECT_LT(releaseDateKey("2023-12-31"), releaseDateKey("2024-01-01"));
  EXPECT_LT(releaseDateKey("2024-01-31"), releaseDateKey("2024-02-01"));
  // Short dates read what is there; the parts they lack count 0.
  EXPECT_EQ(releaseDateKey("2024"), releaseDateKey("2024-00-00"));
  // A month of one digit counts by its value, so "2024-3" and "2024-03" share a key.
  EXPECT_EQ(releaseDateKey("2024-3"), releaseDateKey("2024-03-00"));
  EXPECT_EQ(releaseDateKey(""), 0u);
  // A part that is no number takes the 16-bit value of -1: after every year.
  EXPECT_GT(releaseDateKey("soon-01-01"), releaseDateKey("2099-12-31"));
}

TEST(Description, ReadsRecordsAndNames) {
  const char xml[] = R"(<FIRMWARE_PACKAGE>
    <PackageItem MODULE_ID="0x0101" NETWORK_ID="0x0002" HARDWARE_FUNC_ID="0x0001">
      <PackageInformation NAME="n" VERSION="1.0.0" RELEASE_DATE="2024-01-01">
        <FirmwareFile FILE="a" MODULE_DLL="m" MODULE_OPTIONS="o" FILE_DLL="f"/>
        <Other/>
        <FirmwareFile FILE="b"/>
      </PackageInformation>
      <PackageInformation VERSION="2.0.0"/>
    </PackageItem>
    <PackageItem MODULE_ID="7"/>
    <NETWORK_ID_DESCRIPTION><NetworkIdItem NETWORK_ID="0x0002" NETWORK_NAME="net"/></NETWORK_ID_DESCRIPTION>
    <MODULE_ID_DESCRIPTION><ModuleIdItem MODULE_ID="0x0101" MODULE_NAME="mod"/></MODULE_ID_DESCRIPTION>
  </FIRMWARE_PACKAGE>)";
  int items = 0;
  auto d = readDescription(xml, "p.fwp", [&] { ++items; });
  ASSERT_TRUE(d);
  // The callback counts PackageItems, not versions. Both totals are 2 here by coincidence: the
  // first item holds two versions, the second none.
  EXPECT_EQ(items, 2);
  ASSERT_EQ(d->versions.size(), 2u);
  const VersionRecord& v = d->versions[0];
  EXPECT_EQ(v.PACKAGE, "p.fwp");
  EXPECT_EQ(v.MODULE_ID, "0x0101");
  EXPECT_EQ(v.RELEASE_NOTE, "");  // missing reads as empty
  ASSERT_EQ(v.files.size(), 2u);
  EXPECT_EQ(v.files[0].MODULE_OPTIONS, "o");
  EXPECT_EQ(v.files[0].FILE_OPTIONS, "");
  EXPECT_EQ(v.files[1].FILE, "b");
  EXPECT_EQ(d->versions[1].VERSION, "2.0.0");
  EXPECT_TRUE(d->versions[1].files.empty());
  ASSERT_EQ(d->moduleNames.size(), 1u);
  EXPECT_EQ(d->moduleNames[0].name, "mod");
  ASSERT_EQ(d->networkNames.size(), 1u);
  EXPECT_EQ(d->networkNames[0].id, "0x0002");

  // Another root gives nothing; text that is no XML is refused.
  auto other = readDescription("<FIRMWARE><PackageItem/></FIRMWARE>", "p");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->versions.empty());
  EXPECT_FALSE(readDescription("<FIRMWARE_PACKAGE>", "p"));
  EXPECT_FALSE(readDescription("", "p"));
}

// Slash, backslash and the drive colon all end the folder part. The extension is sought after the
// last separator, so the dot in "/x.d/" does not count, and its case is kept.
TEST(Description, NamesWithoutFolders) {
  EXPECT_EQ(fileNameOf("/a/b/pkg.fwp"), "pkg.fwp");
  EXPECT_EQ(fileNameOf("C:\\dir\\pkg.fwp"), "pkg.fwp");
  EXPECT_EQ(fileNameOf("C:pkg.fwp"), "pkg.fwp");
  EXPECT_EQ(extensionOf("/x/PackageInfo.xml"), ".xml");
  EXPECT_EQ(extensionOf("/x.d/PackageInfo"), "");
  EXPECT_EQ(extensionOf("/x/a.b.XML"), ".XML");
}

namespace {

// Network 2 and hardware function 1 are fixed, so a search for (257, 2, 1) selects by the module
// id alone.
VersionRecord version(const char* module, const char* ver, const char* date, const char* package = "p.fwp") {
  VersionRecord v;
  v.PACKAGE = package;
  v.NAME = "name";
  v.VERSION = ver;
  v.RELEASE_DATE = date;
  v.MODULE_ID = module;
  v.NETWORK_ID = "0x0002";
  v.HARDWARE_FUNC_ID = "0x0001";
  v.files.push_back({"f", "m", "", "h", ""});
  return v;
}

std::vector<std::string> versionsOf(const std::vector<FoundVersion>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.PACKAGE + ":" + f.PACKAGE_VERSION);
  return out;
}

}  // namespace

TEST(Database, MissingFileIsCreatedEmpty) {
  pkgtest::ScratchDir dir;
  auto db = PackageDatabase::open(dir / "db.xml");
  ASSERT_TRUE(db);
  EXPECT_EQ(pkgtest::readBytes(dir / "db.xml"), "<?xml version=\"1.0\"?>\n<FIRMWARE />\n");
  // Opening creates the file but not the folder it lies in.
  EXPECT_FALSE(PackageDatabase::open(dir / "missing/db.xml"));
}

TEST(Database, MergeReplacesByExactVersionText) {
  pkgtest::ScratchDir dir;
  auto db = PackageDatabase::open(dir / "db.xml");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->merge(version("0x0101", "1.0.0", "2024-01-01", "old.fwp")));
  ASSERT_TRUE(db->merge(version("0x0101", "1.1.0", "2024-02-01")));
  // The same version text from another package replaces the old entry and
  // goes after the others.
  ASSERT_TRUE(db->merge(version("0x0101", "1.0.0", "2024-01-01", "new.fwp")));
  // "1.0" is another text, "0x101" and "257" other id texts.
  ASSERT_TRUE(db->merge(version("0x0101", "1.0", "2024-01-01")));
  ASSERT_TRUE(db->merge(version("0x101", "1.0.0", "2023-01-01")));
  ASSERT_TRUE(db->merge(version("257", "1.0.0", "2022-01-01")));
  const std::string text = db->text();
  EXPECT_EQ(text.find("old.fwp"), std::string::npos);
  EXPECT_LT(text.find("\"1.1.0\""), text.find("new.fwp"));
  EXPECT_LT(text.find("new.fwp"), text.find("PACKAGE_VERSION=\"1.0\""));
  // Three PackageItems: the three id texts stay apart.
  std::size_t items = 0;
  for (std::size_t at = text.find("<PackageItem"); at != std::string::npos; at = text.find("<PackageItem", at + 1))
    ++items;
  EXPECT_EQ(items, 3u);
  // All three mean module 257 in a search; of equal dates the later stored
  // comes first.
  EXPECT_EQ(versionsOf(db->fetch(257, 2, 1)),
            (std::vector<std::string>{"p.fwp:1.1.0", "p.fwp:1.0", "new.fwp:1.0.0", "p.fwp:1.0.0", "p.fwp:1.0.0"}));
  // Place 3 follows from the dates: 1.1.0 is of February 2024, two entries tie on 2024-01-01, and
  // the one of 2023 is next. The result carries the id as stored, "0x101", not the number searched
  // for.
  EXPECT_EQ(db->fetch(257, 2, 1)[3].MODULE_ID, "0x101");
}

TEST(Database, EqualDatesPutTheLaterStoredFirst) {
  pkgtest::ScratchDir dir;
  auto db = PackageDatabase::open(dir / "db.xml");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->merge(version("1", "a", "2024-05-05")));
  ASSERT_TRUE(db->merge(version("1", "b", "2024/05/05")));
  ASSERT_TRUE(db->merge(version("2", "c", "2024-05-05")));
  ASSERT_TRUE(db->merge(version("2", "d", "2025-01-01")));
  ASSERT_TRUE(db->merge(version("1", "e", "24")));  // short: sorts as year 24
  // -1 matches any id. The entries a, b and c share one date key, so they come out in reverse
  // order of merging, even across modules; d has the latest date and e the earliest.
  EXPECT_EQ(versionsOf(db->fetch(-1, -1, -1)),
            (std::vector<std::string>{"p.fwp:d", "p.fwp:c", "p.fwp:b", "p.fwp:a", "p.fwp:e"}));
}

TEST(Database, NamesAreAddedRenamedOrKept) {
  pkgtest::ScratchDir dir;
  auto db = PackageDatabase::open(dir / "db.xml");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->merge(version("0x0101", "1", "2024-01-01")));
  db->applyModuleName({"0x0101", "first"});
  db->applyModuleName({"0x0201", "second"});
  db->applyNetworkName({"0x0002", "net"});
  const std::string before = db->text();
  db->applyModuleName({"0x0101", "first"});  // same name: nothing changes
  EXPECT_EQ(db->text(), before);
  db->applyModuleName({"0x0101", "renamed"});
  auto found = db->fetch(-1, -1, -1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].MODULE_NAME, "renamed");
  EXPECT_EQ(found[0].NETWORK_NAME, "net");
  const std::string text = db->text();
  // Renaming changes the entry in place, so it still stands before the one added after it.
  EXPECT_LT(text.find("renamed"), text.find("second"));
  EXPECT_EQ(text.find("first"), std::string::npos);
}

TEST(Database, WithoutFirmwareElementNothingMerges) {
  pkgtest::ScratchDir dir;
  ASSERT_TRUE(pkgtest::writeBytes(dir / "db.xml", "<CATALOGUE/>"));
  auto db = PackageDatabase::open(dir / "db.xml");
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->merge(version("1", "1", "2024-01-01")));
  db->applyModuleName({"1", "x"});
  EXPECT_TRUE(db->fetch(-1, -1, -1).empty());
  // The changed spacing and the XML declaration come from writing the document out; its content is
  // as it was loaded.
  EXPECT_EQ(db->text(), "<?xml version=\"1.0\"?>\n<CATALOGUE />\n");
}
