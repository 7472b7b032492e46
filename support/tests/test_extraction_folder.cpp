/*
 * Checks the folder that package members are extracted into, from its name to its removal. The
 * first tests cover plain functions: turning a time into a folder name, and accepting or refusing
 * member names. The fixture tests then create real folders below a parent made for each test,
 * passing a fixed time so that the resulting path can be predicted. They rely on the folder object
 * owning its directory, which goes with everything in it when the object ends. The last test uses
 * the default location instead of the fixture's parent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "support/extraction_folder.h"

using zym::ExtractionFolder;

namespace {

// Uses lstat so that a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A parent folder of the test's own, removed at the end.
class ExtractionFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = zym::fs::tempFolder() + "extraction-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so templ holds the real name afterwards; the
    // slash is added only then because the template must end in the X characters.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    parent_ = templ + "/";
  }
  void TearDown() override { zym::removeTree(parent_); }
  std::string parent_;
};

}  // namespace

// The digits are A to Z for 0 to 25, then 0 to 9 for 26 to 35. Example: 36 * 36 + 27 leaves
// remainder 27, which is "1", then 36 leaves 0, which is "A", then 1 is "B", giving "1AB".
TEST(PackageTempFolderName, Base36LeastSignificantDigitFirst) {
  struct Case {
    std::uint64_t time;
    const char* name;
  } cases[] = {
      {0, "A"},           {1, "B"},           {25, "Z"},
      {26, "0"},          {35, "9"},          {36, "AB"},
      {36 * 36 + 27, "1AB"},
      {0xFFFFFFFFFFFFFFFFull, "P2Q2EGCBBOF6D"},  // 13 digits at most
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zym::packageTempFolder("/t/", c.time), std::string("/t/") + c.name + "/") << c.time;
  }
}

TEST(PackageTempFolderName, DigitsStopAt260Characters) {
  const std::string parent = "/" + std::string(255, 'p') + "/";  // 257 characters
  // With 257 characters of parent only three digits fit before the length reaches 260. The closing
  // slash is still added after them, and since the lowest digits come first it is the high ones
  // that are lost.
  const std::string name = zym::packageTempFolder(parent, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(name, parent + "P2Q/");
}

// File times count 100 ns steps from 1601. The same steps counted from 1970 would give less than
// 2e16 today and fail, so this also catches a wrong starting year.
TEST(PackageTempFolderName, CurrentTimeIsAfter2020) {
  // 2020-01-01 as a file time.
  EXPECT_GT(zym::currentFileTime(), 132223104000000000ull);
}

// Backslashes become slashes before the parts are judged. Only a whole part of "." or ".." is
// refused, so "a..b/..c" passes. Absolute names, drive prefixes, empty parts and control
// characters are refused, and 255 characters is the longest accepted name here.
TEST(MemberName, AcceptedAndRefused) {
  struct Case {
    std::string name;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"PackageInfo.xml", "PackageInfo.xml"},
      {"sub\\dir\\file.bin", "sub/dir/file.bin"},
      {"sub/file.bin", "sub/file.bin"},
      {"a..b/..c", "a..b/..c"},
      {"caf\xc3\xa9.bin", "caf\xc3\xa9.bin"},
      {std::string(255, 'n'), nullptr},  // filled in below
      {"", nullptr},
      {"..", nullptr},
      {"..\\evil", nullptr},
      {"sub/../../evil", nullptr},
      {"sub/..", nullptr},
      {"./file", nullptr},
      {"/etc/passwd", nullptr},
      {"\\evil", nullptr},
      {"C:\\evil", nullptr},
      {"c:evil", nullptr},
      {"sub//file", nullptr},
      {"sub/", nullptr},
      {"line\nbreak", nullptr},
      {"tab\there", nullptr},
      {"del\x7f", nullptr},
      {std::string(256, 'n'), nullptr},
  };
  for (const auto& c : cases) {
    const auto got = zym::normaliseMemberName(c.name);
    // The 255-character row has nullptr in its expected column, so it must be picked out by length
    // before the nullptr test would treat it as refused.
    if (c.name.size() == 255) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.name);
    } else if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.expected);
    }
  }
}

TEST_F(ExtractionFolderTest, MadePrivateAndRemovedWithEverythingInIt) {
  std::string path;
  const std::string outside = parent_ + "outside.txt";
  writeText(outside, "keep");
  {
    std::string error;
    auto folder = ExtractionFolder::createIn(parent_, 1234567, &error);
    ASSERT_TRUE(folder) << error;
    path = folder->path();
    EXPECT_EQ(path, zym::packageTempFolder(parent_, 1234567));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the set-id and sticky bits as well, so the mode has to be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ASSERT_EQ(mkdir((path + "sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((path + "sub/deeper").c_str(), 0700), 0);
    writeText(path + "sub/deeper/f.bin", "x");
    writeText(path + "top.bin", "y");
    // A link to a folder outside: removing the tree removes the link only.
    ASSERT_EQ(symlink(parent_.c_str(), (path + "sub/link").c_str()), 0);
  }
  // The folder object ended with the block above, so its destructor has done the removal. The file
  // outside must survive although sub/link led to its folder.
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(exists(outside));
}

TEST_F(ExtractionFolderTest, AnExistingNameIsNeverReused) {
  auto first = ExtractionFolder::createIn(parent_, 99);
  ASSERT_TRUE(first);
  // Someone else's link where the next name would go is passed over as well.
  const std::string planted = zym::packageTempFolder(parent_, 100);
  // The trailing slash is cut off because a link can't be created under a name that ends in one.
  ASSERT_EQ(symlink("/", planted.substr(0, planted.size() - 1).c_str()), 0);
  auto second = ExtractionFolder::createIn(parent_, 99);
  ASSERT_TRUE(second);
  EXPECT_NE(first->path(), second->path());
  // Time 99 is taken by the first folder and 100 by the link, so the search moves on to 101.
  EXPECT_EQ(second->path(), zym::packageTempFolder(parent_, 101));
}

TEST_F(ExtractionFolderTest, MissingParentIsReported) {
  std::string error;
  EXPECT_FALSE(ExtractionFolder::createIn(parent_ + "missing/", 5, &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST_F(ExtractionFolderTest, MemberPathsStayInside) {
  auto folder = ExtractionFolder::createIn(parent_, 7);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->memberPath("sub\\file.bin"), folder->path() + "sub/file.bin");
  EXPECT_EQ(folder->memberPath("PackageInfo.xml"), folder->path() + "PackageInfo.xml");
  EXPECT_FALSE(folder->memberPath("..\\x"));
  EXPECT_FALSE(folder->memberPath("/x"));
}

TEST_F(ExtractionFolderTest, MovedFolderIsRemovedOnce) {
  auto folder = ExtractionFolder::createIn(parent_, 8);
  ASSERT_TRUE(folder);
  const std::string path = folder->path();
  ExtractionFolder moved = std::move(*folder);
  // Destroys the moved-from object. It must no longer own the directory, or the path would vanish
  // here while moved still refers to it.
  folder.reset();
  EXPECT_TRUE(exists(path));
  EXPECT_TRUE(moved.remove());
  EXPECT_FALSE(exists(path));
}

TEST(ExtractionFolderDefault, MadeBelowTheTemporaryFolder) {
  auto folder = ExtractionFolder::create();
  ASSERT_TRUE(folder);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(folder->path().rfind(zym::fs::tempFolder(), 0), 0u);
  EXPECT_EQ(folder->path().back(), '/');
}
