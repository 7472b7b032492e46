// Discovery parser, one discovery exchange over the loopback broadcast, the
// configuration dialog's checks and the IP configuration program's start and
// end, through the ui seam.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config_form.h"
#include "discovery.h"
#include "eth_test_server.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "test_scratch.h"

namespace zym::ethpath {
namespace {

using testing::discover;
using testing::waitUntil;

// Lets the tests write datagrams as text; the view carries its length, so zero bytes inside the
// text reach the parser.
std::optional<DiscoveredPath> parse(std::string_view s) {
  return parseDiscoveryReply({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

// The fields after valid are compared only for texts that should parse, so the refused ones leave
// them at their defaults.
struct ParseCase {
  std::string text;
  bool valid;
  std::string host = {};
  uint32_t number = 0;
  bool serial = false;
  std::string name = {};
};

// The refused texts each break one rule: the leading 1, the line breaks, both brackets, a name
// that isn't empty, and a number made of digits only that fits 32 bits (99999999999 doesn't). The
// accepted ones show that only a type starting with S counts as serial here, and that an unknown
// type is still taken.
TEST(Discovery, ParserTable) {
  // The text with a zero byte gives its length, 15, because a plain literal would end at the zero
  // and the case would test nothing.
  const std::vector<ParseCase> cases = {
      {"1\nsrv\n2[S]Line 2", true, "srv", 2, true, "Line 2"},
      {"1\nsrv\n0[P,x]Module", true, "srv", 0, false, "Module"},
      {"1\nsrv\n12[Qzz]A", true, "srv", 12, false, "A"},
      {std::string("1\nsrv\n2[S]Na\0me", 15), true, "srv", 2, true, "Na"},  // the text ends at a zero byte
      {"2\nsrv\n2[S]Line 2", false},
      {"1\nsrv", false},
      {"1srv\n2[S]x", false},
      {"1\nsrv\n2S]x", false},
      {"1\nsrv\n2[Sx", false},
      {"1\nsrv\n2[S]", false},
      {"1\nsrv\n[S]x", false},
      {"1\nsrv\n2a[S]x", false},
      {"1\nsrv\n99999999999[S]x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_EQ(r.has_value(), c.valid) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->hostName, c.host);
    EXPECT_EQ(r->number, c.number);
    EXPECT_EQ(r->serial, c.serial);
    EXPECT_EQ(r->name, c.name);
  }
  // The formatter must yield the very text that the first case parses.
  EXPECT_EQ(formatDiscoveryReply("srv", 2, true, "Line 2"), "1\nsrv\n2[S]Line 2");
}

using ConfigFormTest = testing::DiscoveryServerTest;

// Shows a second form, which asks after everything the first one asked, and
// waits until it has both paths: the server answers each query in full and in
// order on its one thread, so by then every answer to the first form's
// queries waits in that form's socket, however late a busy machine ran it.
bool earlierAnswersArrived(EthPathConfig block) {
  // The mask 3 lets both path types through, so two paths can arrive. The block is taken by value,
  // so this form can't touch the one under test.
  TConfigForm witness(block, 3);
  return witness.FormShow() && discover(witness, 2);
}

TEST_F(ConfigFormTest, DiscoveryOverTheLoopbackBroadcastFillsTheTree) {
  TConfigForm form(block, 3);
  ASSERT_TRUE(form.FormShow());
  EXPECT_EQ(form.PortNumber, std::to_string(discoverable.port()));
  EXPECT_TRUE(form.PathView.empty());  // the refresh empties the tree and asks again
  // Answers are taken in only when the timer method runs, so the test drives it by hand.
  ASSERT_TRUE(discover(form, 2));
  ASSERT_EQ(form.PathView.size(), 1u);
  EXPECT_EQ(form.PathView[0].text, "srv [127.0.0.1]");
  ASSERT_EQ(form.PathView[0].paths.size(), 2u);
  EXPECT_EQ(form.PathView[0].paths[0].text, "Module");
  EXPECT_EQ(form.PathView[0].paths[0].image, 1);
  EXPECT_EQ(form.PathView[0].paths[1].text, "Line");
  EXPECT_EQ(form.PathView[0].paths[1].image, 2);
  // The configured host and path come back selected.
  EXPECT_EQ(form.Selected.host, 0);
  EXPECT_EQ(form.Selected.path, 1);
  // Asking the host again adds nothing twice.
  form.SpecifyHost = "127.0.0.1";
  // This sends a further query, whose answers name paths the tree already holds.
  form.AddHostClick();
  // Without this wait the count below could be right merely because the repeated answers were
  // still on their way.
  ASSERT_TRUE(earlierAnswersArrived(block));
  form.TimerTimer();
  EXPECT_EQ(form.PathView[0].paths.size(), 2u);
}

TEST_F(ConfigFormTest, TypeMaskFiltersPaths) {
  TConfigForm form(block, PATH_TYPE_PARALLEL);
  ASSERT_TRUE(form.FormShow());
  ASSERT_TRUE(discover(form, 1));
  // The serial path's answer must have come in before its absence means anything; one found path
  // alone would also fit a late second answer.
  ASSERT_TRUE(earlierAnswersArrived(block));
  // A few extra ticks give the form the chance to take in whatever waits in its socket.
  for (int i = 0; i < 5; ++i) form.TimerTimer();
  ASSERT_EQ(form.PathView.size(), 1u);
  ASSERT_EQ(form.PathView[0].paths.size(), 1u);
  EXPECT_EQ(form.PathView[0].paths[0].number, 3u);
}

TEST_F(ConfigFormTest, OkChecksInOrderThenUpdatesTheBlock) {
  ui::ScriptedBackend ui;
  TConfigForm form(block, 3);
  ASSERT_TRUE(form.FormShow());
  ASSERT_TRUE(discover(form, 2));

  // One step of the table: set changes the form, and message is the error box that pressing Ok
  // must then bring up.
  struct Check {
    std::function<void()> set;
    const char* message;
  };
  // The steps build on each other: each repairs the field the one before had broken and breaks the
  // next, so their order must stay. The limits are tried too: 65536 is one more than 16 bits hold,
  // and a keep-alive of 300 is refused because it only equals the latency of 300.
  const std::vector<Check> checks = {
      {[&] { form.PathViewChange({0, -1}); }, "Please select a path first!"},
      {[&] { form.PathViewChange({0, 0}); form.Delay = "x"; }, "Please specify a valid TCP-delay"},
      {[&] { form.Delay = "65536"; }, "Please specify a valid TCP-delay"},
      {[&] { form.Delay = "7"; form.Latency = ""; }, "Please specify a valid Transport Latency"},
      {[&] { form.Latency = "300"; form.KeepAlive = "-1"; }, "Please specify a valid Keep Alive Time"},
      {[&] { form.KeepAlive = "300"; }, "Please specify a Keep Alive Time larger than the Latency"},
      {[&] { form.KeepAlive = "3000"; form.PortNumber = "70000"; }, "Please specify a valid port"},
  };
  for (const auto& c : checks) {
    c.set();
    // The box must be announced before the click, since the scripted backend answers it during the
    // call.
    ui.expectBox("Configuration Error", c.message, ui::Answer::Ok);
    EXPECT_FALSE(form.OkButtonClick()) << c.message;
  }
  // With the last bad field repaired, the values gathered over the steps must all reach the block:
  // delay 7, latency 300, keep-alive 3000 and this port.
  form.PortNumber = "7413";
  EXPECT_TRUE(form.OkButtonClick());
  // The block started with the serial path 4; 3 shows that the selection made in the second step
  // was stored.
  EXPECT_EQ(block.RemotePath, 3u);
  EXPECT_EQ(block.TcpDelay, 7);
  EXPECT_EQ(block.Latency, 300);
  EXPECT_EQ(block.KeepAlive, 3000);
  EXPECT_EQ(block.Port, 7413);
  EXPECT_EQ(block.HostAddress[0], 127);
  EXPECT_EQ(block.HostAddress[3], 1);
  EXPECT_UI_CLEAN(ui);

  form.DefaultButtonClick();
  EXPECT_EQ(form.Delay, "5");
  EXPECT_EQ(form.Latency, "250");
  EXPECT_EQ(form.KeepAlive, "10000");
  EXPECT_EQ(form.PortNumber, "7412");
}

std::string writeStub(const std::string& folder, bool executable) {
  ::mkdir(folder.c_str(), 0755);
  std::string file = folder + "/ipwarden";
  // With exec the shell becomes the sleep, so the process id the form holds is the whole program
  // and ending it leaves no child behind. Thirty seconds keep it alive while the test looks at it.
  std::ofstream(file) << "#!/bin/sh\nexec sleep 30\n";
  ::chmod(file.c_str(), executable ? 0755 : 0644);
  return file;
}

// Sets the registry value that the form reads for the program's folder; nullopt removes it, which
// stands for a machine without the program.
void setInstallationPath(std::optional<std::string> folder) {
  auto key = registry::RegKey::open(registry::Hive::LocalMachine, "\\SOFTWARE\\ZYM\\ipwarden", registry::Access::Full,
                                    true);
  ASSERT_TRUE(key);
  if (folder)
    key->writeString("InstallationPath", *folder);
  else
    key->deleteValue("InstallationPath");
}

TEST_F(ConfigFormTest, IpConfigurationProgramStartsAndEndsWithTheDialog) {
  const zym::testing::ScratchFolder scratch("ethpath-ipwarden");
  const std::string folder = scratch.path();
  const std::string file = writeStub(folder, true);
  struct Case {
    std::optional<std::string> value;
    bool visible;
  };
  // No value, a folder that doesn't exist and a relative path must all keep the button hidden.
  for (const auto& c : std::vector<Case>{{std::nullopt, false}, {folder + "/missing", false}, {"relative", false}}) {
    setInstallationPath(c.value);
    TConfigForm form(block, 3);
    ASSERT_TRUE(form.FormShow());
    EXPECT_EQ(form.ZicpVisible, c.visible) << c.value.value_or("(none)");
  }

  // The trailing slash is deliberate: the file name below must come out with a single slash.
  setInstallationPath(folder + "/");
  TConfigForm form(block, 3);
  ASSERT_TRUE(form.FormShow());
  EXPECT_TRUE(form.ZicpVisible);
  EXPECT_EQ(form.programFile(), file);
  form.ZICPClick();
  ASSERT_TRUE(form.programRunning());
  EXPECT_FALSE(form.ZicpVisible);
  // The process id is noted while the program runs, so that the second click and the end of the
  // process can be checked against it.
  const int pid = form.program()->pid;
  form.ZICPClick();  // already runs: nothing
  EXPECT_EQ(form.program()->pid, pid);
  form.FormClose();
  EXPECT_FALSE(form.programRunning());
  // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
  // not waited for still exists, so this fails as required only after reaping.
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped

  // The file is still there but no longer executable, and that alone must hide the button.
  writeStub(folder, false);
  TConfigForm plain(block, 3);
  ASSERT_TRUE(plain.FormShow());
  EXPECT_FALSE(plain.ZicpVisible);
}

TEST_F(ConfigFormTest, ProgramThatEndsByItselfShowsTheButtonAgain) {
  const zym::testing::ScratchFolder scratch("ethpath-ipwarden-end");
  const std::string folder = scratch.path();
  const std::string file = folder + "/ipwarden";
  // This program ends at once, so nobody has to stop it.
  std::ofstream(file) << "#!/bin/sh\nexit 0\n";
  ::chmod(file.c_str(), 0755);
  setInstallationPath(folder);
  TConfigForm form(block, 3);
  ASSERT_TRUE(form.FormShow());
  form.ZICPClick();
  // The process may be gone already, yet the form is expected to count it as running until a timer
  // tick notices the end.
  ASSERT_TRUE(form.programRunning());
  // Each round runs one tick, as the shown dialog's timer would.
  EXPECT_TRUE(waitUntil([&] {
    form.TimerTimer();
    return !form.programRunning();
  }));
  EXPECT_TRUE(form.ZicpVisible);
}

// UserConfig through the deliverable: the dialog edits a copy of the block,
// which replaces the path's block only when accepted.
TEST_F(ConfigFormTest, UserConfigAcceptsOrCancels) {
  auto lib = dynlib::Library::load("ethpath.so");
  ASSERT_TRUE(lib);
  auto create = lib->function<CreatePathFn>("CreatePath");
  auto destroy = lib->function<DestroyPathFn>("DestroyPath");
  auto setConfig = lib->function<SetConfigFn>("SetConfig");
  auto getConfig = lib->function<GetConfigFn>("GetConfig");
  auto userConfig = lib->function<UserConfigFn>("UserConfig");
  void* path = nullptr;
  ASSERT_EQ(create(&path), PR_OK);
  ASSERT_EQ(setConfig(path, reinterpret_cast<const PathConfigBlock*>(&block)), PR_OK);

  ui::ScriptedBackend ui;
  // The script takes the place of the user and of the view, so it calls FormShow and FormClose
  // itself.
  ui.expectDialog([](ui::DialogLogic& logic) {
    auto& form = static_cast<TConfigForm&>(logic);
    form.FormShow();
    form.Latency = "100";
    form.FormClose();
    return TConfigForm::mrCancel;
  });
  // The edited latency of 100 must be lost together with the form's copy.
  EXPECT_EQ(userConfig(path, 3), PR_CANCELLED);
  PathConfigBlock* stored = nullptr;
  ASSERT_EQ(getConfig(path, &stored), PR_OK);
  EXPECT_EQ(reinterpret_cast<EthPathConfig*>(stored)->Latency, testing::kLatency);

  // The second round makes the same edit but goes through the Ok checks, which write the form's
  // fields into its block.
  ui.expectDialog([&](ui::DialogLogic& logic) {
    auto& form = static_cast<TConfigForm&>(logic);
    EXPECT_EQ(logic.dialogName(), "TConfigForm");
    form.FormShow();
    // Both paths are awaited first, so that index 0 below names the parallel path and not
    // whichever came in first.
    discover(form, 2);
    form.PathViewChange({0, 0});
    form.Latency = "100";
    EXPECT_TRUE(form.OkButtonClick());
    form.FormClose();
    return TConfigForm::mrOk;
  });
  EXPECT_EQ(userConfig(path, 3), PR_OK);
  ASSERT_EQ(getConfig(path, &stored), PR_OK);
  EXPECT_EQ(reinterpret_cast<EthPathConfig*>(stored)->Latency, 100);
  // The path was configured with 4, so 3 proves that the selection reached the stored block, not
  // just the latency.
  EXPECT_EQ(reinterpret_cast<EthPathConfig*>(stored)->RemotePath, 3u);
  EXPECT_UI_CLEAN(ui);
  // The path goes before the library is released, while the code that deletes it is sure to be
  // loaded.
  destroy(path);
  lib->release();  // Qt inside stays loaded for the process
}

}  // namespace
}  // namespace zym::ethpath
