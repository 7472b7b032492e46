// The package description reader: the lists it builds, the names it makes
// up for nameless items, what it refuses, and the two ways an id text reads
// as a number.
#include <gtest/gtest.h>

#include "support/package_description.h"

namespace {

using zym::DescriptionResult;
using zym::PackageDescription;

// One sample covers all the lists. The module names stand before the items and the network names
// after them, so the reader can't depend on the order of the sections. The raw string keeps the
// backslash in sub\app.hex as a single character.
TEST(PackageDescription, ListsInDocumentOrder) {
  const char* xml = R"(<?xml version="1.0"?>
<FIRMWARE_PACKAGE>
  <MODULE_ID_DESCRIPTION><ModuleIdItem MODULE_ID="0x0101" MODULE_NAME="Velmor-S"/>
    <ModuleIdItem MODULE_ID="0x0201" MODULE_NAME="Velmor-S2"/></MODULE_ID_DESCRIPTION>
  <PackageItem MODULE_ID="0x0101" NETWORK_ID="0x0005" HARDWARE_FUNC_ID="0x0001">
    <PackageInformation NAME="Base" VERSION="1.0.0" RELEASE_DATE="2020-01-02">
      <FirmwareFile FILE="boot.hex" MODULE_DLL="bootstage.dll" MODULE_OPTIONS="RL_BOOT" FILE_DLL="hexparse.dll" FILE_OPTIONS="x"/>
      <FirmwareFile FILE="sub\app.hex" MODULE_DLL="ramstage.dll" FILE_DLL="hexparse.dll"/>
    </PackageInformation>
    <PackageInformation NAME="Next &amp; best" VERSION="1.1.0" RELEASE_DATE="2021-01-02"/>
    <Other/>
  </PackageItem>
  <PackageItem HARDWARE_NAME="Rev B" MODULE_ID="0x0201"/>
  <PackageItem HARDWARE_NAME="" MODULE_ID="0x0301"/>
  <NETWORK_ID_DESCRIPTION><NetworkIdItem NETWORK_ID="0x0005" NETWORK_NAME="Fieldbus"/></NETWORK_ID_DESCRIPTION>
</FIRMWARE_PACKAGE>)";
  PackageDescription d;
  ASSERT_EQ(zym::ParsePackageDescription(xml, d), DescriptionResult::Ok);
  // The size checks use ASSERT because the lines after them index into the lists and would read
  // out of range if an entry were missing.
  ASSERT_EQ(d.Items.size(), 3u);
  // Nameless items are numbered among themselves; a named one in between
  // takes no number.
  EXPECT_EQ(d.Items[0].HardwareName, "HW no name 1");
  EXPECT_EQ(d.Items[1].HardwareName, "Rev B");
  EXPECT_EQ(d.Items[2].HardwareName, "HW no name 2");
  EXPECT_EQ(d.Items[0].ModuleId, "0x0101");
  EXPECT_EQ(d.Items[0].NetworkId, "0x0005");
  EXPECT_EQ(d.Items[0].HardwareFuncId, "0x0001");
  EXPECT_EQ(d.Items[1].NetworkId, "");  // absent attributes read as empty texts
  // Exactly two: the <Other/> element beside them must be skipped and not counted as a version.
  ASSERT_EQ(d.Items[0].Versions.size(), 2u);
  // The entity &amp; is decoded by the reader, so callers see the plain text.
  EXPECT_EQ(d.Items[0].Versions[1].Name, "Next & best");
  EXPECT_EQ(d.Items[0].Versions[1].Version, "1.1.0");
  // A version without any FirmwareFile stays in the list, with no files.
  EXPECT_TRUE(d.Items[0].Versions[1].Files.empty());
  const auto& files = d.Items[0].Versions[0].Files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].File, "boot.hex");
  EXPECT_EQ(files[0].ModuleDll, "bootstage.dll");
  EXPECT_EQ(files[0].ModuleOptions, "RL_BOOT");
  EXPECT_EQ(files[0].FileDll, "hexparse.dll");
  EXPECT_EQ(files[0].FileOptions, "x");
  EXPECT_EQ(files[1].File, "sub\\app.hex");  // member names stay as written
  // MODULE_OPTIONS is left out of the second file; it must not carry over RL_BOOT from the first.
  EXPECT_EQ(files[1].ModuleOptions, "");
  ASSERT_EQ(d.NetworkNames.size(), 1u);
  EXPECT_EQ(d.NetworkNames[0].Name, "Fieldbus");
  EXPECT_EQ(d.NetworkNames[0].Id, "0x0005");
  ASSERT_EQ(d.ModuleNames.size(), 2u);
  EXPECT_EQ(d.ModuleNames[1].Name, "Velmor-S2");
  EXPECT_EQ(d.ModuleNames[1].Id, "0x0201");
}

// Text that isn't well-formed XML is Unreadable, while well-formed XML with another root is
// NoRoot. The root name is compared with case, and a package without items is still Ok.
TEST(PackageDescription, Refusals) {
  struct Case {
    const char* name;
    const char* xml;
    DescriptionResult result;
  };
  const Case cases[] = {
      {"empty", "", DescriptionResult::Unreadable},
      {"not well-formed", "<FIRMWARE_PACKAGE><PackageItem></FIRMWARE_PACKAGE>", DescriptionResult::Unreadable},
      {"another root", "<FIRMWARE><PackageItem/></FIRMWARE>", DescriptionResult::NoRoot},
      {"root name in another case", "<firmware_package/>", DescriptionResult::NoRoot},
      {"empty package", "<FIRMWARE_PACKAGE/>", DescriptionResult::Ok},
  };
  for (const Case& c : cases) {
    PackageDescription d;
    // A leftover item is planted so the check below proves that each outcome, refusals included,
    // empties the result.
    d.Items.resize(1);
    EXPECT_EQ(zym::ParsePackageDescription(c.xml, d), c.result) << c.name;
    EXPECT_TRUE(d.Items.empty()) << c.name;
  }
  PackageDescription d;
  // A file that can't be opened gives the same result as text that can't be parsed.
  EXPECT_EQ(zym::ReadPackageDescription("/nonexistent/zym/PackageInfo.xml", d), DescriptionResult::Unreadable);
}

// The two conversions differ on purpose. "0701" is octal in C, 7 * 64 + 1 = 449, but decimal 701
// for the whole-text form. "$101" is hex 257 for the latter, while C stops at the $ and gives 0.
// Trailing letters or an empty text give no value in the whole-text form. That form is also 32
// bits wide: hex 0xFFFFFFFF becomes -1, but decimal 2147483648 is refused.
TEST(PackageDescription, IdTextsAsNumbers) {
  struct Case {
    const char* text;
    long long c;                     // C conventions, leading part
    std::optional<long long> whole;  // the plug-ins' whole-text conversion
  };
  const Case cases[] = {
      {"0x0201", 513, 513},  {"0X0101", 257, 257},        {"257", 257, 257},
      {"$101", 0, 257},      {"0701", 449, 701},          {"-5", -5, -5},
      {" 12", 12, 12},       {"12a", 12, std::nullopt},   {"", 0, std::nullopt},
      {"0x", 0, std::nullopt}, {"abc", 0, std::nullopt},  {"2147483648", 2147483648ll, std::nullopt},
      {"0xFFFFFFFF", 0xFFFFFFFFll, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zym::CNumberValue(c.text), c.c) << c.text;
    EXPECT_EQ(zym::WholeNumberValue(c.text), c.whole) << c.text;
  }
}

// A value above max must be refused and not cut down to the field. 0x100000101 is 2^32 + 257, so
// keeping its low 32 bits would give 257 and match module id 0x0101. The decimal, octal and
// negative rows hit the same 257 by other routes. Negative numbers are refused except "-0", and an
// empty text reads as 0.
TEST(PackageDescription, IdTextsThatDoNotFitTheirField) {
  struct Case {
    const char* text;
    std::uint32_t max;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"0x0101", 0xFFFFFFFF, 257},
      {"4294967295", 0xFFFFFFFF, 0xFFFFFFFFu},
      {"0xFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFFu},
      {"0x100000101", 0xFFFFFFFF, std::nullopt},   // not 257
      {"4294967553", 0xFFFFFFFF, std::nullopt},    // not 257
      {"040000000401", 0xFFFFFFFF, std::nullopt},  // octal, not 257
      {"0x10000000000000101", 0xFFFFFFFF, std::nullopt},
      {"-4294967039", 0xFFFFFFFF, std::nullopt},   // not 257 either
      {"-1", 0xFFFFFFFF, std::nullopt},
      {"-0", 0xFFFF, 0u},
      {"0xFFFF", 0xFFFF, 0xFFFFu},
      {"0x10000", 0xFFFF, std::nullopt},
      {"0x1FF", 0xFF, std::nullopt},
      {"0701", 0xFFFF, 449u},
      {"12a", 0xFFFF, 12u},  // digits after the number are ignored, as before
      {"", 0xFFFF, 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(zym::CNumberInField(c.text, c.max), c.value) << c.text << " max " << c.max;
}

}  // namespace
