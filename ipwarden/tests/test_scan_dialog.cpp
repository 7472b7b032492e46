// The scan window's logic over the fake protocol library and the scripted ui:
// opening, start failures, events, configure, web page, settings, exit and
// the order of the end.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "configure_dialog.h"
#include "fake_zicp.h"
#include "platform/files.h"
#include "platform/ui_testing.h"
#include "scan_dialog.h"
#include "test_env.h"

namespace ipwarden {
namespace {
using testenv::clearOpenedUrls;
using testenv::openedUrls;

using zym::ui::Answer;

// Names a library variant in the build's testlib folder; without ZYM_BUILD_DIR the path starts at
// the current folder.
std::string testlib(const char* name) {
  const char* build = std::getenv("ZYM_BUILD_DIR");
  return std::string(build ? build : ".") + "/testlib/" + name + ".so";
}

// Builds an answer whose MAC ends in last, the byte that tells the tests' modules apart. An ip of
// 0 makes a module that reports no address.
ModuleRecord moduleRecord(uint8_t last, uint32_t ip) {
  ModuleRecord r;
  // Absent fields keep 0xFF bytes rather than zeros. The gateway is one of them: its flag is
  // cleared below and its value stays 0xFFFFFFFF, which the configure test later finds in the
  // request.
  std::memset(&r, 0xFF, sizeof r);
  r.ProtocolPresent = r.FbTypePresent = r.ModuleVersionPresent = r.PasswordProtectedPresent = 0;
  r.HostNamePresent = r.Dns1Present = r.Dns2Present = r.GatewayPresent = r.DhcpPresent = 0;
  const uint8_t mac[6] = {0x00, 0x0A, 0x45, 0x00, 0x00, last};
  std::memcpy(r.Mac, mac, 6);
  r.MacPresent = 1;
  r.Ip = ip;
  r.IpPresent = ip != 0;
  r.SubnetMask = 0xFFFFFF00u;
  r.SubnetMaskPresent = 1;
  r.Dhcp = 0;
  r.DhcpPresent = 1;
  std::strcpy(r.HostName, "module");
  r.HostNamePresent = 1;
  return r;
}

// Runs a ScanDialog against the fake library while the test holds its own handle on the same file.
// The control functions fetched through that handle therefore act on the queues and the log that
// the dialog's calls use.
class ScanDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two adapters, so binding both can be told from binding the chosen one.
    setenv("ZYM_NET_INTERFACES", "a=127.0.0.1/8,b=127.0.0.2/8", 1);
    // A file left by an earlier test would change which adapters are bound at opening.
    std::filesystem::remove(settingsFilePath());
    handle_ = dlopen(testlib("fakezicp").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    fetch(reset_, "FakeZicp_Reset");
    fetch(push_, "FakeZicp_PushResponse");
    fetch(pushMac_, "FakeZicp_PushInvalidMac");
    fetch(raise_, "FakeZicp_Raise");
    fetch(calls_, "FakeZicp_Calls");
    fetch(lastConfigure_, "FakeZicp_LastConfigure");
    fetch(macCount_, "FakeZicp_InvalidMacCount");
    reset_();
    clearOpenedUrls();
  }
  void TearDown() override {
    // The dialog goes first, while the library is still held, and leftover events are run
    // afterwards, when they must find nothing to act on. The handle is closed last because the
    // dialog's end still calls into the library.
    dialog_.reset();
    zym::ui::drainPosted();
    EXPECT_UI_CLEAN(ui_);
    if (handle_) dlclose(handle_);
    setenv("ZYM_NET_INTERFACES", "127.0.0.1/8", 1);
  }
  template <class F>
  void fetch(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle_, name));
    ASSERT_NE(f, nullptr) << name;
  }
  // The reference stays valid until the next open() or dialog_.reset(), both of which destroy this
  // dialog.
  ScanDialog& open(bool reportMode = false, const char* library = "fakezicp") {
    dialog_ = std::make_unique<ScanDialog>(ScanOptions{reportMode, testlib(library), settingsFilePath()});
    return *dialog_;
  }
  // Opens on the fake library and forgets the opening's calls.
  ScanDialog& opened() {
    ScanDialog& d = open();
    EXPECT_TRUE(d.OnInitDialog());
    reset_();
    return d;
  }
  // Reads the log without clearing it, so successive calls see it grow until reset_().
  std::string calls() {
    char buf[4096];
    calls_(buf, sizeof buf);
    return buf;
  }
  // The record is queued before the event is raised, because the event carries no data and its
  // handler fetches the record from the queue. The list changes only once drainPosted() runs that
  // handler.
  void answer(const ModuleRecord& r) {
    push_(&r);
    raise_(ZicpAnswer);
  }
  // Configures row through a scripted dialog that applies edit.
  void configure(ScanDialog& d, size_t row, std::function<void(ConfigureDialog&)> edit, int result = kIdOk) {
    // The script must be in place before ConfigureModule opens the dialog. The cast to a reference
    // throws if some other dialog appears.
    ui_.expectDialog([edit, result](zym::ui::DialogLogic& logic) {
      auto& c = dynamic_cast<ConfigureDialog&>(logic);
      if (edit) edit(c);
      return result;
    });
    d.ConfigureModule(row);
  }

  zym::ui::ScriptedBackend ui_;
  std::unique_ptr<ScanDialog> dialog_;
  // Also keeps the fake loaded after the dialog has freed its binding, so the log can still be
  // read then.
  void* handle_ = nullptr;
  PFN_FakeZicp_Reset reset_{};
  PFN_FakeZicp_PushResponse push_{};
  PFN_FakeZicp_PushInvalidMac pushMac_{};
  PFN_FakeZicp_Raise raise_{};
  PFN_FakeZicp_Calls calls_{};
  PFN_FakeZicp_LastConfigure lastConfigure_{};
  PFN_FakeZicp_InvalidMacCount macCount_{};
};

TEST_F(ScanDialogTest, OpeningBindsEveryAdapterStartsAndScans) {
  ScanDialog& d = open();
  EXPECT_EQ(d.exitButtonText(), "Exit");
  ASSERT_TRUE(d.OnInitDialog());
  // The order matters: adapters and callback are set before Start, and the scan comes last, so its
  // answers find a callback waiting.
  EXPECT_EQ(calls(),
            "SetNetworkDevice 0 127.0.0.1\nSetNetworkDevice 1 127.0.0.2\nRegisterCallBack set\nStart\n"
            "SendModuleScan\n");
  EXPECT_EQ(d.list().rowCount(), 0u);
  EXPECT_FALSE(d.result());
  // This replaces the first dialog, so d must not be used afterwards.
  EXPECT_EQ(open(true).exitButtonText(), "OK");
}

TEST_F(ScanDialogTest, OpeningWithASettingsFileBindsTheChosenAdapterOnly) {
  struct Case {
    std::string content;
    std::string bound;
  } cases[] = {
      {std::string("KWD\0" "127.0.0.2", 13), "SetNetworkDevice 0 127.0.0.2\n"},
      {std::string("KWD\0" "10.1.1.1", 12), "SetNetworkDevice 0 127.0.0.1\n"},  // unknown: the first
      {std::string("KWD\0", 4), "SetNetworkDevice 0 127.0.0.1\nSetNetworkDevice 1 127.0.0.2\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(zym::fs::writeFileAtomic(settingsFilePath(), c.content));
    // Drops the calls that ending the previous case's dialog has logged.
    reset_();
    ASSERT_TRUE(open().OnInitDialog());
    // Only the start of the log is compared, as the rest of the opening follows the adapter calls.
    EXPECT_EQ(calls().substr(0, c.bound.size()), c.bound);
    dialog_.reset();
  }
}

TEST_F(ScanDialogTest, StartFailuresCloseWithCancel) {
  // The first three cases stop at the version check, a missing file included, since it yields no
  // version note. The last passes that check and fails in LoadZicp for want of one export, hence
  // the other caption and text.
  struct Case {
    const char* library;
    const char* caption;
    const char* text;
  } cases[] = {
      {"fakezicp_v18", "Warning", "Incorrect ZICP.DLL version"},
      {"fakezicp_noversion", "Warning", "Incorrect ZICP.DLL version"},
      {"missing", "Warning", "Incorrect ZICP.DLL version"},
      {"fakezicp_noexport", "Error", "Error loading ZICP.DLL"},
  };
  for (const auto& c : cases) {
    ui_.expectBox(c.caption, c.text, Answer::Ok);
    ScanDialog& d = open(false, c.library);
    int closed = 0;
    // Set before OnInitDialog, which closes the window from within the call.
    d.onClose = [&](int r) { closed = r; };
    EXPECT_FALSE(d.OnInitDialog()) << c.library;
    EXPECT_EQ(closed, kIdCancel);
    EXPECT_EQ(d.result(), kIdCancel);
    EXPECT_FALSE(d.zicp().loaded());
    // Ends the dialog before closed, which its onClose refers to, goes out of scope.
    dialog_.reset();
  }
}

TEST_F(ScanDialogTest, NoAdapterListStillOpens) {
  // A text that yields no adapter: the message is shown, no SetNetworkDevice call is made, and the
  // opening still goes on to start and scan.
  setenv("ZYM_NET_INTERFACES", "not an entry", 1);
  ui_.expectBox("Error", "Unable to create network adapter list", Answer::Ok);
  ASSERT_TRUE(open().OnInitDialog());
  EXPECT_EQ(calls(), "RegisterCallBack set\nStart\nSendModuleScan\n");
}

TEST_F(ScanDialogTest, AnswersFillTheListOnTheWindowThread) {
  ScanDialog& d = opened();
  int changes = 0;
  d.onListChanged = [&] { ++changes; };
  answer(moduleRecord(1, 0x0A00000Au));
  answer(moduleRecord(2, 0x0A000002u));
  answer(moduleRecord(1, 0x0A000063u));  // same MAC
  EXPECT_EQ(d.list().rowCount(), 0u);    // nothing before the window thread runs
  // One event per answer, the repeated MAC included.
  EXPECT_EQ(zym::ui::drainPosted(), 3);
  ASSERT_EQ(d.list().rowCount(), 2u);
  EXPECT_EQ(d.list().row(0).texts[kColIp], "10.0.0.2");
  EXPECT_EQ(d.list().row(1).texts[kColIp], "10.0.0.10");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(d.OnZicpEvent(ZicpAnswer), 0);  // nothing queued
  // 0 means the event was handled, even with an empty queue; an unknown event gives 1.
  EXPECT_EQ(d.OnZicpEvent(99), 1);
}

TEST_F(ScanDialogTest, ConfigureSendsTheRequestAndEventsFollowIt) {
  ScanDialog& d = opened();
  answer(moduleRecord(1, 0x0A000002u));
  answer(moduleRecord(2, 0x0A000003u));
  zym::ui::drainPosted();

  configure(d, 1, [](ConfigureDialog& c) {
    EXPECT_EQ(c.caption, "Configure: 00-0A-45-00-00-02");
    EXPECT_EQ(c.dhcp, DhcpChoice::Off);
    EXPECT_EQ(c.hostName, "module");
    EXPECT_FALSE(c.addressEnabled(kAddrGateway));
    c.addresses[kAddrIp].value = 0x0A000063u;
    c.hostName = "renamed";
  });
  ConfigureRequest sent;
  ASSERT_EQ(lastConfigure_(&sent), 1);
  EXPECT_EQ(sent.Mac[5], 2);
  EXPECT_EQ(sent.Ip, 0x0A000063u);
  // The disabled gateway is sent as all ones.
  EXPECT_EQ(sent.Gateway, 0xFFFFFFFFu);
  EXPECT_EQ(sent.Dhcp, 0);
  EXPECT_STREQ(sent.HostName, "renamed");
  // The dialog remembers this MAC, and the password events below are compared with it.
  ASSERT_TRUE(d.list().lastConfigured);
  EXPECT_EQ((*d.list().lastConfigured)[5], 2);

  // An invalid password for another module: dropped, no message, no change.
  const uint8_t other[6] = {0, 0x0A, 0x45, 0, 0, 1};
  const uint8_t mine[6] = {0, 0x0A, 0x45, 0, 0, 2};
  // Empties the log and the queues, but the callback stays registered and the dialog still knows
  // the module it configured.
  reset_();
  pushMac_(other);
  pushMac_(mine);
  raise_(ZicpInvalidPassword);
  zym::ui::drainPosted();
  // One event handles one entry: the other module's was at the head and is gone, while the
  // configured module's waits for the next event.
  EXPECT_EQ(macCount_(), 1u);
  EXPECT_EQ(d.list().rowCount(), 2u);
  EXPECT_TRUE(ui_.boxes().empty());
  // The one for the configured module is shown.
  ui_.expectBox("Warning", "Invalid Password", Answer::Ok);
  raise_(ZicpInvalidPassword);
  zym::ui::drainPosted();
  EXPECT_EQ(macCount_(), 0u);
  EXPECT_EQ(d.list().rowCount(), 2u);

  // Reconfigured: a matching head is removed, the list is scanned anew.
  pushMac_(mine);
  raise_(ZicpReconfigured);
  zym::ui::drainPosted();
  EXPECT_EQ(macCount_(), 0u);
  // The rescan clears the list first, and the fake sends no answers of its own, so it stays empty.
  EXPECT_EQ(d.list().rowCount(), 0u);
  pushMac_(other);
  raise_(ZicpReconfigured);
  zym::ui::drainPosted();
  // The scan is still sent for this event; only the removal depends on the MAC at the head.
  EXPECT_EQ(macCount_(), 1u);  // not the configured module: left alone

  // Gives the list a row again, so the clearing by the next event can be seen.
  answer(moduleRecord(1, 0x0A000002u));
  zym::ui::drainPosted();
  ui_.expectBox("Warning", "Invalid Configuration", Answer::Ok);
  raise_(ZicpInvalidConfiguration);
  zym::ui::drainPosted();
  EXPECT_EQ(d.list().rowCount(), 0u);
  // The three removals are the other module's entry, the one shown as a warning and the one
  // matched on reconfiguring. The scans come from two reconfigured events and one invalid
  // configuration; an invalid password starts none.
  EXPECT_EQ(calls(),
            "RemoveFirstInvPswdMacId\nRemoveFirstInvPswdMacId\nRemoveFirstInvPswdMacId\n"
            "SendModuleScan\nSendModuleScan\nSendModuleScan\n");
}

TEST_F(ScanDialogTest, ConfigureThatSendsNothing) {
  ScanDialog& d = opened();
  ModuleRecord noMac = moduleRecord(9, 0x0A000009u);
  noMac.MacPresent = 0;
  std::memset(noMac.Mac, 0xFF, 6);
  answer(moduleRecord(1, 0x0A000002u));
  answer(noMac);
  zym::ui::drainPosted();
  ASSERT_EQ(d.list().row(1).texts[kColMac], "N/A");

  d.ConfigureModule(std::nullopt);  // no row at the point
  // A row past the end of the two is ignored like no row.
  d.ConfigureModule(5);
  d.ConfigureModule(1);  // "N/A": no dialog
  configure(d, 0, nullptr, kIdCancel);
  // The name is judged after the dialog has returned OK: the message appears and the request is
  // not sent.
  ui_.expectBox("ipwarden", kIllegalHostNameText, Answer::Ok);
  configure(d, 0, [](ConfigureDialog& c) { c.hostName = "a b"; });
  ui_.expectBox("ipwarden", kIllegalPasswordText, Answer::Ok);
  configure(d, 0, [](ConfigureDialog& c) {
    c.ChangePasswordClick(true);
    c.newPassword = "x;DHCP = ON";
  });
  ConfigureRequest sent;
  // opened() reset the fake, so 0 here means that none of the attempts above sent a request.
  EXPECT_EQ(lastConfigure_(&sent), 0);
  // An attempt that was cancelled or refused does not become the last configured module either.
  EXPECT_FALSE(d.list().lastConfigured);
}

TEST_F(ScanDialogTest, WebPageFromTheNumericAddressOnly) {
  ScanDialog& d = opened();
  answer(moduleRecord(1, 0x0A000002u));
  answer(moduleRecord(2, 0));  // no address
  zym::ui::drainPosted();
  // Both rows are tried, so the result does not depend on where the module without an address is
  // sorted. One address gives one page, and the host name "module" plays no part in it.
  d.OpenWebInterface(0);
  d.OpenWebInterface(1);
  d.OpenWebInterface(std::nullopt);
  EXPECT_EQ(openedUrls(), std::vector<std::string>{"http://10.0.0.2/"});
}

TEST_F(ScanDialogTest, SettingsDialogSavesRebindsAndRescans) {
  ScanDialog& d = opened();
  answer(moduleRecord(1, 0x0A000002u));
  zym::ui::drainPosted();
  ui_.expectDialog([](zym::ui::DialogLogic& logic) {
    auto& s = dynamic_cast<SettingsDialog&>(logic);
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_FALSE(s.listEnabled());
    s.CheckBoxClick();
    EXPECT_TRUE(s.listEnabled());
    // Index 1 is the second adapter, 127.0.0.2.
    s.selection = 1;
    return kIdOk;
  });
  d.SettingsButtonClick();
  EXPECT_EQ(*zym::fs::readFile(settingsFilePath()), std::string("KWD\0" "127.0.0.2", 13));
  // The chosen adapter is bound as device 0 although it is entry 1 of the list. The library is
  // neither stopped nor started again; a rebind and a new scan are enough.
  EXPECT_EQ(calls(), "SetNetworkDevice 0 127.0.0.2\nSendModuleScan\n");
  EXPECT_EQ(d.list().rowCount(), 0u);

  // Cancel changes nothing; clearing the box writes the 4-byte file.
  reset_();
  ui_.expectDialog([](zym::ui::DialogLogic&) { return kIdCancel; });
  d.SettingsButtonClick();
  EXPECT_EQ(calls(), "");
  ui_.expectDialog([](zym::ui::DialogLogic& logic) {
    // The saved choice left the box set, so one click clears it.
    dynamic_cast<SettingsDialog&>(logic).CheckBoxClick();
    return kIdOk;
  });
  d.SettingsButtonClick();
  EXPECT_EQ(*zym::fs::readFile(settingsFilePath()), std::string("KWD\0", 4));
  // With the box clear, both adapters are bound again, each under its own index.
  EXPECT_EQ(calls(), "SetNetworkDevice 0 127.0.0.1\nSetNetworkDevice 1 127.0.0.2\nSendModuleScan\n");
}

TEST_F(ScanDialogTest, ExitTakesTheSelectedRowCloseDoesNot) {
  ScanDialog& d = opened();
  answer(moduleRecord(1, 0x0A000002u));
  zym::ui::drainPosted();
  // Row 0 is a real selection, distinct from nullopt, which means no row is selected.
  d.ExitButtonClick(0);
  EXPECT_EQ(d.result(), kIdOk);
  EXPECT_EQ(d.selectedIp(), "10.0.0.2");
  EXPECT_EQ(d.selectedMac(), "00-0A-45-00-00-01");
  // Leaving without a row clears the address and MAC recorded by the earlier call.
  d.ExitButtonClick(std::nullopt);
  EXPECT_EQ(d.selectedIp(), "");
  EXPECT_EQ(d.selectedMac(), "");
  d.ExitButtonClick(0);
  d.CloseCommand();
  // Closing by the command leaves the result at kIdOk.
  EXPECT_EQ(d.result(), kIdOk);
}

TEST_F(ScanDialogTest, EndStopsPostingBeforeStoppingTheLibrary) {
  ScanDialog& d = opened();
  answer(moduleRecord(1, 1));  // posted, not yet run
  d.Destroy();
  // Stop is the sole call logged: the callback is not unregistered, so the fake can still raise
  // events into the program after the end.
  EXPECT_EQ(calls(), "Stop\n");
  EXPECT_FALSE(d.zicp().loaded());
  // The event posted before the end, and one raised after it, do nothing.
  raise_(ZicpAnswer);
  // The one message is the event posted before Destroy; the event raised afterwards posted
  // nothing.
  EXPECT_EQ(zym::ui::drainPosted(), 1);
  // The message that did run found the window ended and fetched no answer, though both the record
  // and the fake were still there.
  EXPECT_EQ(d.list().rowCount(), 0u);
  d.Destroy();  // once only
  EXPECT_EQ(calls(), "Stop\n");
}

}  // namespace
}  // namespace ipwarden
