// Tables of the program's logic that need no library: row texts, sort order,
// command line, version texts, settings file, checks, request building,
// adapter list and the report datagram.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "adapters.h"
#include "command_line.h"
#include "configure_dialog.h"
#include "module_list.h"
#include "platform/net.h"
#include "report.h"
#include "settings_dialog.h"
#include "test_env.h"
#include "text_numbers.h"
#include "zicp_binding.h"

namespace ipwarden {
namespace {

// Fills the whole record with FF before clearing the twelve Present flags, so a value read without
// looking at its flag gives a visible wrong result instead of a harmless zero. Text fields hold no
// NUL in this state.
ModuleRecord emptyRecord() {
  ModuleRecord r;
  std::memset(&r, 0xFF, sizeof r);
  r.ProtocolPresent = r.FbTypePresent = r.ModuleVersionPresent = r.MacPresent = r.IpPresent = 0;
  r.SubnetMaskPresent = r.GatewayPresent = r.DhcpPresent = r.PasswordProtectedPresent = 0;
  r.HostNamePresent = r.Dns1Present = r.Dns2Present = 0;
  return r;
}

// Builds on emptyRecord(), so host name, DNS servers, protocol and password protection stay
// absent. Addresses are numbers with the first octet in the top byte: 0xC0A80001 is 192.168.0.1.
// Tests vary lastMac to get modules that count as different.
ModuleRecord fullRecord(uint8_t lastMac, uint32_t ip) {
  ModuleRecord r = emptyRecord();
  const uint8_t mac[6] = {0x00, 0x0A, 0x45, 0x01, 0x02, lastMac};
  std::memcpy(r.Mac, mac, 6);
  r.MacPresent = 1;
  r.Ip = ip;
  r.IpPresent = 1;
  r.SubnetMask = 0xFFFFFF00u;
  r.SubnetMaskPresent = 1;
  r.Gateway = 0xC0A80001u;
  r.GatewayPresent = 1;
  r.Dhcp = 1;
  r.DhcpPresent = 1;
  r.ModuleMajor = 2;
  r.ModuleMinor = 5;
  r.ModuleBuild = 17;
  r.ModuleVersionPresent = 1;
  // Copies the closing NUL too, which the FF fill does not provide.
  std::strcpy(r.FbType, "PROFIBUS DP");
  r.FbTypePresent = 1;
  return r;
}

// RowTexts is indexed by the kCol constants, so the expected list is in column order. The minor
// version is padded to two digits: 2, 5, 17 gives 2.05.17.
TEST(RowTexts, FromRecords) {
  const RowTexts full = rowTexts(fullRecord(0xAB, 0x0A000002u));
  EXPECT_EQ(full, (RowTexts{"10.0.0.2", "255.255.255.0", "192.168.0.1", "On", "2.05.17", "PROFIBUS DP",
                            "00-0A-45-01-02-AB"}));
  const RowTexts none = rowTexts(emptyRecord());
  for (const auto& t : none) EXPECT_EQ(t, "N/A");
  struct Case {
    uint8_t dhcp;
    const char* text;
  } cases[] = {{0, "Off"}, {1, "On"}, {0xFF, "Off"}};
  // The Present flag is set in all three cases, so FF is a reported value here and reads Off, not
  // N/A.
  for (const auto& c : cases) {
    ModuleRecord r = fullRecord(1, 1);
    r.Dhcp = c.dhcp;
    EXPECT_EQ(rowTexts(r)[kColDhcp], c.text) << int(c.dhcp);
  }
}

TEST(SortOrder, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    bool ascending;
    int expected;
  } cases[] = {
      {"10.0.0.2", "10.0.0.10", true, -1},
      {"10.0.0.2", "10.0.0.10", false, 1},
      {"10.0.0.2", "10.0.0.2", true, 0},
      {"192.168.0.1", "N/A", true, -1},   // addresses before other texts
      {"N/A", "192.168.0.1", true, 1},
      {"N/A", "192.168.0.1", false, -1},
      {"Off", "On", true, -1},
      {"1..2.3", "1.2.3.4", true, 1},     // not four numbers: a text
      {"", "1.2.3.4", true, 1},
      {"1.2.3.256", "1.2.3.0", true, 1},  // same value, told apart by text
  };
  for (const auto& c : cases)
    EXPECT_EQ(compareListItems(c.a, c.b, c.ascending), c.expected) << c.a << " vs " << c.b << " " << c.ascending;
}

// Reads one column from top to bottom in the list's current row order, so comparing the result
// checks the sorting as well as the texts.
std::vector<std::string> column(const ModuleList& list, int col) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.rowCount(); ++i) out.push_back(list.row(i).texts[static_cast<size_t>(col)]);
  return out;
}

// The rows go in unsorted and no column is clicked before the first check, so that check also
// fixes the starting state: sorted by IP, ascending.
TEST(ModuleListTest, SortsDeduplicatesAndTogglesDirection) {
  ModuleList list;
  EXPECT_TRUE(list.AddModuleToList(fullRecord(1, 0x0A00000Au)));
  EXPECT_TRUE(list.AddModuleToList(fullRecord(2, 0x0A000002u)));
  ModuleRecord noIp = fullRecord(3, 0);
  noIp.IpPresent = 0;
  EXPECT_TRUE(list.AddModuleToList(noIp));
  // The same MAC again: one row, with the values of the first.
  EXPECT_FALSE(list.AddModuleToList(fullRecord(1, 0x0A000063u)));
  EXPECT_EQ(column(list, kColIp), (std::vector<std::string>{"10.0.0.2", "10.0.0.10", "N/A"}));

  list.ColumnClick(kColIp);  // same column, ascending: descending
  EXPECT_FALSE(list.ascending());
  EXPECT_EQ(column(list, kColIp), (std::vector<std::string>{"N/A", "10.0.0.10", "10.0.0.2"}));
  list.ColumnClick(kColMac);  // another column: ascending
  EXPECT_TRUE(list.ascending());
  EXPECT_EQ(list.sortColumn(), kColMac);
  EXPECT_EQ(column(list, kColMac).front(), "00-0A-45-01-02-01");

  // Answers without a MAC all carry FF bytes: at most one row.
  ModuleList missing;
  ModuleRecord a = emptyRecord(), b = emptyRecord();
  b.Ip = 5;
  b.IpPresent = 1;
  EXPECT_TRUE(missing.AddModuleToList(a));
  // The second record has an address and the first has none, yet it is refused: duplicates are
  // told by the Mac bytes, whatever MacPresent says.
  EXPECT_FALSE(missing.AddModuleToList(b));
  EXPECT_EQ(missing.row(0).texts[kColMac], "N/A");
}

// The keyword must match in case and the port must lie in 1 to 65535. Leading blanks are skipped
// and reading stops at the first character that is no digit, so 12ab gives 12. Anything refused
// leaves report mode off and the port at 0.
TEST(CommandLine, Table) {
  struct Case {
    std::vector<std::string> args;
    bool report;
    uint16_t port;
  } cases[] = {
      {{}, false, 0},
      {{"SOCKETCOMM", "5000"}, true, 5000},
      {{"SOCKETCOMM", " 65535"}, true, 65535},
      {{"SOCKETCOMM", "12ab"}, true, 12},
      {{"socketcomm", "5000"}, false, 0},
      {{"SOCKETCOMM"}, false, 0},
      {{"SOCKETCOMM", "0"}, false, 0},
      {{"SOCKETCOMM", "65536"}, false, 0},
      {{"SOCKETCOMM", "-1"}, false, 0},
      {{"SOCKETCOMM", "port"}, false, 0},
  };
  for (const auto& c : cases) {
    const CommandLine cl = parseCommandLine(c.args);
    EXPECT_EQ(cl.reportMode, c.report) << ::testing::PrintToString(c.args);
    EXPECT_EQ(cl.port, c.port) << ::testing::PrintToString(c.args);
  }
}

TEST(VersionCheck, Texts) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"1.7.1.2", true}, {"1.7.0", true},   {"1, 7, 1, 2", true}, {"1,7,0,0", true},
      {"1.8.0.0", false}, {"1.7", false},   {"2.7.1.2", false},   {"", false},
      {"1.7.x", false},  {"a.b.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(versionAccepted(c.text), c.accepted) << c.text;
}

// Comma-separated versions are shown with dots. An empty version gives an empty text, without the
// label.
TEST(AboutBox, VersionText) {
  struct Case {
    const char* version;
    const char* text;
  } cases[] = {{"1.0.0.0", "Version: 1.0.0.0"}, {"1, 7, 1, 2", "Version: 1.7.1.2"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(aboutText(c.version), c.text) << c.version;
}

// Six groups are required, each of one or two hex digits in either case. The N/A that a row
// without a MAC shows is therefore not readable as one.
TEST(MacText, Table) {
  struct Case {
    const char* text;
    bool ok;
    MacBytes mac;
  } cases[] = {
      {"00-0A-45-01-02-AB", true, {0x00, 0x0A, 0x45, 0x01, 0x02, 0xAB}},
      {"0-a-45-1-2-ab", true, {0x00, 0x0A, 0x45, 0x01, 0x02, 0xAB}},
      {"N/A", false, {}},
      {"00-0A-45-01-02", false, {}},
  };
  for (const auto& c : cases) {
    auto m = readMacText(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.text;
    // An empty optional must not be dereferenced, so the bytes are compared only when there are
    // some.
    if (m) {
      EXPECT_EQ(*m, c.mac) << c.text;
    }
  }
}

// The address starts at byte 4 and ends at the next NUL or the end of the content. The literals
// are split after the NUL because \0 followed by 10 would be read as the single octal escape \010,
// and the s suffix keeps embedded NULs in the string.
TEST(SettingsFile, ContentTable) {
  using namespace std::string_literals;
  struct Case {
    std::string content;
    std::optional<std::string> address;
  } cases[] = {
      {"KWD\0"s, std::nullopt},                 // 4 bytes: ignored
      {"KWD\0" "10.0.0.1"s, "10.0.0.1"},
      {"KWDx10.0.0.1"s, "10.0.0.1"},            // the fourth byte is not looked at
      {"KWD\0" "10.0.0.1\0junk"s, "10.0.0.1"},
      {"XYZ\0" "10.0.0.1"s, std::nullopt},
      {"KWD\0\0"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settingsAddress(c.content), c.address) << ::testing::PrintToString(c.content);
}

// The steps build on each other: each works on the file and tables the one before left behind, so
// their order matters.
TEST(SettingsFile, RoundTripAndFileHandling) {
  const std::string path = settingsFilePath();
  EXPECT_EQ(path, zym::fs::appDataFolder() + "ZYM/ipwarden/settings.dat");
  // Removes what an earlier run may have left, so that the missing-file case is real; a path that
  // does not exist is no error here.
  std::filesystem::remove(path);
  AdapterTable t;
  t.entries = {{"eth0", "10.0.0.1"}, {"eth1", "192.168.1.7"}};

  // Missing file: every adapter.
  t.specific = true;
  // The flag was set just before, so the load has to clear it actively to pass.
  LoadSettingsFile(t, path);
  EXPECT_FALSE(t.specific);

  t.specific = true;
  t.chosen = 1;
  ASSERT_TRUE(SaveSettingsFile(t, path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. The full 0666 is expected, whereas creating a file under a
  // umask of 022 would leave only 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  AdapterTable back;
  back.entries = t.entries;
  LoadSettingsFile(back, path);
  EXPECT_TRUE(back.specific);
  EXPECT_EQ(back.chosen, 1u);

  // Cleared box: "KWD" and a NUL, the longer old content truncated in place.
  t.specific = false;
  ASSERT_TRUE(SaveSettingsFile(t, path));
  // The length is given because a string built from the literal alone would end before the NUL.
  EXPECT_EQ(*zym::fs::readFile(path), std::string("KWD\0", 4));
  LoadSettingsFile(back, path);
  EXPECT_FALSE(back.specific);

  // An address no adapter has: restricted to the first adapter.
  { std::ofstream(path, std::ios::binary) << std::string("KWD\0" "10.9.9.9", 12); }
  back.chosen = 0;
  LoadSettingsFile(back, path);
  EXPECT_TRUE(back.specific);
  EXPECT_EQ(back.chosen, 0u);

  // A link planted in the shared folder is neither read nor written through.
  const std::string target = zym::fs::appDataFolder() + "elsewhere.dat";
  { std::ofstream(target, std::ios::binary) << std::string("KWD\0" "10.0.0.1", 12); }
  // A link cannot be created over an existing file.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
  LoadSettingsFile(back, path);
  // The step before left this flag true, so false shows that the link is treated like a missing
  // file, although its target holds a valid address.
  EXPECT_FALSE(back.specific);
  EXPECT_FALSE(SaveSettingsFile(t, path));
  // The target keeps its 4 header bytes and 8 address bytes. A save written through the link would
  // have left 4, as the box is cleared in t.
  EXPECT_EQ(zym::fs::readFile(target)->size(), 12u);
  std::filesystem::remove(path);

  // No folder: nothing written, nothing reported.
  EXPECT_FALSE(SaveSettingsFile(t, zym::fs::appDataFolder() + "missing/settings.dat"));
}

// Host names take letters, digits and the underscore; passwords also take the blank and the
// punctuation shown here. Semicolons, tabs and bytes outside ASCII are refused in both, and empty
// texts pass.
TEST(Checks, HostNameAndPassword) {
  struct Case {
    const char* text;
    bool host;
    bool password;
  } cases[] = {
      {"", true, true},         {"module_7", true, true}, {"a b", false, true},  {"a-b", false, true},
      {"a.b", false, true},     {"x;y", false, false},    {"caf\xc3\xa9", false, false},
      {"p@ss!", false, true},   {"tab\there", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostNameAllowed(c.text), c.host) << c.text;
    EXPECT_EQ(passwordAllowed(c.text), c.password) << c.text;
  }
}

// Fill() moves a module's record into the dialog and BuildConfigureRequest() turns the dialog into
// a request. One dialog and one request are reused throughout, so each Fill() must replace the
// state left by the last.
TEST(ConfigureRequestBuilding, FromDialogValues) {
  const MacBytes mac{0, 0x0A, 0x45, 1, 2, 3};
  ModuleRecord r = fullRecord(3, 0x0A000005u);
  ConfigureDialog d;
  d.Fill(r, "Configure: 00-0A-45-01-02-03");
  EXPECT_EQ(d.caption, "Configure: 00-0A-45-01-02-03");
  EXPECT_EQ(d.dhcp, DhcpChoice::On);
  // Fields the record does not report are disabled in the dialog.
  EXPECT_FALSE(d.addressEnabled(kAddrDns1));
  EXPECT_TRUE(d.passwordReadOnly());
  EXPECT_TRUE(d.newPasswordReadOnly());
  EXPECT_FALSE(d.hostNameEnabled());

  ConfigureRequest q;
  ASSERT_EQ(BuildConfigureRequest(d, mac, q), RequestCheck::Ok);
  EXPECT_EQ(std::memcmp(q.Mac, mac.data(), 6), 0);
  EXPECT_EQ(q.Ip, 0x0A000005u);
  EXPECT_EQ(q.SubnetMask, 0xFFFFFF00u);
  EXPECT_EQ(q.Dns1, 0xFFFFFFFFu);  // not reported: not sent
  EXPECT_EQ(q.Dns2, 0xFFFFFFFFu);
  EXPECT_EQ(q.Dhcp, 1);
  EXPECT_STREQ(q.Password, "");
  EXPECT_EQ(q.ChangePassword, 0);
  EXPECT_STREQ(q.HostName, "");

  struct DhcpCase {
    uint8_t present, value;
    DhcpChoice choice;
    uint8_t sent;
  } dhcpCases[] = {{1, 0, DhcpChoice::Off, 0}, {1, 1, DhcpChoice::On, 1}, {1, 0xFF, DhcpChoice::None, 0xFF},
                   {0, 0xFF, DhcpChoice::None, 0xFF}};
  // A reported FF selects neither choice and goes out as FF, unlike the list column, which shows
  // Off for it.
  for (const auto& c : dhcpCases) {
    r.DhcpPresent = c.present;
    r.Dhcp = c.value;
    d.Fill(r, "x");
    EXPECT_EQ(d.dhcp, c.choice);
    EXPECT_EQ(d.dhcpEnabled(), c.choice != DhcpChoice::None);
    ASSERT_EQ(BuildConfigureRequest(d, mac, q), RequestCheck::Ok);
    EXPECT_EQ(q.Dhcp, c.sent);
  }

  // A protected module, a changed password left empty, an edited address.
  r.PasswordProtected = 1;
  r.PasswordProtectedPresent = 1;
  d.Fill(r, "x");
  EXPECT_FALSE(d.passwordReadOnly());
  d.password = "old";
  // Makes the new password editable. Left empty it is still sent as a change, which the
  // ChangePassword flag tells apart from no change.
  d.ChangePasswordClick(true);
  EXPECT_FALSE(d.newPasswordReadOnly());
  d.addresses[kAddrGateway].value = 0x0A000001u;
  d.hostName = std::string(200, 'h');
  ASSERT_EQ(BuildConfigureRequest(d, mac, q), RequestCheck::Ok);
  EXPECT_STREQ(q.Password, "old");
  EXPECT_EQ(q.ChangePassword, 1);
  EXPECT_STREQ(q.NewPassword, "");
  EXPECT_EQ(q.Gateway, 0x0A000001u);
  // The 200 characters are cut to 127, followed by the closing NUL.
  EXPECT_EQ(std::strlen(q.HostName), 127u);

  struct Refusal {
    const char* host;
    const char* password;
    const char* newPassword;
    RequestCheck check;
  } refusals[] = {{"a-b", "", "", RequestCheck::IllegalHostName},
                  {"ok", "x;IP = 1.2.3.4", "", RequestCheck::IllegalPassword},
                  {"ok", "", "new\n", RequestCheck::IllegalPassword}};
  // No Fill() comes in between, so the password change clicked above is still on and the new
  // password is checked too.
  for (const auto& c : refusals) {
    d.hostName = c.host;
    d.password = c.password;
    d.newPassword = c.newPassword;
    EXPECT_EQ(BuildConfigureRequest(d, mac, q), c.check) << c.host << "|" << c.password;
  }
}

TEST(AdapterList, FromInterfaces) {
  auto itf = [](std::string name, uint32_t a, bool loopback) {
    zym::net::Interface i;
    i.name = std::move(name);
    i.address = a;
    i.loopback = loopback;
    return i;
  };
  // Without the environment's list, loopback is dropped and the first address of each name is
  // kept, so these four become two.
  const std::vector<zym::net::Interface> system = {itf("lo", 0x7F000001u, true), itf("eth0", 0x0A000001u, false),
                                                   itf("eth0", 0x0A000009u, false), itf("wlan0", 0xC0A80107u, false)};
  auto list = adaptersFrom(system, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].description, "eth0");
  EXPECT_EQ(list[0].address, "10.0.0.1");
  EXPECT_EQ(list[1].address, "192.168.1.7");
  // The environment's list as it stands, loopback included.
  EXPECT_EQ(adaptersFrom(system, true).size(), 4u);
  std::vector<zym::net::Interface> many;
  // The names all differ, so only the limit of 64 can shorten the list; the first ones are kept,
  // e0 to e63.
  for (uint32_t i = 0; i < 70; ++i) many.push_back(itf("e" + std::to_string(i), 0x0A000100u + i, false));
  list = adaptersFrom(many, false);
  ASSERT_EQ(list.size(), 64u);
  EXPECT_EQ(list.back().description, "e63");

  AdapterTable t;
  ASSERT_TRUE(BuildAdapterList(t));  // $ZYM_NET_INTERFACES=127.0.0.1/8
  ASSERT_EQ(t.entries.size(), 1u);
  // Loopback survives here because the list comes from the environment.
  EXPECT_EQ(t.entries[0].address, "127.0.0.1");
}

TEST(Report, DatagramReachesLoopbackPort) {
  zym::net::UdpSocket receiver;
  // Port 0 lets the system pick a free port, which localPort() then tells the sender. The socket
  // is open before anything is sent, so the datagram waits in it until it is read.
  ASSERT_TRUE(receiver.open(0x7F000001u, 0, {}));
  EXPECT_EQ(reportText("10.0.0.2", "00-0A-45-01-02-03"),
            "<SELECTED_IP>10.0.0.2</SELECTED_IP>\n<SELECTED_MAC>00-0A-45-01-02-03</SELECTED_MAC>");
  struct Case {
    std::string ip, mac;
  } cases[] = {{"10.0.0.2", "00-0A-45-01-02-03"}, {"", ""}};
  for (const auto& c : cases) {
    ASSERT_TRUE(sendReport(receiver.localPort(), c.ip, c.mac));
    // The time limit turns a lost datagram into a failure instead of a hang.
    auto d = receiver.receive(zym::Millis(5000));
    ASSERT_TRUE(d);
    const std::string expected = reportText(c.ip, c.mac);  // no NUL
    // Takes the datagram at its full length, so a trailing NUL would make the strings differ. With
    // empty values the tags are still sent.
    EXPECT_EQ(std::string(d->data.begin(), d->data.end()), expected);
  }
}

}  // namespace
}  // namespace ipwarden
