// The ZICP wire pieces on their own: datagram kinds, answer parsing, the
// invalid-password MAC and the configure text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "configure_text.h"
#include "datagram_kind.h"
#include "module_answer.h"
#include "wire_text.h"

using namespace zym::zicp;

// Matching is case-blind and looks only at the start of the text. Whatever fits no known beginning
// falls through to ModuleAnswer, even an empty text, so that kind alone does not prove a module
// spoke.
TEST(ZicpDatagramKind, TellsDatagramsApartByTheirBeginning) {
  const struct {
    const char* text;
    DatagramKind kind;
  } cases[] = {
      {"Reconfigured: 00-01-02-03-04-05", DatagramKind::Reconfigured},
      {"RECONFIGURED:", DatagramKind::Reconfigured},
      {"Invalid Password: 00-01-02-03-04-05", DatagramKind::InvalidPassword},
      {"invalid password:", DatagramKind::InvalidPassword},
      {"Invalid Configuration: x", DatagramKind::InvalidConfiguration},
      {"Module Scan", DatagramKind::ModuleScan},
      {"module scan", DatagramKind::ModuleScan},
      {"Configure: 00-01-02-03-04-05;HN = ;", DatagramKind::Configure},
      {"Reconfigured", DatagramKind::ModuleAnswer},  // no colon
      {"Module Sca", DatagramKind::ModuleAnswer},
      {"mac = 00-01-02-03-04-05", DatagramKind::ModuleAnswer},
      {"", DatagramKind::ModuleAnswer},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyDatagram(c.text), c.kind) << c.text;
}

TEST(ZicpDatagramKind, TextEndsAtFirstNul) {
  // The size passed leaves out the literal's own closing NUL, so the only NUL in range is the
  // embedded one after 11 characters, and the IP text behind it must vanish.
  const char data[] = "Module Scan\0ip = 1.2.3.4";
  EXPECT_EQ(datagramText(data, sizeof data - 1), "Module Scan");
  // Size 3 holds no NUL at all; the view then takes the whole size.
  EXPECT_EQ(datagramText("abc", 3), "abc");
}

TEST(ZicpAnswer, ParsesAFullAnswer) {
  ModuleRecord r = parseModuleAnswer(
      "protocol version = 1.2;fb type = PROFIBUS DP;module version = 3.4.567;mac = 00-0a-B-c3-44-5F;"
      "ip = 192.168.1.20;sn = 255.255.255.0;gw = 192.168.1.1;dhcp = off;pswd = on;hn = module-7;"
      "dns1 = 8.8.8.8;dns2 = 10.0.0.2");
  EXPECT_EQ(r.ProtocolPresent, 1);
  EXPECT_EQ(r.ProtocolMajor, 1);
  EXPECT_EQ(r.ProtocolMinor, 2);
  EXPECT_STREQ(r.FbType, "PROFIBUS DP");
  EXPECT_EQ(r.ModuleMajor, 3);
  EXPECT_EQ(r.ModuleMinor, 4);
  EXPECT_EQ(r.ModuleBuild, 567);
  const uint8_t mac[6] = {0x00, 0x0A, 0x0B, 0xC3, 0x44, 0x5F};
  EXPECT_EQ(std::memcmp(r.Mac, mac, 6), 0);
  EXPECT_EQ(r.Ip, 0xC0A80114u);
  EXPECT_EQ(r.SubnetMask, 0xFFFFFF00u);
  EXPECT_EQ(r.Gateway, 0xC0A80101u);
  EXPECT_EQ(r.Dhcp, 0);
  EXPECT_EQ(r.PasswordProtected, 1);
  EXPECT_STREQ(r.HostName, "module-7");
  EXPECT_EQ(r.Dns1, 0x08080808u);
  EXPECT_EQ(r.Dns2, 0x0A000002u);
  for (uint8_t f : {r.FbTypePresent, r.ModuleVersionPresent, r.MacPresent, r.IpPresent, r.SubnetMaskPresent,
                    r.GatewayPresent, r.DhcpPresent, r.PasswordProtectedPresent, r.HostNamePresent, r.Dns1Present,
                    r.Dns2Present})
    EXPECT_EQ(f, 1);
  // Reserved bytes stay 0xFF.
  EXPECT_EQ(r.Reserved1[0], 0xFF);
  EXPECT_EQ(r.Reserved5[2], 0xFF);
}

// Comparing whole records byte by byte also catches a present flag or reserved byte that a failed
// parse touched. The MAC with three numbers must leave no trace, just like the text without keys.
TEST(ZicpAnswer, NoKeysGivesABlankRecordThatIsNoAnswer) {
  for (const char* text : {"hello", "", "mac = zz", "mac = 00-0A-45"}) {
    ModuleRecord r = parseModuleAnswer(text);
    ModuleRecord blank = blankModuleRecord();
    EXPECT_EQ(std::memcmp(&r, &blank, sizeof r), 0) << text;
    EXPECT_FALSE(holdsAnAnswerField(r)) << text;
  }
  // Finding the key is enough here: an empty host name or an unreadable DHCP value still makes the
  // record an answer.
  EXPECT_TRUE(holdsAnAnswerField(parseModuleAnswer("hn = ;")));
  EXPECT_TRUE(holdsAnAnswerField(parseModuleAnswer("dhcp = maybe")));
}

TEST(ZicpAnswer, FieldEdges) {
  // Upper-case keys and values.
  ModuleRecord r = parseModuleAnswer("MAC = 1-2-3-4-5-6;DHCP = ON;PSWD = OFF;IP = 10.1.2.3");
  const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(r.Mac, mac, 6), 0);
  EXPECT_EQ(r.Dhcp, 1);
  EXPECT_EQ(r.PasswordProtected, 0);
  EXPECT_EQ(r.Ip, 0x0A010203u);

  // The first occurrence of a key wins.
  r = parseModuleAnswer("hn = first;hn = second;ip = 1.1.1.1;ip = 2.2.2.2");
  EXPECT_STREQ(r.HostName, "first");
  EXPECT_EQ(r.Ip, 0x01010101u);

  // A text without ';' runs to the end; longer than 127 is cut.
  r = parseModuleAnswer("fb type = " + std::string(200, 'x'));
  // strlen also shows that the cut text is still closed by a NUL.
  EXPECT_EQ(std::strlen(r.FbType), 127u);
  r = parseModuleAnswer("hn = tail");
  EXPECT_STREQ(r.HostName, "tail");

  // Values that cannot be read still set the present flag.
  r = parseModuleAnswer("dhcp = maybe;pswd = ;mac = zz");
  EXPECT_EQ(r.DhcpPresent, 1);
  // 0xFF stands apart from 0 for off and 1 for on, so a caller can tell an unreadable value from a
  // real one.
  EXPECT_EQ(r.Dhcp, 0xFF);
  EXPECT_EQ(r.PasswordProtected, 0xFF);
  // The MAC is the exception to the rule above: its flag depends on the value, not on the key.
  EXPECT_EQ(r.MacPresent, 0);
  EXPECT_EQ(r.Mac[0], 0xFF);

  // A MAC counts only with all six numbers: one cut short is not present
  // and keeps no part of what was read.
  const uint8_t none[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The rows stop after two numbers, after five, and after five with a dash that promises a sixth.
  // The bytes already read must be dropped in each case.
  for (const char* text : {"mac = 0x1A-2b-;", "mac = 00-0A-45-01-02", "mac = 00-0A-45-01-02-;"}) {
    r = parseModuleAnswer(text);
    EXPECT_EQ(r.MacPresent, 0) << text;
    EXPECT_EQ(std::memcmp(r.Mac, none, 6), 0) << text;
  }
  r = parseModuleAnswer("mac = 0x1A-2b-3-4-5-6f;");
  EXPECT_EQ(r.MacPresent, 1);
  const uint8_t whole[6] = {0x1A, 0x2B, 3, 4, 5, 0x6F};
  EXPECT_EQ(std::memcmp(r.Mac, whole, 6), 0);

  // Numbers are cut to their field; a quad without its dots keeps 0xFF octets.
  r = parseModuleAnswer("protocol version = 257.3;module version = 1.2.70000;ip = 300.1");
  // 257 is 0x101, and the 8-bit field keeps the low byte, 1.
  EXPECT_EQ(r.ProtocolMajor, 1);
  // The 16-bit field keeps 70000 - 65536 = 4464.
  EXPECT_EQ(r.ModuleBuild, static_cast<uint16_t>(70000));
  // 300 is 0x12C and is cut to 0x2C, 1 follows as 0x01, and the two missing octets stay 0xFF.
  EXPECT_EQ(r.Ip, 0x2C01FFFFu);
  r = parseModuleAnswer("protocol version = 4");
  EXPECT_EQ(r.ProtocolMajor, 4);
  EXPECT_EQ(r.ProtocolMinor, 0xFF);
}

TEST(ZicpNumbers, ReadLikeTheCLibrary) {
  const struct {
    const char* text;
    int32_t value;
  } decimals[] = {{"42", 42}, {"  -7x", -7}, {"+3", 3}, {"x", 0}, {"", 0}, {"99999999999", INT32_MAX},
                  {"-99999999999", INT32_MIN}};
  // The last two rows exceed 32 bits and must stop at the limits instead of wrapping.
  for (const auto& c : decimals) EXPECT_EQ(readDecimal(c.text), c.value) << c.text;
  const struct {
    const char* text;
    bool ok;
    uint32_t value;
  } hexes[] = {{"ff", true, 0xFF}, {" 0x1f", true, 0x1F}, {"0", true, 0}, {"0x", true, 0}, {"g", false, 0},
               {"-1", true, 0xFFFFFFFF}};
  for (const auto& c : hexes) {
    auto n = readHex(c.text, 0);
    // Only "g" has no digit to read. "0x" succeeds because its 0 counts as a number by itself, and
    // "-1" wraps to all ones.
    ASSERT_EQ(n.has_value(), c.ok) << c.text;
    if (n) {
      EXPECT_EQ(n->value, c.value) << c.text;
    }
  }
}

// Unlike the answer parser, this reader keeps the numbers it got before a failure: "00-11-xx"
// yields 00 and 11, then 0xFF for the rest. Without the blank after the colon nothing is read.
TEST(ZicpInvalidPassword, ReadsTheMac) {
  const struct {
    const char* text;
    uint8_t mac[6];
  } cases[] = {
      {"Invalid Password: 00-11-22-AA-bb-c", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0x0C}},
      {"INVALID PASSWORD: 1-2-3-4-5-6", {1, 2, 3, 4, 5, 6}},
      {"Invalid Password:00-11-22-33-44-55", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // no blank
      {"Invalid Password: 00-11-xx", {0x00, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    auto mac = readInvalidPasswordMac(c.text);
    EXPECT_EQ(std::memcmp(mac.data(), c.mac, 6), 0) << c.text;
  }
}

namespace {
// Gives a request that asks for no change: only the MAC is filled, and each optional field holds
// the value that leaves its piece out of the text. Tests then set just the fields they are about.
ConfigureRequest emptyRequest() {
  ConfigureRequest r;
  // Zeroing also ends the text fields, so a later memset of fewer bytes than the field holds still
  // leaves a terminated string.
  std::memset(&r, 0, sizeof r);
  const uint8_t mac[6] = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
  std::memcpy(r.Mac, mac, 6);
  r.Ip = r.SubnetMask = r.Gateway = r.Dns1 = r.Dns2 = 0xFFFFFFFFu;
  // Neither 0 (OFF) nor 1 (ON), so no DHCP piece is written.
  r.Dhcp = 2;
  return r;
}
}  // namespace

TEST(ZicpConfigureText, BuildsThePieces) {
  ConfigureRequest r = emptyRequest();
  // The host name piece is written even when empty, unlike the other optional ones.
  EXPECT_EQ(buildConfigureText(r), "Configure: 00-0A-1B-2C-3D-4E;HN = ;");

  std::strcpy(r.Password, "old");
  r.ChangePassword = 1;
  std::strcpy(r.NewPassword, "new pw");
  r.Ip = 0xC0A80114u;
  r.SubnetMask = 0xFFFFFF00u;
  r.Gateway = 0xC0A80101u;
  r.Dhcp = 0;
  std::strcpy(r.HostName, "mod");
  r.Dns1 = 0x08080808u;
  r.Dns2 = 0x01020304u;
  EXPECT_EQ(buildConfigureText(r),
            "Configure: 00-0A-1B-2C-3D-4E;Password: old;New Password = new pw;IP = 192.168.1.20;"
            "SN = 255.255.255.0;GW = 192.168.1.1;DHCP = OFF;HN = mod;DNS1 = 8.8.8.8;DNS2 = 1.2.3.4;");
  r.Dhcp = 1;
  r.ChangePassword = 2;  // only 1 sends the new password
  // The semicolon would be refused if this field were sent; with ChangePassword at 2 it is not
  // looked at, and the text is still built.
  std::strcpy(r.NewPassword, "bad;pw");
  EXPECT_EQ(buildConfigureText(r),
            "Configure: 00-0A-1B-2C-3D-4E;Password: old;IP = 192.168.1.20;SN = 255.255.255.0;"
            "GW = 192.168.1.1;DHCP = ON;HN = mod;DNS1 = 8.8.8.8;DNS2 = 1.2.3.4;");
}

TEST(ZicpConfigureText, RefusesWhatTheWireCannotCarry) {
  const struct {
    const char* name;
    void (*fill)(ConfigureRequest&);
    ConfigureRefusal why;
  } cases[] = {
      {"semicolon in host name", [](ConfigureRequest& r) { std::strcpy(r.HostName, "a;IP = 1.2.3.4"); },
       ConfigureRefusal::TextFieldCharacter},
      {"control character", [](ConfigureRequest& r) { std::strcpy(r.Password, "a\tb"); },
       ConfigureRefusal::TextFieldCharacter},
      {"non-ASCII", [](ConfigureRequest& r) { std::strcpy(r.HostName, "caf\xC3\xA9"); },
       ConfigureRefusal::TextFieldCharacter},
      {"new password with semicolon",
       [](ConfigureRequest& r) {
         // Needed for the refusal, since the new password is checked only when it is to be sent.
         r.ChangePassword = 1;
         std::strcpy(r.NewPassword, "x;y");
       },
       ConfigureRefusal::TextFieldCharacter},
      {"host name without NUL", [](ConfigureRequest& r) { std::memset(r.HostName, 'a', sizeof r.HostName); },
       ConfigureRefusal::TextFieldUnterminated},
      {"password piece of 100", [](ConfigureRequest& r) { std::memset(r.Password, 'p', 89); },
       ConfigureRefusal::PieceTooLong},
      {"host name piece of 100", [](ConfigureRequest& r) { std::memset(r.HostName, 'h', 94); },
       ConfigureRefusal::PieceTooLong},
      {"whole text of 400",
       [](ConfigureRequest& r) {
         // Each text piece stays at 99 characters, such as 10 for "Password: " plus 88 plus the
         // semicolon, so none is too long alone. With the 29-character head, the addresses and
         // DHCP the sum is 406, which trips the limit on the whole text.
         std::memset(r.Password, 'p', 88);
         r.ChangePassword = 1;
         std::memset(r.NewPassword, 'n', 83);
         std::memset(r.HostName, 'h', 93);
         r.Ip = r.SubnetMask = r.Gateway = r.Dns1 = r.Dns2 = 0x01010101u;
         r.Dhcp = 0;
       },
       ConfigureRefusal::TextTooLong},
  };
  for (const auto& c : cases) {
    // A fresh request for each row keeps one row's fill out of the next.
    ConfigureRequest r = emptyRequest();
    c.fill(r);
    // Starts at None so that a refusal which reports no reason fails the comparison below.
    ConfigureRefusal why = ConfigureRefusal::None;
    EXPECT_FALSE(buildConfigureText(r, &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
  // The longest pieces that still fit.
  ConfigureRequest r = emptyRequest();
  // 10 + 88 + 1 and 5 + 93 + 1 both give 99; one more character in either reaches the refused 100.
  std::memset(r.Password, 'p', 88);
  std::memset(r.HostName, 'h', 93);
  auto text = buildConfigureText(r);
  // Stops the test here on a refusal, before the empty optional is dereferenced.
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Password: " + std::string(88, 'p') + ";"), std::string::npos);
}
