/*
 * Checks how the S020 header line of a firmware file is read by two sets of functions that share
 * one record type but differ in their rules. A table pairs each text with the result and record
 * expected from both: the support check and the tool check. Its lines are built by overwriting
 * fields at fixed character positions in a line of zeros. The last test goes through real files
 * and also through the form that keeps its result in one shared record, where each call replaces
 * what the previous one left.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/s0header.h"
#include "test_scratch.h"

using zym::HeaderCheck;
using zym::S0Header;

namespace {

// A 68-character S020 line of '0's with the given texts put in at their
// character positions.
std::string headerLine(std::initializer_list<std::pair<std::size_t, std::string>> fields) {
  // Positions count from the S, so the first field after "S020" is at 4. Each text replaces as
  // many characters as it has, which keeps the length at 68 as long as it ends within the line.
  std::string line = "S020" + std::string(64, '0');
  for (const auto& [pos, text] : fields) line.replace(pos, text.size(), text);
  return line;
}

// The text at 58 is the file tag in hex ASCII: 56 52 53 00 is "VRS" and a zero byte. The module id
// stands at 18, the network id at 22, and the start and end addresses at 42 and 50.
const std::string kVrsLine = headerLine({{12, "12"}, {14, "34"}, {16, "56"}, {18, "0101"}, {22, "00a3"}, {26, "10"},
                                         {28, "20"}, {30, "7F"}, {32, "3C"}, {42, "00010400"}, {50, "0007FFFF"},
                                         {58, "56525300"}});
const std::string kVrmLine = headerLine({{12, "01"}, {18, "0201"}, {26, "12"}, {58, "56524D00"}});
// With the VRC tag the fields sit elsewhere: the first two bytes at 4 and 6 and the module id at
// 10.
const std::string kVrcLine = headerLine({{4, "AB"}, {6, "CD"}, {10, "0701"}, {58, "56524300"}});

S0Header tagged(const char* tag) {
  S0Header h;
  h.Present = 1;
  // Copies the letters without a terminator, so the four letters of "VRSA" fit the field exactly.
  // Shorter tags rely on the rest of FileType being zero already.
  std::memcpy(h.FileType, tag, std::strlen(tag));
  return h;
}

void expectSame(const S0Header& got, const S0Header& want, const std::string& name) {
  EXPECT_EQ(got.Present, want.Present) << name;
  EXPECT_EQ(got.Hdr1, want.Hdr1) << name;
  EXPECT_EQ(got.Hdr2, want.Hdr2) << name;
  EXPECT_EQ(got.Hdr3, want.Hdr3) << name;
  EXPECT_EQ(got.DecimalA, want.DecimalA) << name;
  EXPECT_EQ(got.DecimalB, want.DecimalB) << name;
  EXPECT_EQ(got.Hdr4, want.Hdr4) << name;
  EXPECT_EQ(got.HwFuncId, want.HwFuncId) << name;
  EXPECT_EQ(got.ModuleId, want.ModuleId) << name;
  EXPECT_EQ(got.NetworkId, want.NetworkId) << name;
  EXPECT_EQ(got.StartAddress, want.StartAddress) << name;
  EXPECT_EQ(got.EndAddress, want.EndAddress) << name;
  // Compared as four raw bytes, because a four-letter tag fills the field and leaves no terminator
  // for a string compare.
  EXPECT_EQ(std::memcmp(got.FileType, want.FileType, 4), 0) << name;
}

// One input with two expectations, since the same text may be refused by one check and usable for
// the other.
struct Case {
  std::string name;
  std::string text;
  HeaderCheck supportResult;
  S0Header supportHeader;
  HeaderCheck toolResult;
  S0Header toolHeader;
};

std::vector<Case> cases() {
  S0Header vrsSupport = tagged("VRS");
  vrsSupport.Hdr1 = 0x12, vrsSupport.Hdr2 = 0x34, vrsSupport.Hdr3 = 0x56, vrsSupport.ModuleId = 0x0101;
  vrsSupport.NetworkId = 0xA3, vrsSupport.DecimalA = 10, vrsSupport.DecimalB = 20, vrsSupport.HwFuncId = 0x3C;
  vrsSupport.StartAddress = 0x10400, vrsSupport.EndAddress = 0x7FFFF;
  // The tool reads the fields at 26 and 28 as hex, so "10" is 0x10 where the support check gets
  // decimal 10. It also fills Hdr4 from position 30, which the support check leaves at 0.
  S0Header vrsTool = vrsSupport;
  vrsTool.DecimalA = 0x10, vrsTool.DecimalB = 0x20, vrsTool.Hdr4 = 0x7F;

  S0Header vrmTool = tagged("VRM");
  vrmTool.Hdr1 = 0x01, vrmTool.ModuleId = 0x0201, vrmTool.DecimalA = 0x12;

  S0Header vrcSupport = tagged("VRC");
  // The support check takes two digits of the VRC module id, "07", and the tool takes all four,
  // "0701".
  vrcSupport.Hdr1 = 0xAB, vrcSupport.Hdr2 = 0xCD, vrcSupport.ModuleId = 0x07;
  S0Header vrcTool = vrcSupport;
  vrcTool.ModuleId = 0x0701;

  // Non-digits end a field: "1G" gives 1, a decimal "1A" gives 1, as hex 0x1A.
  const std::string sloppy = headerLine({{12, "1G"}, {18, "01x1"}, {26, "1A"}, {58, "56525300"}});
  S0Header sloppySupport = tagged("VRS");
  // The digits of "01x1" end at the x, so the module id is 1.
  sloppySupport.Hdr1 = 1, sloppySupport.ModuleId = 0x01, sloppySupport.DecimalA = 1;
  S0Header sloppyTool = sloppySupport;
  sloppyTool.DecimalA = 0x1A;

  // The fourth tag byte is 0x41, the letter A, instead of zero. The support check refuses such a
  // tag and the tool accepts it, but neither reads the number fields: the module id stays 0
  // although the line holds 0101.
  S0Header vrsa = tagged("VRSA");
  S0Header none;
  // In the short VRS line, 20 kept characters and 38 fillers put the tag at 58 again, so it is
  // recognised although the line has only 64 characters. Of the module id just "01" survives
  // before the fillers, which gives 1.
  return {
      {"VRS header", kVrsLine + "\r\nS9030000FC\r\n", HeaderCheck::Usable, vrsSupport, HeaderCheck::Usable, vrsTool},
      {"VRM refused by the support check only", kVrmLine + "\n", HeaderCheck::Refused, tagged("VRM"), HeaderCheck::Usable, vrmTool},
      {"VRC module id two or four digits", kVrcLine, HeaderCheck::Usable, vrcSupport, HeaderCheck::Usable, vrcTool},
      {"sloppy digits", sloppy, HeaderCheck::Usable, sloppySupport, HeaderCheck::Usable, sloppyTool},
      {"tag without zero", headerLine({{18, "0101"}, {58, "56525341"}}), HeaderCheck::Refused, vrsa, HeaderCheck::Usable, vrsa},
      {"ordinary S0 record", "S00600004844521B\nS9030000FC\n", HeaderCheck::Usable, none, HeaderCheck::Usable, none},
      {"no S0 record", "S1050000AABB95\n", HeaderCheck::Usable, none, HeaderCheck::Usable, none},
      {"empty first line", "\nS020", HeaderCheck::Usable, none, HeaderCheck::Usable, none},
      {"short S020 line", "S02012\nS9030000FC", HeaderCheck::Refused, tagged(""), HeaderCheck::Usable, tagged("")},
      {"VRS tag on a short line", std::string(kVrsLine, 0, 20) + std::string(38, 'x') + "565253", HeaderCheck::Usable,
       [] { S0Header h = tagged("VRS"); h.Hdr1 = 0x12, h.Hdr2 = 0x34, h.Hdr3 = 0x56, h.ModuleId = 0x01; return h; }(),
       HeaderCheck::Usable,
       [] { S0Header h = tagged("VRS"); h.Hdr1 = 0x12, h.Hdr2 = 0x34, h.Hdr3 = 0x56, h.ModuleId = 0x01; return h; }()},
      {"empty file", "", HeaderCheck::Unreadable, none, HeaderCheck::Unreadable, none},
  };
}

class TempFile {
public:
  // The members are initialised before this body runs, so path_ is ready for use. The temporary
  // stream closes at the end of the statement, and the content is complete when the constructor
  // returns.
  explicit TempFile(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  const std::string& path() const { return path_; }

private:
  // Must stay declared before path_, whose initialiser uses it; members are initialised in order
  // of declaration.
  zym::testing::ScratchFolder folder_{"zym_s0header"};
  std::string path_ = folder_ / "file.s19";
};

}  // namespace

TEST(S0Header, BothChecksOverTable) {
  for (const auto& c : cases()) {
    S0Header h;
    h.ModuleId = 0x5555;  // every check starts from a cleared record
    EXPECT_EQ(zym::CheckS0HeaderText(c.text, h), c.supportResult) << c.name;
    expectSame(h, c.supportHeader, "support: " + c.name);
    // The record still holds the first check's values plus this planted one, so the second
    // comparison also shows that nothing is carried over.
    h.NetworkId = 0x5555;
    EXPECT_EQ(zym::CheckFirmwareHeaderText(c.text, h), c.toolResult) << c.name;
    expectSame(h, c.toolHeader, "tool: " + c.name);
  }
}

TEST(S0Header, ReadsFilesAndReportsUnreadableOnes) {
  TempFile vrs(kVrsLine + "\r\n");
  TempFile vrm(kVrmLine + "\r\n");
  TempFile empty("");
  S0Header h;
  EXPECT_EQ(zym::CheckS0Header(vrs.path(), h), HeaderCheck::Usable);
  EXPECT_EQ(h.ModuleId, 0x0101);
  EXPECT_EQ(zym::CheckFirmwareHeader(vrm.path(), h), HeaderCheck::Usable);
  EXPECT_EQ(h.ModuleId, 0x0201);
  EXPECT_EQ(zym::CheckS0Header(empty.path(), h), HeaderCheck::Unreadable);
  EXPECT_EQ(zym::CheckFirmwareHeader("/nonexistent/zym/file.s19", h), HeaderCheck::Unreadable);
  // The record was filled by the earlier reads, so 0 here means that the failed open cleared it.
  EXPECT_EQ(h.Present, 0);

  // The boolean form fills the deliverable's one record; unreadable is false.
  EXPECT_TRUE(zym::CheckS0Header(vrs.path()));
  EXPECT_EQ(zym::SharedS0Header().Tag(), "VRS");
  // False can mean refused or unreadable; the shared record tells them apart. After a refusal it
  // still holds the tag but no module id, although the file says 0201, and after a failed read
  // Present is 0.
  EXPECT_FALSE(zym::CheckS0Header(vrm.path()));
  EXPECT_EQ(zym::SharedS0Header().Tag(), "VRM");
  EXPECT_EQ(zym::SharedS0Header().ModuleId, 0);
  EXPECT_FALSE(zym::CheckS0Header("/nonexistent/zym/file.s19"));
  EXPECT_EQ(zym::SharedS0Header().Present, 0);
}
