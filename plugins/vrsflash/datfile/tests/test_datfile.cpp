/*
 * Checks the command-file reader, mostly on texts held in memory. A table of cases gives each text
 * to Parse and compares the status and the byte count of each command; small helpers build the
 * well-formed texts. Separate tests cover what the table does not show: byte values, names, the
 * listing and reading from disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "datfile/datfile.h"

namespace {

// Ends without a separator, so that the caller can put the ';' that closes the header directly
// behind the last byte.
std::string header32(const char* last = "00") {
  std::string s;
  for (int i = 0; i < 31; ++i) s += "00 ";
  return s + last;
}

// A well-formed command whose byteCount comes out as 32 + dataBytes. With no data the section is a
// lone ';' line; otherwise the last byte carries the ';'.
std::string command(const std::string& name, int dataBytes) {
  std::string s = name + "\n" + header32() + ";\n";
  if (dataBytes == 0) return s + ";\n";
  for (int i = 0; i < dataBytes; ++i) s += (i + 1 < dataBytes) ? "11 " : "11;";
  return s + "\n";
}

struct Case {
  const char* what;
  std::string text;
  CDATFile::Status status;
  std::vector<int> counts;  // byte count of each command
};

class DatReader : public ::testing::TestWithParam<Case> {};

TEST_P(DatReader, Reads) {
  const Case& c = GetParam();
  CDATFile f;
  EXPECT_EQ(f.Parse(c.text), c.status) << c.what;
  // Must stop the test on a mismatch, because the loop below indexes the commands by the expected
  // count.
  ASSERT_EQ(f.count(), static_cast<int>(c.counts.size())) << c.what;
  for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(f.command(static_cast<int>(i)).byteCount, c.counts[i]) << c.what;
}

std::string many(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += command("C" + std::to_string(i), 0);
  return s;
}

// The counts cover header and data together: "header split over lines" has 3 + 1 header bytes and
// 1 data byte, so 5. Refused files expect an empty list, which shows that commands read before the
// refusal are dropped too. The cases are named by index because gtest allows no spaces or
// punctuation in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, DatReader,
    ::testing::Values(
        Case{"only comments and blank lines", "# a\n\n#b\n\n", CDATFile::Status::Ok, {}},
        Case{"header then a lone ';' line", command("Reset", 0), CDATFile::Status::Ok, {32}},
        Case{"header and data", command("Set baud rate", 4), CDATFile::Status::Ok, {36}},
        Case{"comments and blanks anywhere", "#x\nA\n\n" + header32() + ";\n# mid\n\n01 02;\n", CDATFile::Status::Ok, {34}},
        Case{"header split over lines", "A\n00 00 00\n00;\n05;\n", CDATFile::Status::Ok, {5}},
        Case{"data over several lines", "A\n00;\n01 02\n03;\n", CDATFile::Status::Ok, {4}},
        Case{"unterminated last command", command("A", 0) + "B\n" + header32() + ";\n01 02\n", CDATFile::Status::Ok, {32}},
        Case{"CRLF file", "A\r\n00 01;\r\n;\r\nB\r\n02;\r\n03;\r\n", CDATFile::Status::Ok, {2, 2}},
        Case{"semicolon separated tokens", "A\n00;01;02;\n;\n", CDATFile::Status::Ok, {3}},
        Case{"288 bytes are one full mail", command("A", 256), CDATFile::Status::Ok, {288}},
        Case{"289 bytes are refused", command("A", 257), CDATFile::Status::CommandTooLong, {}},
        Case{"a token that is not hex", "A\n00 0x1;\n;\n", CDATFile::Status::BadToken, {}},
        Case{"a letter beyond F", "A\n0G;\n;\n", CDATFile::Status::BadToken, {}},
        Case{"1024 commands", many(1024), CDATFile::Status::Ok, std::vector<int>(1024, 32)},
        Case{"1025 commands are refused", many(1025), CDATFile::Status::TooManyCommands, {}}),
    [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

// Tokens of one, two and three digits, in both letter cases; "1ff" must give 0xFF.
TEST(DatReader, HexTokensKeepTheirLowByte) {
  CDATFile f;
  ASSERT_EQ(f.Parse("A\nff FF 1ff 0 a;\n;\n"), CDATFile::Status::Ok);
  ASSERT_EQ(f.count(), 1);
  const auto& b = f.command(0).bytes;
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[2], 0xFF);
  EXPECT_EQ(b[3], 0x00);
  EXPECT_EQ(b[4], 0x0A);
}

// The second command shows that the 45 characters cut from the first name do not spill into what
// follows.
TEST(DatReader, NameKeeps255CharactersAndDropsCarriageReturn) {
  CDATFile f;
  const std::string longName(300, 'n');
  ASSERT_EQ(f.Parse(longName + "\r\n00;\n;\nShort\r\n00;\n;\n"), CDATFile::Status::Ok);
  ASSERT_EQ(f.count(), 2);
  EXPECT_EQ(f.command(0).name, std::string(255, 'n'));
  EXPECT_EQ(f.command(1).name, "Short");
}

// The sizes are 32 + 4 = 36 and 32 + 0 = 32.
TEST(DatReader, ListingGivesIndexByteCountAndName) {
  CDATFile f;
  ASSERT_EQ(f.Parse(command("A", 4) + command("B", 0)), CDATFile::Status::Ok);
  const std::vector<std::string> expected = {"Index\tSize\tName", std::string(37, '-'), "0\t36\tA", "1\t32\tB"};
  EXPECT_EQ(datListingLines(f), expected);
}

TEST(DatReader, ReadsFromFileAndReportsAMissingOne) {
  CDATFile f;
  EXPECT_FALSE(f.Read("/nonexistent/file.dat"));
  EXPECT_EQ(f.count(), 0);

  const std::string path = std::string(::testing::TempDir()) + "/reader.dat";
  {
    // The block closes the stream, so the text is on disk before Read opens the file.
    std::ofstream out(path, std::ios::binary);
    out << command("Set baud rate", 2);
  }
  EXPECT_TRUE(f.Read(path));
  ASSERT_EQ(f.count(), 1);
  EXPECT_EQ(f.command(0).name, "Set baud rate");
  std::remove(path.c_str());
}

}  // namespace
