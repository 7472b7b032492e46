/*
 * Checks how Motorola S-record text becomes a firmware image, from single lines up to whole files.
 * The first tests call static functions on one line at a time: line splitting, record type,
 * validity and field extraction. The later ones build files from srecord() lines with dataRun(),
 * concat() and join(), pass them to S19::FromText or a path, call Parse() and compare the listing,
 * the image bytes and the addresses. Most tests walk a table of cases and attach the case name to
 * each check, so one failing row does not hide the others.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "srecords.h"
#include "support/lines.h"
#include "support/s19.h"
#include "test_scratch.h"

using zym::S19;
using zymtest::fill;
using zymtest::srecord;

namespace {

using Lines = std::vector<std::string>;

// Puts the break after the last line too, so the text ends in a line break. The line totals the
// tests expect rely on a final break not opening another, empty line.
std::string join(const Lines& lines, const char* br = "\r\n") {
  std::string text;
  for (const auto& l : lines) text += l + br;
  return text;
}

const std::string kDashes(53, '-');

// Contiguous records of recordSize bytes covering [start, start + size).
Lines dataRun(int type, std::uint32_t start, std::uint32_t size, std::uint32_t recordSize, std::uint8_t seed = 0) {
  // The last record is shorter when size is not a multiple of recordSize. Each record's data
  // starts at the low byte of its own address plus seed, which lets a test predict an image byte
  // from its address. recordSize must not be 0, and start + size must stay within 32 bits, or the
  // loop bound wraps.
  Lines lines;
  for (std::uint32_t a = start; a < start + size; a += recordSize) {
    std::uint32_t n = std::min(recordSize, start + size - a);
    lines.push_back(srecord(type, a, fill(n, static_cast<std::uint8_t>(seed + a))));
  }
  return lines;
}

// Keeps the order of the parts, which matters because both block numbers and error line numbers
// depend on the position of a record in the file.
Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

TEST(S19Lines, SplitsOnEveryLineBreak) {
  // CR, LF and CRLF each end a line, but LF followed by CR is two breaks, so "a\n\rb" has an empty
  // line in the middle. A break at the end of the text adds no line: "" gives none and "\n" gives
  // one empty line.
  struct Case { const char* text; Lines expected; };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zym::SplitLines(c.text), c.expected) << c.text;
    // The same lines as views into one text.
    const zym::TextLines lines{std::string(c.text)};
    // The string that lines was made from was a temporary and is gone by now, so these checks hold
    // only if TextLines keeps the text its views point into.
    EXPECT_EQ(lines.size(), c.expected.size()) << c.text;
    EXPECT_EQ(Lines(lines.begin(), lines.end()), c.expected) << c.text;
  }
  EXPECT_EQ(zym::FirstLine("ab\r\ncd"), "ab");
}

TEST(S19Records, HexValueAndRecordType) {
  // '\xff' is a negative value where char is signed, so a digit lookup that used the character
  // directly as an index would miss its table. On failure int(c) prints the character code, which
  // stays readable for '\0' and '\xff'.
  const std::pair<char, int> hex[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1}};
  for (auto [c, v] : hex) EXPECT_EQ(S19::HexValue(c), v) << int(c);
  // -1 means the line does not start with S or s, which includes the empty line. -2 means the
  // prefix is there but is not followed by a supported type digit.
  const std::pair<const char*, int> types[] = {{"S0", 0}, {"S1", 1}, {"s2", 2}, {"S3", 3}, {"S5", 5}, {"S7", 7}, {"S8", 8},
                                               {"S9", 9}, {"S4", -2}, {"S6", -2}, {"SA", -2}, {"S", -2}, {"X1", -1}, {"", -1}};
  for (auto [line, v] : types) EXPECT_EQ(S19::RecordType(line), v) << line;
}

TEST(S19Records, CheckRecord) {
  // 0 is a valid record, -1 bad characters, -2 a wrong checksum and -3 a wrong length, tested in
  // the order characters, length, checksum. The checksum is the complement of the low byte of the
  // sum over count, address and data: 05+00+00+AA+BB = 16A, and the complement of 6A is 95. The
  // count must cover at least the address and checksum of its type, so S9 needs 3, S8 needs 4, and
  // S3 and S7 need 5.
  const std::pair<std::string, int> cases[] = {
      {"S1050000AABB95", 0},
      {"s1050000aabb95", 0},
      {"S1030000FC", 0},      // a data record may carry no data
      {"S9030000FC", 0},
      {"S1050000AABB96", -2},
      {"S1050000AABG95", -1},  // invalid characters come before the length
      {"S1G3", -1},
      {"S1 50000AABB95", -1},
      {"S1060000AABB95", -3},
      {"", -3},
      {"S1", -3},
      {"S10", -3},
      {"S9020000", -3},        // count below address + checksum
      {"S70400000000", -3},
      {"S3040000000000", -3},
      {"S8030000", -3},
      {"S5030003F9", 0},
      {"S1050000AABB95F", 0},  // a lone trailing digit is outside the count
      {"S401FF", -2},
      {"S401FE", 0},
      {"X1050000AABB95", 0},   // the first character is the type check's business
  };
  for (const auto& [line, v] : cases) EXPECT_EQ(S19::CheckRecord(line), v) << line;
}

TEST(S19Records, FieldFunctions) {
  const std::string s1 = srecord(1, 0x8400, {0x11, 0x22, 0x33});
  const std::string s2 = srecord(2, 0x123456, {0x44});
  const std::string s3 = srecord(3, 0x89ABCDEF, {0x55, 0x66});
  const std::string s7 = srecord(7, 0x00010400, {});
  const std::string s8 = srecord(8, 0x012345, {});
  const std::string s9 = srecord(9, 0x8400, {});
  const std::string s0 = srecord(0, 0, {'H', 'D', 'R', 0, 'X'});
  // exec and address are 64 bits wide so that -1 can mean "not in this record" while an address
  // such as 0x89ABCDEF stays positive.
  struct Case { std::string line; std::int64_t exec, address; int length; int byte0, byte1; };
  // Termination records have an execution address but no record address, data records the reverse,
  // and a header has neither. The length leaves out address and checksum: s1 has a count of 6,
  // less 2 address bytes and 1 checksum byte, which gives 3.
  const Case cases[] = {
      {s1, -1, 0x8400, 3, 0x11, 0x22},
      {s2, -1, 0x123456, 1, 0x44, 0},
      {s3, -1, 0x89ABCDEF, 2, 0x55, 0x66},
      {s7, 0x10400, -1, -1, -1, -1},
      {s8, 0x12345, -1, -1, -1, -1},
      {s9, 0x8400, -1, -1, -1, -1},
      {s0, -1, -1, -1, -1, -1},
      {"S1", -1, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S19::ExecAddress(c.line), c.exec) << c.line;
    EXPECT_EQ(S19::RecordAddress(c.line), c.address) << c.line;
    EXPECT_EQ(S19::DataLength(c.line), c.length) << c.line;
    EXPECT_EQ(S19::DataByte(c.line, 0), c.byte0) << c.line;
    // s2 holds a single data byte, so its byte1 entry is a filler that is not compared.
    if (c.length >= 2) {
      EXPECT_EQ(S19::DataByte(c.line, 1), c.byte1) << c.line;
    }
  }
  // An index past the data, a negative index and a digit that is not hexadecimal must all give a
  // negative result, which cannot be mistaken for a byte value of 0 to 255.
  EXPECT_LT(S19::DataByte(s1, 100), 0);
  EXPECT_LT(S19::DataByte(s1, -1), 0);
  EXPECT_LT(S19::DataByte("S1050000AXBB95", 0), 0);

  // Starts with old content to show that HeaderText replaces it. The text ends at the first zero
  // byte, so the X after it is dropped, and a record that is no header leaves the string empty.
  std::string text = "stale";
  S19::HeaderText(s0, text);
  EXPECT_EQ(text, "HDR");
  S19::HeaderText(s1, text);
  EXPECT_EQ(text, "");

  // Offsets count from the lowest data address of the whole file, here 0x8400 - 0x8000 = 0x400,
  // and are available without a call to Parse(). A termination record has no place in the image
  // and gives -1.
  S19 image = S19::FromText(join({srecord(1, 0x8000, {1}), s1}));
  EXPECT_EQ(image.LowestAddress(), 0x8000u);
  EXPECT_EQ(image.RecordOffset(s1), 0x400);
  EXPECT_EQ(image.RecordOffset(s9), -1);
}

TEST(S19Parse, ContiguousS1BlockListing) {
  // 0x1800 is 6144 bytes, which makes 192 records of 32 bytes; the terminator brings the file to
  // 193 lines. The block ends at 0x8400 + 0x1800 - 1 = 0x9BFF.
  const Lines lines = concat({dataRun(1, 0x8400, 0x1800, 32), {srecord(9, 0x8400, {})}});
  S19 image = S19::FromText(join(lines));
  ASSERT_TRUE(image.Parse());
  const Lines expected = {"Record\tType\tStart\tEnd\tSize\tBlock", kDashes, "DATA\tS19\t$8400\t$9BFF\t6144\t1\t1", "TERM\tS19",
                          "Execution address = $8400", " ", "Total data size = 6144 bytes", "Total number of lines = 193"};
  EXPECT_EQ(image.Listing(), expected);
  EXPECT_EQ(image.LowestAddress(), 0x8400u);
  EXPECT_EQ(image.ExecAddress(), 0x8400);
  EXPECT_EQ(image.TotalDataSize(), 6144u);
  EXPECT_EQ(image.Image()[0], 0x00);  // fill() starts each record at its low address byte
  EXPECT_EQ(image.Image()[0x17FF], static_cast<std::uint8_t>(0x9BE0 + 31));
  // Index 0x1800 is the first one behind the data. Image bytes that no record writes read as 0xFF.
  EXPECT_EQ(image.Image()[0x1800], 0xFF);
}

TEST(S19Parse, BlockListingsByRecordType) {
  // A block is a run of data records with adjoining addresses. The one closed by a terminator
  // shows its number twice; the one closed by the next data record shows it twice for S1 but once
  // for S2 and S3. These odd columns are part of the expected output, so a change to the listing
  // code must keep them. S5 records add no listing line but do count in the total number of lines.
  struct Case { const char* name; Lines lines; Lines expected; };
  const Case cases[] = {
      {"two S2 blocks: the first number once",
       concat({dataRun(2, 0x10000, 64, 16), dataRun(2, 0x20000, 16, 16), {srecord(8, 0x10000, {})}}),
       {"Record\tType\tStart\tEnd\tSize\tBlock", kDashes, "DATA\tS28\t$010000\t$01003F\t64\t1", "DATA\tS28\t$020000\t$02000F\t16\t2\t2",
        "TERM\tS28", "Execution address = $010000", " ", "Total data size = 80 bytes", "Total number of lines = 6"}},
      {"two S1 blocks: the first number twice",
       concat({{srecord(0, 0, {'H', 'D', 'R'})}, dataRun(1, 0x1000, 8, 8), {"S5030001FB"}, dataRun(1, 0x2000, 4, 4),
               {srecord(9, 0x1000, {})}}),
       {"HEADER string = HDR", "Record\tType\tStart\tEnd\tSize\tBlock", kDashes, "DATA\tS19\t$1000\t$1007\t8\t1\t1",
        "DATA\tS19\t$2000\t$2003\t4\t2\t2", "TERM\tS19", "Execution address = $1000", " ", "Total data size = 12 bytes",
        "Total number of lines = 5"}},
      {"S3 columns",
       concat({dataRun(3, 0x80000, 10, 5), dataRun(3, 0x90000, 1, 1), {srecord(7, 0x80000, {})}}),
       {"Record\tType\tStart\t\tEnd\t\tSize\tBlock", kDashes, "DATA\tS37\t$00080000\t$00080009\t10\t1",
        "DATA\tS37\t$00090000\t$00090000\t1\t2\t2", "TERM\tS37", "Execution address = $00080000", " ", "Total data size = 11 bytes",
        "Total number of lines = 4"}},
      {"no terminator",
       dataRun(1, 0x8000, 4, 4),
       {"Record\tType\tStart\tEnd\tSize\tBlock", kDashes, "\t$8003\t4", "\t1", "ERROR: terminator record not found.", " ",
        "Total data size = 4 bytes", "Total number of lines = 1"}},
      {"lower-case prefix",
       {"s1050000AABB95", "s9030000fc"},
       {"Record\tType\tStart\tEnd\tSize\tBlock", kDashes, "DATA\tS19\t$0000\t$0001\t2\t1\t1", "TERM\tS19", "Execution address = $0000",
        " ", "Total data size = 2 bytes", "Total number of lines = 2"}},
      {"data after the terminator starts a new block",
       concat({dataRun(1, 0x100, 2, 2), {srecord(9, 0x100, {})}, dataRun(1, 0x102, 2, 2), {srecord(9, 0x102, {})}}),
       {"Record\tType\tStart\tEnd\tSize\tBlock", kDashes, "DATA\tS19\t$0100\t$0101\t2\t1\t1", "TERM\tS19", "Execution address = $0100",
        "DATA\tS19\t$0102\t$0103\t2\t2\t2", "TERM\tS19", "Execution address = $0102", " ", "Total data size = 4 bytes",
        "Total number of lines = 4"}},
  };
  for (const auto& c : cases) {
    S19 image = S19::FromText(join(c.lines, "\n"));
    // A missing terminator puts an ERROR line in the listing, yet Parse() still succeeds, so
    // callers cannot take that line as a sign of failure.
    EXPECT_TRUE(image.Parse()) << c.name;
    EXPECT_EQ(image.Listing(), c.expected) << c.name;
  }
}

TEST(S19Parse, RefusedFiles) {
  const std::string s9 = srecord(9, 0, {});
  // imageSize goes to FromText and limits how far a record may lie above the lowest address. tail
  // is the pair of lines that must end the listing, whatever lines earlier records have added
  // before the error.
  struct Case { const char* name; std::string text; std::uint32_t imageSize; Lines tail; };
  const Case cases[] = {
      {"checksum in line 3",
       join({srecord(1, 0, {1}), srecord(1, 1, {2}), "S1040002030F", s9}), 0x1000,
       {"Error on line 3. ", "SRecord checksum is invalid."}},
      {"invalid characters", join({srecord(1, 0, {1}), "S1040002O3F6"}), 0x1000,
       {"Error on line 2. ", "SRecord contains invalid characters."}},
      {"empty line inside", "S104000001FA\r\n\r\nS9030000FC\r\n", 0x1000, {"Error on line 2. ", "SRecord length is invalid."}},
      {"short terminator", join({srecord(1, 0, {1}), "S9020000"}), 0x1000, {"Error on line 2. ", "SRecord length is invalid."}},
      {"record beyond the image", join({srecord(1, 0, {1}), srecord(1, 0x1000, {2}), s9}), 0x1000,
       {"Error on line 2. ", "SRecord data lies outside the firmware image."}},
      {"record reaching past the image", join({srecord(1, 0, {1}), srecord(1, 0xFFF, {2, 3}), s9}), 0x1000,
       {"Error on line 2. ", "SRecord data lies outside the firmware image."}},
      {"address above 0x7FFFFFFF below a lower one", join({srecord(3, 0x80000000, {1}), srecord(3, 0x1000, {2})}), 0x400000,
       {"Error on line 1. ", "SRecord data lies outside the firmware image."}},
      {"data past the 32-bit address space", join({srecord(3, 0xFFFFFFFF, {1, 2})}), 0x1000,
       {"Error on line 1. ", "SRecord data lies outside the firmware image."}},
      {"no data record", join({srecord(0, 0, {'A'}), s9}), 0x1000, {"Error on line 3. ", "SRecord file contains no data record."}},
      {"empty file", "", 0x1000, {"Error on line 1. ", "SRecord file contains no data record."}},
  };
  for (const auto& c : cases) {
    S19 image = S19::FromText(c.text, c.imageSize);
    EXPECT_FALSE(image.Parse()) << c.name;
    const auto& listing = image.Listing();
    // Stops the test here if the listing is too short, since end() - 2 below would otherwise point
    // before its start.
    ASSERT_GE(listing.size(), 2u) << c.name;
    EXPECT_EQ(Lines(listing.end() - 2, listing.end()), c.tail) << c.name;
    EXPECT_EQ(image.ImageSize(), c.imageSize);
  }
  // A file that cannot be opened gives 0xFFFFFFFF as its lowest address, the same value as a file
  // with no usable data record.
  S19 unreadable("/nonexistent/zym/firmware.s19");
  EXPECT_FALSE(unreadable.Parse());
  EXPECT_EQ(unreadable.LowestAddress(), 0xFFFFFFFFu);
}

TEST(S19Parse, LinesLongerThan255CharactersAreReadWhole) {
  // The count byte covers 2 address bytes, 252 data bytes and 1 checksum byte, 255 in all and the
  // most it can hold. With the type and the count itself the line has 2 + 2 + 2 * 255 = 514
  // characters.
  const std::string line = srecord(1, 0x2000, fill(252, 1));  // count 255: a line of 514 characters
  ASSERT_EQ(line.size(), 514u);
  S19 image = S19::FromText(line + "\r\n" + srecord(9, 0x2000, {}));
  ASSERT_TRUE(image.Parse());
  EXPECT_EQ(image.TotalDataSize(), 252u);
  EXPECT_EQ(image.Image()[251], 252);
  // LastUsedAddress gives the address after the last byte that is not 0xFF: the last byte is at
  // 0x20FB, the result is 0x20FC.
  EXPECT_EQ(image.LastUsedAddress(), 0x2000u + 252);
}

// A file gives no more listing lines of its own records than the limit, then
// one line with the count of the others, then its closing lines: a file of
// many termination, header or separate data records costs no line each.
TEST(S19Parse, ListingOfManyRecordsIsCut) {
  constexpr std::size_t kLimit = S19::kListingLineLimit;
  const std::string data = srecord(1, 0x100, {1, 2});
  const std::string s9 = srecord(9, 0x100, {});
  // Every repeated terminator adds two listing lines, TERM and its execution address, which makes
  // this the quickest way past the limit.
  const Lines s9s(kLimit, s9);
  // Records one byte long at every other address: none continues the last.
  Lines gaps;
  for (std::uint32_t i = 0; i < kLimit; ++i) gaps.push_back(srecord(3, 0x10000 + 2 * i, {0x5A}));
  // Builds the expected line of a block from its number, which starts at 1. The listing opens with
  // the column line and the dashes, so block 1 is at index 2 and block kLimit - 2 at index kLimit
  // - 1, the last one shown.
  auto block = [](std::uint32_t number) {
    char line[64];
    const unsigned a = 0x10000 + 2 * (number - 1);
    std::snprintf(line, sizeof line, "DATA\tS37\t$%08X\t$%08X\t1\t%u", a, a, number);
    return std::string(line);
  };
  auto cut = [](std::size_t n) { return "Listing cut after 4096 lines: " + std::to_string(n) + " more lines not shown."; };
  auto totals = [](std::size_t bytes, std::size_t lines) {
    return Lines{" ", "Total data size = " + std::to_string(bytes) + " bytes", "Total number of lines = " + std::to_string(lines)};
  };

  struct Case {
    const char* name;
    Lines lines;
    bool parsed;
    std::string firstShown;
    std::string lastShown;  // the listing's line kLimit - 1
    std::string cutLine;    // empty: nothing is cut
    Lines tail;
  };
  const std::string s1Columns = "Record\tType\tStart\tEnd\tSize\tBlock";
  const std::string s3Columns = "Record\tType\tStart\t\tEnd\t\tSize\tBlock";
  const std::string header = "HEADER string = H";
  // The number in the cut line is the file's own lines less kLimit. For gaps with a terminator
  // that is 2 + 4096 + 2 - 4096 = 4. Without a terminator the last block stays open and appears in
  // the closing lines, so 2 + 4095 - 4096 = 1 is cut. The last two rows fix the boundary: exactly
  // kLimit lines give no cut line, one more does.
  const Case cases[] = {
      // 3 + 2 * kLimit lines: column header, block, then TERM and execution
      // address per record; kLimit of them are shown.
      {"termination records", concat({{data}, s9s}), true, s1Columns, "TERM\tS19", cut(3 + kLimit), totals(2, kLimit + 1)},
      {"header records", concat({Lines(kLimit, srecord(0, 0, {'H'})), {data, s9}}), true, header, header, cut(5),
       totals(2, kLimit + 2)},
      {"data records that do not continue the last", concat({gaps, {srecord(7, 0x10000, {})}}), true, s3Columns, block(kLimit - 2), cut(4),
       totals(kLimit, kLimit + 1)},
      {"no terminator after the cut", gaps, true, s3Columns, block(kLimit - 2), cut(1),
       concat({{"\t$00011FFE\t1", "\t4096", "ERROR: terminator record not found."}, totals(kLimit, kLimit)})},
      {"invalid line after the cut", concat({{data}, s9s, {"S1040002030F"}}), false, s1Columns, "TERM\tS19", cut(3 + kLimit),
       {"Error on line 4098. ", "SRecord checksum is invalid."}},
      {"as many lines as the limit", concat({Lines(kLimit - 5, srecord(0, 0, {'H'})), {data, s9}}), true, header,
       "Execution address = $0100", "", totals(2, kLimit - 3)},
      {"one line more than the limit", concat({Lines(kLimit - 4, srecord(0, 0, {'H'})), {data, s9}}), true, header, "TERM\tS19", cut(1),
       totals(2, kLimit - 2)},
  };
  for (const auto& c : cases) {
    S19 image = S19::FromText(join(c.lines));
    EXPECT_EQ(image.Parse(), c.parsed) << c.name;
    const auto& listing = image.Listing();
    const std::size_t cutLines = c.cutLine.empty() ? 0 : 1;
    // The size must be right before anything is indexed. It also proves that the closing lines
    // come in full on top of the limit.
    ASSERT_EQ(listing.size(), kLimit + cutLines + c.tail.size()) << c.name;
    EXPECT_EQ(listing[kLimit - 1], c.lastShown) << c.name;
    // Without a cut, index kLimit already belongs to the closing lines, so there is nothing to
    // compare it with.
    if (cutLines) {
      EXPECT_EQ(listing[kLimit], c.cutLine) << c.name;
    }
    EXPECT_EQ(Lines(listing.end() - static_cast<std::ptrdiff_t>(c.tail.size()), listing.end()), c.tail) << c.name;
    EXPECT_EQ(listing[0], c.firstShown) << c.name;
  }
}

namespace {

// Writes a file of exactly size bytes of valid records: one data record, a
// termination record and S5 records (which list nothing) to fill it; returns
// its number of lines.
std::size_t writeRecordsOfSize(const std::filesystem::path& path, std::uint64_t size) {
  std::string text = srecord(1, 0x100, {1, 2}) + "\n" + srecord(9, 0x100, {}) + "\n";
  const std::string s5 = srecord(5, 0, {});  // 10 characters: 11 with LF, 12 with CRLF
  // size must be no smaller than the two records above, since the subtraction is unsigned.
  const std::uint64_t rest = size - text.size();
  // A CRLF record is 12 bytes, one more than an LF record, so rest % 11 of them leave a remainder
  // that 11 divides. For rest = 35 that is 2 CRLF records (24 bytes) and (35 - 24) / 11 = 1 LF
  // record. rest must be at least 12 times crlf, at most 120, for the count of LF records not to
  // wrap.
  const std::uint64_t crlf = rest % 11;
  text.reserve(static_cast<std::size_t>(size));
  for (std::uint64_t i = 0; i < crlf; ++i) text += s5 + "\r\n";
  const std::uint64_t lf = (rest - 12 * crlf) / 11;
  for (std::uint64_t i = 0; i < lf; ++i) text += s5 + "\n";
  EXPECT_EQ(text.size(), size);
  // Binary mode keeps the line breaks, and with them the size, as counted. The temporary stream
  // closes at the end of the statement, so the file is complete when the caller opens it.
  std::ofstream(path, std::ios::binary) << text;
  return static_cast<std::size_t>(2 + crlf + lf);
}

}  // namespace

// The largest image any loader takes needs no larger file; a larger one is
// refused before a byte of it is read, with a line that says why.
TEST(S19Parse, FileLargerThanAnyImageNeedsIsRefused) {
  zym::testing::ScratchFolder scratch("zym_s19_size");
  constexpr std::uint64_t kMax = S19::kMaxFileBytes;
  auto tooLarge = [](std::uint64_t bytes) {
    return Lines{"SRecord file is too large: " + std::to_string(bytes) + " bytes, a firmware file has at most 33554432."};
  };
  // records chooses between a file full of valid lines and a bare file of the right size. listing
  // is compared for refused files; an accepted one is judged by its data size and its last line.
  struct Case { const char* name; std::uint64_t size; bool records; bool parsed; Lines listing; };
  const Case cases[] = {
      {"records up to the limit", kMax, true, true, {}},
      {"records one byte beyond it", kMax + 1, true, false, tooLarge(kMax + 1)},
      {"220 MB, never read", 220'000'000, false, false, tooLarge(220'000'000)},
  };
  for (const auto& c : cases) {
    const auto path = scratch / "image.s19";
    std::size_t lines = 0;
    if (c.records) {
      lines = writeRecordsOfSize(path, c.size);
    } else {
      // The stream is closed before resize_file extends the file, so no later flush can change its
      // size.
      std::ofstream(path, std::ios::binary).put('S');
      std::filesystem::resize_file(path, c.size);  // sparse: costs no disk
    }
    S19 image(path.string());
    EXPECT_EQ(image.Parse(), c.parsed) << c.name;
    if (c.parsed) {
      EXPECT_EQ(image.TotalDataSize(), 2u) << c.name;
      EXPECT_EQ(image.Listing().back(), "Total number of lines = " + std::to_string(lines)) << c.name;
    } else {
      EXPECT_EQ(image.Listing(), c.listing) << c.name;
      // A refused file leaves no lines behind, in keeping with its content not having been read.
      EXPECT_TRUE(image.Lines().empty()) << c.name;
    }
  }
  // Text handed over in memory has the same limit and the same message as a file.
  S19 text = S19::FromText(std::string(kMax + 1, 'S'));
  EXPECT_FALSE(text.Parse());
  EXPECT_EQ(text.Listing(), tooLarge(kMax + 1));
}

TEST(S19Addresses, LowestAddress) {
  struct Case { const char* name; Lines lines; std::uint32_t lowest; };
  // The search works without Parse(). An invalid line ends it while no data record has been found,
  // but is skipped afterwards: the bad record at address 0 does not win over 0x80. An address
  // above 0x7FFFFFFF is taken from the first data record alone, so the later 0x80000000 does not
  // replace 0x90000000 although it is smaller.
  const Case cases[] = {
      {"smallest of all records", {srecord(2, 0x10000, {1}), srecord(2, 0x8000, {1}), srecord(2, 0x9000, {1})}, 0x8000},
      {"invalid line before the first data record", {"S1", srecord(1, 0x100, {1})}, 0xFFFFFFFF},
      {"invalid lines later are passed over", {srecord(1, 0x100, {1}), "S1040000010B", srecord(1, 0x80, {1})}, 0x80},
      {"addresses above 0x7FFFFFFF count only first", {srecord(3, 0x90000000, {1}), srecord(3, 0x80000000, {1})}, 0x90000000},
      {"no data record", {srecord(9, 0, {})}, 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(S19::FromText(join(c.lines)).LowestAddress(), c.lowest) << c.name;
}

TEST(S19Addresses, LastUsedAndEndAddress) {
  struct Case {
    const char* name;
    Lines lines;
    std::uint32_t lastUsed, end;
  };
  // Both results are the address after the last byte that is not 0xFF, or the image base if there
  // is none. EndAddress also ignores bytes above a limit chosen by the execution address, the
  // limit itself being included: with 0x6FFFF, the byte there counts and the one at 0x70000 does
  // not, which gives 0x70000. A data byte of 0xFF cannot be told from an unwritten one.
  const Case cases[] = {
      {"byte at the last image index", {srecord(2, 0, {1}), srecord(2, 0x3FFFFF, {2})}, 0x400000, 1},
      {"no terminator: limit 0x6FFFF", {srecord(3, 0x6FFFF, {1}), srecord(3, 0x70000, {2})}, 0x70001, 0x70000},
      {"exec 0x4000-0x7FFF: limit 0x1BFFF", {srecord(2, 0x1BFFF, {1}), srecord(2, 0x1C000, {2}), srecord(9, 0x4400, {})}, 0x1C001,
       0x1C000},
      {"other exec: limit 0x1FFFFF", {srecord(2, 0x1FFFFF, {1}), srecord(2, 0x200000, {2}), srecord(9, 0x8000, {})}, 0x200001, 0x200000},
      {"limit below the image base", {srecord(3, 0x80000, {1}), srecord(7, 0x10000, {})}, 0x80001, 0x80000},
      {"trailing 0xFF data does not count", {srecord(1, 0x100, {1, 0xFF, 0xFF}), srecord(9, 0, {})}, 0x101, 0x101},
      {"only 0xFF data", {srecord(1, 0x100, {0xFF}), srecord(9, 0, {})}, 0x100, 0x100},
  };
  for (const auto& c : cases) {
    S19 image = S19::FromText(join(c.lines));
    ASSERT_TRUE(image.Parse()) << c.name;
    EXPECT_EQ(image.LastUsedAddress(), c.lastUsed) << c.name;
    EXPECT_EQ(image.EndAddress(), c.end) << c.name;
  }
}

TEST(S19Addresses, ScansAreRelativeToTheImageSize) {
  // The second record fills index 0xFFF, the last of this small image. A scan that assumed the
  // default size would run past the end, and one that forgot the base would give 0x1000 instead of
  // 0x2000.
  S19 image = S19::FromText(join({srecord(1, 0x1000, {1}), srecord(1, 0x1FFF, {2})}), 0x1000);
  ASSERT_TRUE(image.Parse());
  EXPECT_EQ(image.LastUsedAddress(), 0x2000u);
  EXPECT_EQ(image.EndAddress(), 0x2000u);
  EXPECT_EQ(image.Image().size(), 0x1000u);
}

TEST(S19Package, NameDispatch) {
  // The extension counts in either case but must end the name and have something before it, so
  // ".fwp" is no package name. Only the name is judged here; none of these files has to exist.
  const std::pair<const char*, bool> names[] = {{"a.fwp", true}, {"dir/FW.FWP", true}, {"x.Fwp", true}, {".fwp", false},
                                                {"a.fwpx", false}, {"a.s19", false}, {"fwp", false}};
  for (auto [name, package] : names) EXPECT_EQ(S19::IsPackageName(name), package) << name;
  S19 image("/nonexistent/zym/package.fwp");
  EXPECT_FALSE(image.IsPackage());
  EXPECT_TRUE(image.Lines().empty());
  // 0x7FFFFFFF stands for "no execution address", also after a package that could not be opened.
  EXPECT_EQ(image.ExecAddress(), 0x7FFFFFFF);
  EXPECT_FALSE(image.Parse());
}
