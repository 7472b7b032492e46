// The folder walk of the carrier-board download, from the plug-in's state
// machine through the KRQCOM library to the simulated carrier board on a
// pseudo-terminal: every folder step whose answer is lost, comes late or
// whose command is never heard, at each level of a two-level folder, on an
// empty file system and where the folders exist. Each ends with every file
// in its own folder or an honest failure, never with a file stored
// elsewhere and the download going on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "carrier_download.h"
#include "platform/registry.h"
#include "platform/ui_script.h"
#include "platform/ui_testing.h"
#include "session.h"
#include "sim/xgateway_board.h"
#include "test_scratch.h"
#include "zym/krqcom.h"

namespace zym::vrx {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using sim::XBoardFaults;
using sim::XGatewayBoard;

constexpr char kCom[] = "COM7";
// Waits shorter than the library's own, so that each lost answer costs the
// table little, yet long enough that a busy machine never makes a prompt
// answer miss its wait; a late answer comes well between the end of the
// command's wait and the end of the quiet the next command waits for.
constexpr auto kReply = 1500ms;
constexpr auto kLateBy = 2250ms;

// The plug-in's view of KRQCOM, straight onto the library's entry points.
class LinkedKrqcom : public Krqcom {
 public:
  int32_t SerialNegotiation(uint8_t p, const char* port, uint8_t f) override {
    return KRQCOM_SerialNegotiation(p, port, f);
  }
  int32_t Format() override { return KRQCOM_Format(); }
  int32_t Reboot() override { return KRQCOM_Reboot(); }
  int32_t JavaVersion(uint8_t* v) override { return KRQCOM_JavaVersion(v); }
  int32_t VRVersion(uint8_t* v) override { return KRQCOM_VRVersion(v); }
  int32_t YModem(const char* path, const char* name) override { return KRQCOM_YModem(path, name); }
  int32_t FwDownload(const char* path) override { return KRQCOM_FwDownload(path); }
  int32_t MkDir(const char* name, uint8_t length) override { return KRQCOM_MkDir(name, length); }
  int32_t ChangeDir(const char* name, uint8_t length) override { return KRQCOM_ChangeDir(name, length); }
  int32_t Disconnect() override { return KRQCOM_Disconnect(); }
};

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 29 + seed * 13 + (i >> 6)) & 0xFF);
  return b;
}

enum class Fault { AnswerLost, AnswerLate, NotHeard, NewSession };

struct Row {
  const char* name;
  Fault fault;
  const char* line;  // the command line the fault hits
  unsigned skip;     // lines like it served normally before
};

const char* faultName(Fault f) {
  switch (f) {
    case Fault::AnswerLost: return "answer lost";
    case Fault::AnswerLate: return "answer late";
    case Fault::NotHeard: return "not heard";
    case Fault::NewSession: return "new session";
  }
  return "?";
}

class CarrierFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(
        std::filesystem::path(registry::hivePath(registry::Hive::LocalMachine)).parent_path());
    krqcom::SessionTimes t;
    t.hello = t.reply = kReply;
    krqcom::session().setTimes(t);
    auto write = [&](const std::string& name, const Bytes& data) {
      const std::string path = (scratch_.path() / name).string();
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      return path;
    };
    // Both files go to CONFIG\site\pages\: the first finds the file system
    // empty, the second finds both folders there.
    package_.items.push_back({"HW", "0x0701",
                              {{"Release", "2.05.01",
                                {{write("boot.bin", pattern(300, 1)), "BOOT"},
                                 {write("appl.bin", pattern(2100, 2)), "APPL"},
                                 {write("first.html", first_), "CONFIG\\site\\pages\\"},
                                 {write("index.html", index_), "CONFIG\\site\\pages\\"}}}}});
    package_.selectedItem = &package_.items[0];
    package_.selectedVersion = &package_.items[0].versions[0];
    package_.bootFile = &package_.selectedVersion->files[0];
    package_.applFile = &package_.selectedVersion->files[1];
    package_.expectedVersion = {2, 5, 1};
    package_.accepted = true;
    link_.krqcom = &krqcom_;
    link_.portName = kCom;
    link_.package = &package_;
  }
  void TearDown() override {
    KRQCOM_Disconnect();
    krqcom::session().setTimes({});
  }

  // Runs the download up to the end of the file-system step: the state that
  // follows it (80), or -1.
  int32_t runThroughFileSystem(CarrierDownload& d) {
    int32_t r = 0;
    for (int i = 0; i < 20; ++i) {
      r = d.Step(link_);
      if (r < 0 || r == kCarrierReboot) break;
    }
    return r;
  }

  const Bytes first_ = pattern(1500, 3), index_ = pattern(700, 4);
  testing::ScratchFolder scratch_{"carrier_folders"};
  CarrierPackage package_;
  LinkedKrqcom krqcom_;
  CarrierLink link_;
};

TEST_F(CarrierFolders, AFolderStepWithoutAnAnswerNeverLeavesAFileInAnotherFolder) {
  // The lines of a clean run, after the format: for first.html "CD site"
  // (refused), "MKDIR site", "CD site", the same for pages; for index.html
  // "CD site" and "CD pages". Each row hits one of them.
  const struct {
    const char* name;
    const char* line;
    unsigned skip;
    bool makes;  // a MKDIR: only the empty file system has one
  } steps[] = {
      {"the look into site on an empty file system", "CD site", 0, false},
      {"the making of site", "MKDIR site", 0, true},
      {"the change into site just made", "CD site", 1, false},
      {"the look into pages on an empty file system", "CD pages", 0, false},
      {"the making of pages", "MKDIR pages", 0, true},
      {"the change into pages just made", "CD pages", 1, false},
      {"the change into site that exists", "CD site", 2, false},
      {"the change into pages that exists", "CD pages", 2, false},
  };
  std::vector<Row> rows;
  for (const auto& s : steps)
    for (Fault f : {Fault::AnswerLost, Fault::AnswerLate, Fault::NotHeard}) rows.push_back({s.name, f, s.line, s.skip});
  // A probe that gets no answer opens a new session, which may start
  // anywhere: before pages (the seventh version asked) and before the file
  // (the eighth).
  rows.push_back({"the probe before pages", Fault::NewSession, "JVER", 6});
  rows.push_back({"the probe before the file", Fault::NewSession, "JVER", 7});

  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ", " + faultName(row.fault));
    XGatewayBoard board;
    std::string error;
    ASSERT_TRUE(board.start(kCom, {}, &error)) << error;
    XBoardFaults f;
    switch (row.fault) {
      case Fault::AnswerLost:
      case Fault::NewSession:
        f.lost[row.line] = 1;
        f.skip[row.line] = row.skip;
        break;
      case Fault::AnswerLate:
        f.late[row.line] = 1;
        f.lateAfter[row.line] = row.skip;
        f.lateBy = kLateBy;
        break;
      case Fault::NotHeard:
        f.silent[row.line] = 1;
        f.skip[row.line] = row.skip;
        break;
    }
    board.setFaults(f);
    ui::ScriptedBackend ui;
    CarrierDownload d;
    // One fault, and the walk starts again from the root: both files land.
    EXPECT_EQ(runThroughFileSystem(d), kCarrierReboot);
    EXPECT_UI_CLEAN(ui);
    const auto files = board.files();
    EXPECT_EQ(files, (std::map<std::string, Bytes>{{"\\site\\pages\\first.html", first_},
                                                   {"\\site\\pages\\index.html", index_}}));
    EXPECT_EQ(board.folders(), (std::set<std::string>{"\\site", "\\site\\pages"}));
    // The fault did hit the run.
    const auto heard = board.commands();
    EXPECT_GT(std::count(heard.begin(), heard.end(), std::string(row.line)), static_cast<long>(row.skip));
    KRQCOM_Disconnect();
  }
}

TEST_F(CarrierFolders, AWalkThatLosesItsPlaceTwiceFailsWithoutStoringTheFile) {
  // The change into site just made is never heard, twice: the second walk
  // loses its place too, and the download ends there.
  XGatewayBoard board;
  std::string error;
  ASSERT_TRUE(board.start(kCom, {}, &error)) << error;
  XBoardFaults f;
  f.silent["CD site"] = 2;
  f.skip["CD site"] = 1;
  board.setFaults(f);
  ui::ScriptedBackend ui;
  ui.expectBox("Error", "Unable to download firmware.", ui::Answer::Ok);
  CarrierDownload d;
  EXPECT_EQ(runThroughFileSystem(d), kCarrierFailed);
  EXPECT_UI_CLEAN(ui);
  EXPECT_TRUE(board.files().empty());
  EXPECT_EQ(board.folders(), (std::set<std::string>{"\\site"}));
  EXPECT_EQ(d.state(), kCarrierConnect);
}

}  // namespace
}  // namespace zym::vrx
