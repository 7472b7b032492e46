/*
 * Checks array growth, text limits, file reading and the log with its error reports, mostly at the
 * exact boundary values. The error code, the quiet flag and the attached log are shared by the
 * whole process, so tests that look at the code clear it or cause a failure first, and the one
 * that changes the reporting puts it back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "zcf/error.h"
#include "zcf/file.h"
#include "zcf/growing_array.h"
#include "zcf/log.h"
#include "zcf/text.h"

using namespace zym::zcf;

TEST(GrowingArray, GrowsInStepsOfSixteen) {
  GrowingArray<int> a;
  EXPECT_EQ(a.capacity(), 0u);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(a.append(std::make_unique<int>(i)));
  // Exact capacities rely on reserve() granting just what is asked; the standard would let it give
  // more.
  EXPECT_EQ(a.capacity(), 16u);  // the 16th needs no new room
  ASSERT_TRUE(a.append(std::make_unique<int>(16)));
  EXPECT_EQ(a.capacity(), 32u);  // the 17th adds one step
  EXPECT_EQ(a.count(), 17u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(*a[i], i);
}

TEST(Text, AssignCopiesUpToLengthOrTerminatorAndNullEmpties) {
  std::u16string s = u"old";
  ASSERT_TRUE(assignString(s, u"abcdef", 3));
  EXPECT_EQ(s, u"abc");
  ASSERT_TRUE(assignString(s, u"xyz", -1));
  EXPECT_EQ(s, u"xyz");
  // Source and target are the same buffer here, which takes the early return.
  ASSERT_TRUE(assignString(s, s.data(), -1));
  EXPECT_EQ(s, u"xyz");
  ASSERT_TRUE(assignString(s, nullptr, 0));
  EXPECT_TRUE(s.empty());
}

TEST(Text, FormattingIsBoundedAndEmptiesOnOverflow) {
  std::string out = "before";
  clearLastError();
  // 4094 characters and the terminator fill the 4095-byte buffer exactly; one more character must
  // fail and clear the earlier text.
  ASSERT_TRUE(formatText(out, "%s", std::string(4094, 'a').c_str()));
  EXPECT_EQ(out.size(), 4094u);
  EXPECT_FALSE(formatText(out, "%s", std::string(4095, 'a').c_str()));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(lastError(), kErrorTextTooLong);

  std::u16string w;
  // The result has 8 units, and with the terminator it needs all 9.
  ASSERT_TRUE(formatText16(w, 9, u"%hs-%ls-%d%%", "ab", u"cd", 7));
  EXPECT_EQ(w, u"ab-cd-7%");
  EXPECT_FALSE(formatText16(w, 8, u"%hs", "12345678"));  // 8 units need room for the terminator
  EXPECT_TRUE(w.empty());
}

TEST(Text, PathRuleOnLinux) {
  std::u16string out;
  ASSERT_TRUE(normalisePath(out, "dir\\sub\\file.xml"));
  EXPECT_EQ(out, u"dir/sub/file.xml");
  // An absolute path returns early, yet its backslashes must already have been replaced.
  ASSERT_TRUE(normalisePath(out, "/abs\\x"));
  EXPECT_EQ(out, u"/abs/x");
  // The last length accepted; 512 is refused before anything is widened.
  ASSERT_TRUE(normalisePath(out, std::string(511, 'p')));
  EXPECT_EQ(out.size(), 511u);
  clearLastError();
  EXPECT_FALSE(normalisePath(out, std::string(512, 'p')));
  EXPECT_EQ(lastError(), kErrorPathTooLong);
}

class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/zcf-XXXXXX";
    // mkdtemp() writes the generated name over the X's in place, so tmpl must be writable and
    // holds the real folder afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FileReaderTest, BackslashPathReadsTheSameFile) {
  std::string path = dir_ + "/data.bin";
  // The temporary stream is destroyed at the end of the statement, which writes the data out
  // before the reader opens the file.
  std::ofstream(path, std::ios::binary) << std::string("\x01\x02zcf", 5);
  FileReader r;
  std::string backslashed = path;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  backslashed[0] = '/';  // still absolute
  ASSERT_TRUE(r.readWhole(backslashed));
  EXPECT_EQ(r.flags(), FileReader::kOpenedForReading);
  EXPECT_EQ(std::string(r.buffer().begin(), r.buffer().end()), std::string("\x01\x02zcf", 5));
  r.close();
  EXPECT_FALSE(r.isOpen());
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.flags(), 0u);
}

TEST_F(FileReaderTest, MissingFileFailsAndLeavesTheReaderClosed) {
  std::string path = dir_ + "/data.bin";
  std::ofstream(path) << "x";
  FileReader r;
  // The first read fills the reader, so the checks below show that a failed second read also
  // discards the earlier contents.
  ASSERT_TRUE(r.readWhole(path));
  clearLastError();
  EXPECT_FALSE(r.readWhole(dir_ + "/missing.bin"));
  EXPECT_EQ(lastError(), kErrorFileOpen);
  EXPECT_FALSE(r.isOpen());
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.flags(), 0u);
}

namespace {
// Puts the tag in front of each text, so one shared vector shows both who received a message and
// in which order. 16-bit texts are narrowed to compare the same way.
struct Recorder : LogListener {
  explicit Recorder(int threshold, std::vector<std::string>* into, std::string tag)
      : LogListener(threshold), into_(into), tag_(std::move(tag)) {}
  void write(std::string_view text) override { into_->push_back(tag_ + ":" + std::string(text)); }
  void write(std::u16string_view text) override { into_->push_back(tag_ + ":" + lowBytes(text)); }
  std::vector<std::string>* into_;
  std::string tag_;
};
}  // namespace

TEST(Log, ListenersInOrderByThreshold) {
  std::vector<std::string> got;
  Recorder low(1, &got, "low"), high(5, &got, "high");
  Log log;
  log.addListener(&low);
  log.addListener(&high);
  // Level 3 reaches threshold 1 but not 5; level 5 below reaches both, as an equal threshold
  // passes.
  ASSERT_TRUE(log.message(3, "n=%d", 3));
  ASSERT_TRUE(log.message16(5, u"w"));
  log.removeListener(&low);
  ASSERT_TRUE(log.message(9, "last"));
  EXPECT_EQ(got, (std::vector<std::string>{"low:n=3\n", "low:w\n", "high:w\n", "high:last\n"}));
  EXPECT_FALSE(log.message(9, "%s", std::string(4095, 'a').c_str()));
}

TEST(Log, FailuresReachAnAttachedLogUnlessQuiet) {
  std::vector<std::string> got;
  Recorder all(0, &got, "l");
  Log log;
  log.addListener(&all);
  attachLog(&log);
  EXPECT_FALSE(fail(kErrorMemory));
  EXPECT_FALSE(failFile(kErrorFileOpen, u"/x/y"));
  setQuiet(true);
  // Quiet suppresses the report but not the recording, so lastError() still gives this code below.
  EXPECT_FALSE(fail(kErrorXml));
  setQuiet(false);
  // The log lives on this test's stack and is not owned by the error state, so it must be detached
  // before the test ends.
  attachLog(nullptr);
  EXPECT_EQ(lastError(), kErrorXml);
  // Two line feeds: one from the report's format, one appended by Log::message().
  EXPECT_EQ(got, (std::vector<std::string>{"l:ERROR: 80000001\n\n", "l:ERROR: 80000005 (/x/y)\n\n"}));
}
