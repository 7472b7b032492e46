// hexparse.so as its callers use it: bound through the handler binder, files
// opened from disk, and random files read back against srec_cat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "handlers/handler_binder.h"
#include "hex_writer.h"
#include "test_scratch.h"

namespace {

using zym::FileHandlerNeeds;
using zym::HandlerBinder;

class HexParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(binder.loadFileHandler("HexParse.DLL", FileHandlerNeeds::Download)) << binder.cause();
  }
  void TearDown() override {
    if (binder.fileLoaded()) binder.file().CloseFwFile();
    binder.unload();
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (folder / name).string();
    EXPECT_TRUE(zymtest::writeText(path, text));
    return path;
  }
  bool open(const std::string& path) { return binder.file().Open(path.c_str(), "") != 0; }
  std::string error() const { return binder.file().GetErrorString(); }
  // All runs up to the end record; false when a call fails.
  bool readAll(std::map<uint32_t, uint8_t>* bytes, std::vector<FwRecord>* runs) {
    for (int guard = 0; guard < 1000000; ++guard) {
      FwRecord r{};
      if (!binder.file().GetNextFwRecord(&r)) return false;
      if (r.Length == 0) return true;
      runs->push_back(r);
      for (unsigned i = 0; i < r.Length; ++i) (*bytes)[r.Address + i] = r.Data[i];
    }
    return false;
  }

  zym::testing::ScratchFolder scratch{"hexparse"};
  std::filesystem::path folder = scratch.path();
  HandlerBinder binder;
};

TEST_F(HexParseTest, NamesAndTexts) {
  ASSERT_NE(binder.file().GetFwFileType, nullptr);
  EXPECT_STREQ(binder.file().GetFwFileType(), "Intel hex file");
  EXPECT_STREQ(binder.file().GetFwFileExt(), "hex");
  EXPECT_EQ(binder.file().OpenFwFileEx, nullptr);
  EXPECT_EQ(binder.file().GetFwFileHeader, nullptr);
  EXPECT_STREQ(binder.file().GetErrorString(), "");  // nothing failed yet
}

TEST_F(HexParseTest, OpenFailuresKeepOrDropTheFileLoadedBefore) {
  const std::string good = write("good.hex", zymtest::hexRecord(0, 0x10, {1, 2, 3}) + zymtest::hexEnd());
  ASSERT_TRUE(open(good));

  // A missing file and a file held locked leave the loaded file in place.
  EXPECT_FALSE(open((folder / "missing.hex").string()));
  EXPECT_EQ(error(), "The indicated firmware file does not seem to exist");
  EXPECT_FALSE(binder.file().Open(nullptr, ""));
  EXPECT_EQ(error(), "The indicated firmware file does not seem to exist");
  {
    const int fd = ::open(good.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(open(good));
    EXPECT_EQ(error(), "Could not open the indicated firmware file");
    ::close(fd);
  }
  FwRecord r{};
  ASSERT_TRUE(binder.file().GetNextFwRecord(&r));
  EXPECT_EQ(r.Address, 0x10u);
  EXPECT_EQ(r.Length, 3);

  // A file that cannot be read releases the one before.
  EXPECT_FALSE(open(folder.string()));  // a folder is no file
  EXPECT_EQ(error(), "The indicated firmware file does not seem to exist");
  ASSERT_TRUE(binder.file().GetNextFwRecord(&r));
  EXPECT_FALSE(open("/dev/null"));
  EXPECT_EQ(error(), "Failed to read from the indicated firmware file");
  EXPECT_FALSE(binder.file().GetNextFwRecord(&r));
  EXPECT_EQ(binder.file().ValidateFwFile(nullptr), -1);
}

TEST_F(HexParseTest, ValidateResetAndClose) {
  std::vector<uint8_t> a(200, 0xA5), b(100, 0x5A);
  const std::string path = write("two.hex", zymtest::hexRecord(0, 0, a) + zymtest::hexRecord(0, 0x1000, b) +
                                                zymtest::hexEnd());
  ASSERT_TRUE(open(path));
  FwRecord r{};
  ASSERT_TRUE(binder.file().GetNextFwRecord(&r));
  EXPECT_EQ(binder.file().ValidateFwFile(reinterpret_cast<void*>(0x1)), 300);  // the pointer is not read
  ASSERT_TRUE(binder.file().GetNextFwRecord(&r));
  EXPECT_EQ(r.Address, 0u);
  EXPECT_EQ(r.Length, 200);
  EXPECT_EQ(binder.file().ResetFwFile(), 0);
  ASSERT_TRUE(binder.file().GetNextFwRecord(&r));
  EXPECT_EQ(r.Length, 200);
  binder.file().CloseFwFile();
  binder.file().CloseFwFile();  // a second close does nothing
  EXPECT_FALSE(binder.file().GetNextFwRecord(&r));

  // A failure text stays until the next failure, across successful calls.
  const std::string bad = write("bad.hex", ":04000000010G0304F2\r\n");
  ASSERT_TRUE(open(bad));
  EXPECT_EQ(binder.file().ValidateFwFile(nullptr), -1);
  EXPECT_EQ(error(), "Unexpected character encountered in the firmware file");
  ASSERT_TRUE(open(path));
  EXPECT_EQ(binder.file().ValidateFwFile(nullptr), 300);
  EXPECT_EQ(error(), "Unexpected character encountered in the firmware file");
}

// Random files with gaps, 02, 03, 04 and 05 records: hexparse hands out the
// bytes srec_cat extracts, in maximal runs of at most 255 bytes.
TEST_F(HexParseTest, RandomFilesAgreeWithSrecCat) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    zymtest::HexFileShape shape;
    shape.dataBytes = 2000 + seed * 700;
    shape.maxRecord = seed % 3 == 0 ? 255 : 16 + seed * 3;
    const zymtest::HexFile file = zymtest::randomHexFile(seed, shape);
    const std::string path = write("random" + std::to_string(seed) + ".hex", file.text);
    std::string why;
    const auto reference = zymtest::srecCatBytes(path, shape.addressSpan, &why);
    if (!reference) GTEST_SKIP() << why;

    ASSERT_TRUE(open(path)) << error();
    EXPECT_EQ(binder.file().ValidateFwFile(nullptr), static_cast<int32_t>(file.dataBytes));
    std::map<uint32_t, uint8_t> got;
    std::vector<FwRecord> runs;
    ASSERT_TRUE(readAll(&got, &runs)) << error();
    EXPECT_EQ(got, *reference);
    EXPECT_EQ(got, file.bytes);
    for (size_t i = 1; i < runs.size(); ++i) {
      const bool adjoins = runs[i].Address == runs[i - 1].Address + runs[i - 1].Length;
      // A run is only cut where the next would pass 255 bytes.
      if (adjoins) {
        EXPECT_GT(runs[i - 1].Length + runs[i].Length, 255) << i;
      }
    }
  }
}

}  // namespace
