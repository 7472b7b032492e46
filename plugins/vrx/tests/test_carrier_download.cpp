// The carrier-board state machine against a fake KRQCOM and boot monitor on
// a fake clock: the states in order, the retries, the fallback to the boot
// monitor, the file-system step and every failure text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carrier_download.h"
#include "fake_carrier.h"
#include "platform/clock.h"
#include "platform/ui_script.h"
#include "platform/ui_testing.h"

namespace zym::vrx {
namespace {

using testing::FakeKrqcom;
using testing::FakeMonitor;
using ui::Answer;

// Drives CarrierDownload one Step at a time and checks the returned numbers, the calls the fakes
// logged, the message boxes and the fake clock. The fixture ties the fakes, the package and the
// status callback together in one CarrierLink that is handed to each Step. A Step returns the
// state to run next, -1 on failure or 100 at the end. Results and expected boxes have to be
// scripted before the Step that uses them.
std::vector<std::string> g_status;
// The callback gets the text and no context argument, so the texts have to be collected in a
// global.
void ZYM_CALL recordStatus(const char* text) { g_status.emplace_back(text); }

// Builds an already accepted package with one item and one version. If two files are of the same
// kind, the later one becomes the boot or application file.
CarrierPackage makePackage(std::vector<PackageFileEntry> files, std::array<uint8_t, 3> expected = {2, 5, 1}) {
  CarrierPackage p;
  p.items.push_back({"HW", "0x0701", {{"Release", "2.05.01", std::move(files)}}});
  // These pointers aim into the heap storage of the vectors, so they are taken after the
  // push_back. They stay valid when the package is moved, but a copy would still point into its
  // source.
  p.selectedItem = &p.items[0];
  p.selectedVersion = &p.items[0].versions[0];
  for (const auto& f : p.selectedVersion->files) {
    if (ClassifyFile(f.moduleOptions) == FileKind::Boot) p.bootFile = &f;
    if (ClassifyFile(f.moduleOptions) == FileKind::Appl) p.applFile = &f;
  }
  p.expectedVersion = expected;
  p.accepted = true;
  return p;
}

// Covers each kind the walk has to tell apart: two CONFIG files at different depths, and an FTP
// file that must not be sent.
std::vector<PackageFileEntry> standardFiles() {
  return {{"/x/boot.bin", "BOOT"}, {"/x/appl.bin", "APPL"}, {"/x/index.html", "CONFIG\\web\\"},
          {"/x/logo.gif", "CONFIG\\web\\img\\"}, {"/x/ftp.txt", "FTP"}};
}

class CarrierDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setClock(&clock);
    // The global outlives each fixture, so texts of an earlier test would otherwise show up here.
    g_status.clear();
    link.krqcom = &krqcom;
    link.monitor = &monitor;
    link.status = recordStatus;
    link.portName = "COM5";
    // The link holds the address of the member, so a test can assign a new package and the link
    // sees it without being wired again.
    link.package = &package;
  }
  // The clock is a member of the fixture and must be uninstalled before it is destroyed.
  void TearDown() override { setClock(nullptr); }

  // Runs steps until the download ends; the results in order.
  std::vector<int32_t> runAll(int limit = 100) {
    std::vector<int32_t> results;
    // The limit ends a download that never reaches 100 or a negative result; a whole one takes 26
    // steps here.
    for (int i = 0; i < limit; ++i) {
      const int32_t r = download.Step(link);
      results.push_back(r);
      if (r >= 100 || r < 0) break;
    }
    return results;
  }

  FakeClock clock{1000};
  ui::ScriptedBackend ui;
  FakeKrqcom krqcom;
  FakeMonitor monitor;
  CarrierPackage package = makePackage(standardFiles());
  CarrierLink link;
  CarrierDownload download;
};

TEST_F(CarrierDownloadTest, AWholeDownloadReportsEveryStateAndWaitsFifteenSecondsForTheReboot) {
  ui.expectBox("Transfer OK  ", "Transfer OK  ", Answer::Ok);
  const std::vector<int32_t> results = runAll();
  // State 70 shows up once although two files are sent, because one Step walks through all CONFIG
  // files.
  std::vector<int32_t> expected = {20, 30, 40, 50, 60, 70, 80};
  // The first 85 comes from the step that runs state 80, the other fifteen from state 85 itself,
  // in line with the fifteen seconds on the clock.
  expected.insert(expected.end(), 16, 85);
  expected.insert(expected.end(), {90, 99, 100});
  EXPECT_EQ(results, expected);
  EXPECT_EQ(clock.nowMs(), 1000u + 15 * 1000u);
  // Success also returns to the first state, so the same object can run another download.
  EXPECT_EQ(download.state(), kCarrierConnect);
  EXPECT_EQ(ui.boxes().back().icon, ui::Icon::Information);
  EXPECT_UI_CLEAN(ui);

  EXPECT_EQ(g_status, (std::vector<std::string>{"Trying to connect to Velmor Xvane", "Downloading bootloader",
                                                 "Downloading application software", "Formatting file system",
                                                 "Downloading file system to the gateway",
                                                 "Downloading file: index.html", "Downloading file: logo.gif",
                                                 "Rebooting gateway", "Download complete"}));
  // The gateway answered at once: the plain port was never opened.
  EXPECT_TRUE(monitor.calls.empty());
  EXPECT_EQ(krqcom.calls[0], "SerialNegotiation 6 COM5 0");
  EXPECT_EQ(krqcom.count("FwDownload /x/boot.bin"), 1u);
  EXPECT_EQ(krqcom.count("FwDownload /x/appl.bin"), 1u);
  EXPECT_EQ(krqcom.count("Format"), 1u);
  EXPECT_EQ(krqcom.count("Reboot"), 1u);
  EXPECT_EQ(krqcom.count("VRVersion"), 1u);
  EXPECT_EQ(krqcom.count("YModem /x/ftp.txt"), 0u);

  // The file system: each folder entered (created when missing), the file
  // sent, the root taken again.
  std::vector<std::string> fsCalls;
  // Version probes are logged between these calls, so the list is filtered down to folder changes
  // and file transfers.
  for (const auto& c : krqcom.calls)
    if (c.rfind("ChangeDir", 0) == 0 || c.rfind("MkDir", 0) == 0 || c.rfind("YModem", 0) == 0) fsCalls.push_back(c);
  // The lengths count the closing zero: 4 for "web", 2 for the single backslash of the root. The
  // walk returns to the root after each file, so "web" is entered again for the second one.
  EXPECT_EQ(fsCalls, (std::vector<std::string>{"ChangeDir web 4", "YModem /x/index.html index.html", "ChangeDir \\ 2",
                                               "ChangeDir web 4", "ChangeDir img 4", "YModem /x/logo.gif logo.gif",
                                               "ChangeDir \\ 2"}));
}

// One failure is queued per function. The second call finds the queue empty and gets 0, so a count
// of 2 proves exactly one retry.
TEST_F(CarrierDownloadTest, SecondCallsOfFormatYModemAndVRVersionRescueTheirStep) {
  krqcom.queue("Format", {5});
  krqcom.queue("YModem", {8});
  krqcom.queue("VRVersion", {4});
  ui.expectBox("Transfer OK  ", "Transfer OK  ", Answer::Ok);
  EXPECT_EQ(runAll().back(), 100);
  EXPECT_EQ(krqcom.count("Format"), 2u);
  EXPECT_EQ(krqcom.count("YModem /x/index.html"), 2u);
  EXPECT_EQ(krqcom.count("VRVersion"), 2u);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(CarrierDownloadTest, FailuresEndWithTheirTextAndReturnToStateZero) {
  struct Case {
    const char* name;
    const char* function;
    std::initializer_list<int32_t> results;
    int32_t failingState;
  };
  // Each row fails one step for good. {0, 7} lets the boot loader through and refuses the
  // application; {0, 5} lets the walk enter "web" and refuses the change back to the root after
  // the file.
  const Case cases[] = {
      {"boot loader refused", "FwDownload", {7}, 20},
      {"application refused", "FwDownload", {0, 7}, 30},
      {"format refused twice", "Format", {5, 5}, 60},
      {"file refused twice", "YModem", {8, 8}, 70},
      {"no return to the root", "ChangeDir", {0, 5}, 70},
      {"folder neither entered nor made", "MkDir", {5}, 70},
      {"rebooted gateway silent", "VRVersion", {4, 4}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKrqcom k;
    k.queue(c.function, c.results);
    // MkDir is tried only after ChangeDir has failed, so the first change must be refused for the
    // queued MkDir result to be used.
    if (std::string(c.name) == "folder neither entered nor made") k.queue("ChangeDir", {5});
    link.krqcom = &k;
    ui::ScriptedBackend script;
    script.expectBox("Error", "Unable to download firmware.", Answer::Ok);
    // A new download, fake and script per row keep unused results and states from leaking into the
    // next one.
    CarrierDownload d;
    int32_t last = 0, before = 0;
    for (int i = 0; i < 60 && last >= 0 && last < 100; ++i) {
      // Taken before the step, since a failing Step resets the state and the failing one could no
      // longer be read afterwards.
      before = d.state();
      last = d.Step(link);
    }
    EXPECT_EQ(last, -1);
    EXPECT_EQ(before, c.failingState);
    EXPECT_EQ(d.state(), kCarrierConnect);
    EXPECT_UI_CLEAN(script);
  }
}

// The fourth result is 50, so the fifth step runs state 50 and finds 2.5.0 instead of the expected
// 2.5.1.
TEST_F(CarrierDownloadTest, AVersionOtherThanTheChosenOneFailsStateFifty) {
  krqcom.version[2] = 0;  // 2.5.0 where 2.05.01 was chosen
  ui.expectBox("Error", "Unable to download firmware.", Answer::Ok);
  EXPECT_EQ(runAll(), (std::vector<int32_t>{20, 30, 40, 50, -1}));
  EXPECT_UI_CLEAN(ui);
}

TEST_F(CarrierDownloadTest, AMissingFolderIsMadeThenEntered) {
  package = makePackage({{"/x/boot.bin", "BOOT"}, {"/x/appl.bin", "APPL"}, {"/x/a.txt", "CONFIG\\new\\"}});
  // Only the first change is refused; the one repeated after MkDir gets 0.
  krqcom.queue("ChangeDir", {5});
  ui.expectBox(Answer::Ok);
  runAll();
  std::vector<std::string> fsCalls;
  for (const auto& c : krqcom.calls)
    if (c.rfind("ChangeDir", 0) == 0 || c.rfind("MkDir", 0) == 0) fsCalls.push_back(c);
  EXPECT_EQ(fsCalls, (std::vector<std::string>{"ChangeDir new 4", "MkDir new 4", "ChangeDir new 4", "ChangeDir \\ 2"}));
}

TEST_F(CarrierDownloadTest, AProbeThatOpensANewSessionInTheWalkSendsTheWalkBackToTheRoot) {
  // The seventh version asked (the probe for index.html, after the change
  // into web) gets no answer; the new session may stand anywhere.
  krqcom.queue("JavaVersion", {0, 0, 0, 0, 0, 0, 4});
  ui.expectBox("Transfer OK  ", "Transfer OK  ", Answer::Ok);
  EXPECT_EQ(runAll().back(), 100);
  std::vector<std::string> fsCalls;
  for (const auto& c : krqcom.calls)
    if (c.rfind("ChangeDir", 0) == 0 || c.rfind("MkDir", 0) == 0 || c.rfind("YModem", 0) == 0 ||
        c.rfind("SerialNegotiation", 0) == 0)
      fsCalls.push_back(c);
  const std::vector<std::string> expected = {
      "SerialNegotiation 6 COM5 0", "SerialNegotiation 6 COM5 0",  // states 0 and 40
      "ChangeDir web 4",            "SerialNegotiation 6 COM5 0",  // the probe's new session
      "ChangeDir \\ 2",             "ChangeDir web 4",
      "YModem /x/index.html index.html", "ChangeDir \\ 2",
      "ChangeDir web 4",            "ChangeDir img 4",
      "YModem /x/logo.gif logo.gif", "ChangeDir \\ 2"};
  // Guards the iterator arithmetic below, which would run past the end of a shorter list. Only the
  // first twelve calls are compared, so later ones are left open.
  ASSERT_GE(fsCalls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(fsCalls.begin(), fsCalls.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_UI_CLEAN(ui);
}

// A name counts only when a backslash closes it, so "CONFIG\web\img" yields just "web". A space
// ends the parsing but keeps the names found before it, and two backslashes in a row give an empty
// name.
TEST_F(CarrierDownloadTest, FolderNamesOfModuleOptions) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"CONFIG\\web\\img\\", {"web", "img"}},
      {"CONFIG\\web\\img", {"web"}},
      {"CONFIG\\a b\\", {}},
      {"CONFIG", {}},
      {"CONFIG\\web\\ x\\", {"web"}},
      {"CONFIG\\\\x\\", {"", "x"}},
  };
  for (const auto& [options, names] : cases) EXPECT_EQ(ConfigFolderNames(options), names) << options;
}

TEST_F(CarrierDownloadTest, AFolderNameOverAHundredAndOneCharactersIsTooLong) {
  const std::string longName(102, 'f');
  package = makePackage({{"/x/boot.bin", "BOOT"}, {"/x/appl.bin", "APPL"}, {"/x/a.txt", "CONFIG\\" + longName + "\\"}});
  ui.expectBox("Error", "File path too long to handle.", Answer::Ok);
  const auto results = runAll();
  EXPECT_EQ(results.back(), -1);
  // The length is checked before the gateway is asked to change folders, so no call is logged.
  EXPECT_EQ(krqcom.count("ChangeDir"), 0u);
  EXPECT_UI_CLEAN(ui);

  // 101 characters still go.
  package = makePackage({{"/x/boot.bin", "BOOT"}, {"/x/appl.bin", "APPL"},
                         {"/x/a.txt", "CONFIG\\" + std::string(101, 'f') + "\\"}});
  ui.expectBox("Transfer OK  ", "", Answer::Ok);
  // The failed run went back to the first state, so the same download starts over with the new
  // package.
  EXPECT_EQ(runAll().back(), 100);
  // 101 characters and the closing zero make 102.
  EXPECT_EQ(krqcom.count("ChangeDir " + std::string(101, 'f') + " 102"), 1u);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(CarrierDownloadTest, AVersionWithoutConfigFilesGoesFromSeventyToEightyInOneCall) {
  package = makePackage({{"/x/boot.bin", "BOOT"}, {"/x/appl.bin", "APPL"}, {"/x/f", "FTP"}});
  ui.expectBox(Answer::Ok);
  const auto results = runAll();
  // Index 5 is the result of state 60 and index 6 that of state 70, which moves on although it has
  // nothing to send.
  EXPECT_EQ(results[5], 70);
  EXPECT_EQ(results[6], 80);
  EXPECT_EQ(krqcom.count("YModem"), 0u);
  EXPECT_EQ(krqcom.count("ChangeDir"), 0u);
}

TEST_F(CarrierDownloadTest, ABusyGatewayIsAskedTwiceThenTheBootMonitorQuestionComes) {
  krqcom.queue("SerialNegotiation", {1, 1});
  ui.expectBox("Connect with version 1?", "Connect with version 1?", Answer::No);
  ui.expectBox("Error", "Unable to download firmware.", Answer::Ok);
  EXPECT_EQ(download.Step(link), -1);
  EXPECT_EQ(krqcom.count("SerialNegotiation"), 2u);
  // Two attempts cost half a second each, so the second failure is waited out as well.
  EXPECT_EQ(clock.nowMs(), 1000u + 2 * 500u);
  // The firmware's library let go of the port before the plain port opened;
  // "no" released the plain port again.
  EXPECT_EQ(krqcom.calls.back(), "Disconnect");
  // The port is opened before the question is asked, which is why "no" has to release it.
  // DiscardInput is missing because the monitor path was never taken.
  EXPECT_EQ(monitor.calls, (std::vector<std::string>{"Open COM5", "Release"}));
  ASSERT_GE(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].buttons, ui::Buttons::YesNo);
  EXPECT_EQ(ui.boxes()[0].icon, ui::Icon::Question);
  EXPECT_EQ(ui.boxes()[0].defaultButton, Answer::No);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(CarrierDownloadTest, TheBootMonitorPathSendsTheBootLoaderThenKrqcomTakesOver) {
  struct Case {
    const char* name;
    std::deque<int> menu;
    std::vector<int32_t> firstResults;
  };
  // With an empty queue MenuStep answers 30 and the application follows at once. With 15 queued,
  // state 15 runs PromptStep first, which adds one result.
  const Case cases[] = {
      {"menu", {}, {10, 30, 40}},
      {"prompt", {15}, {10, 15, 30, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKrqcom k;
    k.queue("SerialNegotiation", {4, 4});
    link.krqcom = &k;
    FakeMonitor m;
    m.menuResults = c.menu;
    link.monitor = &m;
    ui::ScriptedBackend script;
    script.expectBox("Connect with version 1?", "", Answer::Yes);
    script.expectBox("Waiting for bootup", "Press OK and reboot the gateway.", Answer::Ok);
    CarrierDownload d;
    std::vector<int32_t> results;
    // Takes only as many steps as results are listed, so the run stops once the application is
    // sent and state 40 is next.
    for (size_t i = 0; i < c.firstResults.size(); ++i) results.push_back(d.Step(link));
    EXPECT_EQ(results, c.firstResults);
    // The boot loader went through the monitor, not through KRQCOM.
    EXPECT_EQ(k.count("FwDownload /x/boot.bin"), 0u);
    EXPECT_EQ(k.count("FwDownload /x/appl.bin"), 1u);
    EXPECT_EQ(m.calls.front(), "Open COM5");
    EXPECT_EQ(m.calls[1], "DiscardInput");
    // The monitor's last call gives the port back, so KRQCOM can use it for the rest of the
    // download.
    EXPECT_EQ(m.calls.back(), "Release");
    EXPECT_FALSE(m.open);
    EXPECT_UI_CLEAN(script);
  }
}

TEST_F(CarrierDownloadTest, TheBootMonitorPathFailures) {
  // No port: its own text.
  krqcom.queue("SerialNegotiation", {4, 4});
  // The open fails before the version question, so the error is the only box expected.
  monitor.openWorks = false;
  ui.expectBox("Error", "Unable to download firmware, serial path not available.", Answer::Ok);
  EXPECT_EQ(download.Step(link), -1);
  EXPECT_UI_CLEAN(ui);

  // A monitor that never shows its menu: the port stays open for the next
  // attempt, which releases it.
  monitor.openWorks = true;
  // The monitor's -1 ends the download directly, with no second MenuStep.
  monitor.menuResults = {-1};
  // The first attempt used up both queued refusals, so they are queued again to force the monitor
  // path.
  krqcom.queue("SerialNegotiation", {4, 4});
  ui.expectBox("Connect with version 1?", "", Answer::Yes);
  ui.expectBox("Waiting for bootup", "", Answer::Ok);
  ui.expectBox("Error", "Unable to download firmware.", Answer::Ok);
  EXPECT_EQ(download.Step(link), 10);
  EXPECT_EQ(download.Step(link), -1);
  EXPECT_TRUE(monitor.open);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(CarrierDownloadTest, AnyOtherStateAndAPackageNotAcceptedFail) {
  package.accepted = false;
  ui.expectBox("Error", "Unable to download firmware.", Answer::Ok);
  EXPECT_EQ(download.Step(link), -1);
  // Acceptance is checked before the first negotiation, so a rejected package never reaches the
  // gateway.
  EXPECT_TRUE(krqcom.calls.empty());
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
}  // namespace zym::vrx
