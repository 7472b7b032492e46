// Cross-check of the S-record image against srec_cat: srec_cat writes the
// S-record files from random binary pieces and reads them back as binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/s19.h"
#include "test_scratch.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

// Random bytes go into one binary file per piece, and srec_cat joins these at their addresses into
// an S-record file. That file is then read along two paths: srec_cat turns it back into a flat
// binary, and zym::S19 parses it. The two images must agree byte for byte, and the addresses and
// sizes S19 reports must match those computed from the pieces.
struct Piece {
  std::uint32_t address;
  std::size_t size;
};

struct Case {
  const char* name;
  int addressLength;  // 2: S1, 3: S2, 4: S3
  int blockSize;      // data bytes per record
  std::vector<Piece> pieces;
  // Without a value the start address option is left out, and S19 is expected to report
  // 0x7FFFFFFF.
  std::optional<std::uint32_t> exec;
};

std::vector<std::uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SrecCat : public ::testing::Test {
protected:
  void SetUp() override {
    tool_ = zymtest::findProgram("srec_cat");
    // A skip in SetUp keeps the test body from running, so the body can dereference tool_
    // unchecked.
    if (!tool_) GTEST_SKIP() << "srec_cat (package srecord) is not installed; the cross-check needs it";
  }

  std::optional<std::string> tool_;
  // Must stay declared before dir_, which is initialised from it.
  zym::testing::ScratchFolder scratch_{"zym_srec"};
  fs::path dir_ = scratch_.path();
};

}  // namespace

TEST_F(SrecCat, ImagesMatchWhatSrecCatWrites) {
  const Case cases[] = {
      {"S1 with a gap and odd records", 2, 17, {{0x8400, 300}, {0x9000, 77}}, 0x8400},
      {"S2 blocks out of order, no terminator", 3, 32, {{0x20001, 999}, {0x10000, 5000}, {0x18000, 1}}, std::nullopt},
      {"S3 long records", 4, 250, {{0x01000000, 70001}, {0x01020000, 3}}, 0x01000000},
      {"S3 one byte per record", 4, 1, {{0x400, 40}, {0x500, 9}}, 0x400},
      {"S2 image filled to its last byte", 3, 64, {{0x100000, 0x3FFF00}, {0x4FFFFF, 1}}, 0x100000},
  };
  // The fixed seed repeats the same bytes on each run; the cases share the generator, so inserting
  // one changes the data of those after it.
  std::mt19937 rng(1234);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    std::uint32_t lowest = 0xFFFFFFFF;
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const fs::path bin = dir_ / ("piece" + std::to_string(i) + ".bin");
      std::vector<char> bytes(c.pieces[i].size);
      for (auto& b : bytes) b = static_cast<char>(rng());
      // The temporary stream closes at the end of the statement, so the bytes are on file before
      // srec_cat reads them.
      std::ofstream(bin, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      args.insert(args.end(), {bin.string(), "-binary", "-offset", std::to_string(c.pieces[i].address)});
      lowest = std::min(lowest, c.pieces[i].address);
      total += c.pieces[i].size;
    }
    const fs::path srec = dir_ / "image.srec";
    args.insert(args.end(), {"-o", srec.string(), "-motorola", "-address-length=" + std::to_string(c.addressLength),
                             "-obs=" + std::to_string(c.blockSize)});
    if (c.exec) args.push_back("-execution-start-address=" + std::to_string(*c.exec));
    ASSERT_EQ(zymtest::runTool(*tool_, args), 0);

    const fs::path out = dir_ / "image.bin";
    const std::string s = srec.string();
    // Gaps are filled with 0xFF, then everything moves down by the lowest address, so that byte 0
    // of the output is the lowest address and not address 0.
    ASSERT_EQ(zymtest::runTool(*tool_, {"(", s, "-fill", "0xFF", "-over", s, ")", "-offset", "-", "-minimum-addr", s, "-o",
                                        out.string(), "-binary"}),
              0);
    const auto peer = readBytes(out);

    zym::S19 image(s);
    ASSERT_TRUE(image.Parse()) << image.Listing().back();
    EXPECT_EQ(image.LowestAddress(), lowest);
    EXPECT_EQ(image.TotalDataSize(), total);
    EXPECT_EQ(image.ExecAddress(), c.exec ? static_cast<std::int32_t>(*c.exec) : 0x7FFFFFFF);
    // Guards the comparison below, which reads peer.size() bytes from the image.
    ASSERT_LE(peer.size(), image.Image().size());
    EXPECT_TRUE(std::equal(peer.begin(), peer.end(), image.Image().begin())) << "image bytes differ";
    EXPECT_TRUE(std::all_of(image.Image().begin() + static_cast<std::ptrdiff_t>(peer.size()), image.Image().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    // Data ending in 0xFF looks like fill, so it is trimmed before the end is compared. In the
    // first case the peer has 0xC00 + 77 bytes, giving 0x904D, one past the last byte, unless that
    // byte is 0xFF.
    std::size_t used = peer.size();
    while (used > 0 && peer[used - 1] == 0xFF) --used;
    EXPECT_EQ(image.LastUsedAddress(), lowest + used);
    if (!c.exec) {
      // A missing terminator is only listed; Parse has still succeeded above.
      EXPECT_EQ(image.Listing()[image.Listing().size() - 4], "ERROR: terminator record not found.");
    }
  }
}
