// Each KRQCOM entry point against the simulated carrier board, with the
// board's faults: busy, silence and refusal per command, version bytes, a
// vanished port, and arguments the library refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/line_time.h"
#include "platform/registry.h"
#include "reply.h"
#include "session.h"
#include "sim/xgateway_board.h"
#include "test_scratch.h"
#include "zym/krqcom.h"

using namespace std::chrono_literals;
using zym::sim::XBoardFaults;
using zym::sim::XGatewayBoard;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr char kCom[] = "COM6";

class KrqcomCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(
        std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
    // Waits for answers shorter than the real ones, so silence costs the test
    // little, yet long enough that a busy machine's scheduler never makes a
    // prompt answer miss its wait.
    zym::krqcom::SessionTimes t;
    t.hello = t.reply = 1500ms;
    zym::krqcom::session().setTimes(t);
  }
  void TearDown() override {
    KRQCOM_Disconnect();
  }
  std::string write(const std::string& name, const Bytes& data) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    return path;
  }
  static KrqcomResult negotiate() { return KRQCOM_SerialNegotiation(KRQCOM_PROTOCOL, kCom, KRQCOM_FLAGS); }

  zym::testing::ScratchFolder scratch_{"krqcom_calls"};
  std::filesystem::path dir_ = scratch_.path();
};

}  // namespace

TEST_F(KrqcomCalls, CommandFaults) {
  const std::string file = write("a.bin", Bytes(2000, 0x5A));
  uint8_t version[KRQCOM_VERSION_SIZE];
  struct Case {
    const char* name;
    std::function<void(XBoardFaults&)> faults;
    std::function<KrqcomResult()> call;
    KrqcomResult result;
  } cases[] = {
      {"busy negotiation", [](XBoardFaults& f) { f.busy["HELLO"] = 1; }, negotiate, KRQCOM_BUSY},
      {"silent negotiation", [](XBoardFaults& f) { f.silent["HELLO"] = 1; }, negotiate, KRQCOM_NO_ANSWER},
      {"refused negotiation", [](XBoardFaults& f) { f.refuse["HELLO"] = 1; }, negotiate, KRQCOM_REFUSED},
      {"busy version", [](XBoardFaults& f) { f.busy["JVER"] = 1; }, [&] { return KRQCOM_JavaVersion(version); }, KRQCOM_BUSY},
      {"silent version", [](XBoardFaults& f) { f.silent["VRVER"] = 1; }, [&] { return KRQCOM_VRVersion(version); },
       KRQCOM_NO_ANSWER},
      {"refused format", [](XBoardFaults& f) { f.refuse["FORMAT"] = 1; }, KRQCOM_Format, KRQCOM_REFUSED},
      {"refused firmware", [](XBoardFaults& f) { f.refuse["FWDL"] = 1; }, [&] { return KRQCOM_FwDownload(file.c_str()); },
       KRQCOM_REFUSED},
      {"busy file", [](XBoardFaults& f) { f.busy["PUT"] = 1; }, [&] { return KRQCOM_YModem(file.c_str(), "a.bin"); },
       KRQCOM_BUSY},
      {"silent folder", [](XBoardFaults& f) { f.silent["MKDIR"] = 1; }, [] { return KRQCOM_MkDir("x", 2); },
       KRQCOM_NO_ANSWER},
      {"refused change", [](XBoardFaults& f) { f.refuse["CD"] = 1; }, [] { return KRQCOM_ChangeDir("\\", 2); },
       KRQCOM_REFUSED},
      {"refused reboot", [](XBoardFaults& f) { f.refuse["REBOOT"] = 1; }, KRQCOM_Reboot, KRQCOM_REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XGatewayBoard board;
    ASSERT_TRUE(board.start(kCom));
    const bool isHello = std::string_view(c.name).find("negotiation") != std::string_view::npos;
    if (!isHello) {
      ASSERT_EQ(negotiate(), KRQCOM_OK);
    }
    XBoardFaults f;
    c.faults(f);
    board.setFaults(f);
    EXPECT_EQ(c.call(), c.result);
    // The fault was for one answer: the same call works next.
    if (!isHello) {
      EXPECT_EQ(c.call(), KRQCOM_OK);
    } else {
      // A failed negotiation holds no port; the next one opens it again.
      EXPECT_EQ(negotiate(), KRQCOM_OK);
    }
    EXPECT_EQ(KRQCOM_Disconnect(), KRQCOM_OK);
  }
}

// An answer that comes after its command's wait ran out is on its way while
// the next command goes out; it answers that command only when it fits it.
TEST_F(KrqcomCalls, ALateAnswerIsNoAnswerToTheNextCommand) {
  zym::krqcom::SessionTimes t;
  t.hello = 400ms;
  t.reply = 1500ms;
  zym::krqcom::session().setTimes(t);
  uint8_t version[KRQCOM_VERSION_SIZE];
  struct Case {
    const char* name;
    const char* lateCommand;
    unsigned times;
    std::chrono::milliseconds lateBy;
    std::function<void()> first;         // the command whose wait runs out
    std::function<KrqcomResult()> next;  // the one that must get its own answer
    uint8_t kind;                        // byte 1 of the record it must read
  } cases[] = {
      // The first greeting comes 600 ms late, inside the second negotiation's
      // wait; the second one comes as late, while the version is asked.
      {"late greeting", "HELLO", 2, 600ms, [] { EXPECT_EQ(negotiate(), KRQCOM_NO_ANSWER); },
       [&] {
         EXPECT_EQ(negotiate(), KRQCOM_OK);
         return KRQCOM_JavaVersion(version);
       },
       1},
      // The first version comes 2 s late, while the runtime's is asked.
      {"late application version", "JVER", 1, 2000ms,
       [&] {
         ASSERT_EQ(negotiate(), KRQCOM_OK);
         EXPECT_EQ(KRQCOM_JavaVersion(version), KRQCOM_NO_ANSWER);
       },
       [&] { return KRQCOM_VRVersion(version); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XGatewayBoard board;
    ASSERT_TRUE(board.start(kCom));
    XBoardFaults f;
    f.late[c.lateCommand] = c.times;
    f.lateBy = c.lateBy;
    board.setFaults(f);
    std::fill(std::begin(version), std::end(version), 0);
    c.first();
    ASSERT_EQ(c.next(), KRQCOM_OK);
    EXPECT_EQ(version[1], c.kind);
    EXPECT_EQ(Bytes(version + 3, version + 6), (Bytes{2, 5, 1}));
    EXPECT_EQ(KRQCOM_Disconnect(), KRQCOM_OK);
  }
}

TEST_F(KrqcomCalls, VersionsFoldersAndFiles) {
  XGatewayBoard board;
  ASSERT_TRUE(board.start(kCom));
  board.setVersion(2, 5, 0);
  ASSERT_EQ(negotiate(), KRQCOM_OK);
  uint8_t version[KRQCOM_VERSION_SIZE] = {};
  ASSERT_EQ(KRQCOM_JavaVersion(version), KRQCOM_OK);
  EXPECT_EQ(Bytes(version, version + KRQCOM_VERSION_SIZE), board.applicationVersion());
  EXPECT_EQ(version[3], 2);
  EXPECT_EQ(version[4], 5);
  EXPECT_EQ(version[5], 0);

  EXPECT_EQ(KRQCOM_MkDir("web", 4), KRQCOM_OK);
  EXPECT_EQ(KRQCOM_MkDir("web", 4), KRQCOM_REFUSED);  // exists
  EXPECT_EQ(KRQCOM_ChangeDir("web", 4), KRQCOM_OK);
  const std::string empty = write("empty.txt", {});
  const std::string big = write("big.bin", Bytes(5000, 0xA5));
  EXPECT_EQ(KRQCOM_YModem(empty.c_str(), "empty.txt"), KRQCOM_OK);
  EXPECT_EQ(KRQCOM_YModem(big.c_str(), "big.bin"), KRQCOM_OK);
  EXPECT_EQ(board.files().at("\\web\\empty.txt"), Bytes{});
  EXPECT_EQ(board.files().at("\\web\\big.bin"), Bytes(5000, 0xA5));
  EXPECT_EQ(KRQCOM_Format(), KRQCOM_OK);
  EXPECT_TRUE(board.files().empty());
  EXPECT_TRUE(board.folders().empty());

  // Arguments the library refuses before anything is sent.
  struct Bad {
    const char* name;
    const char* text;
    uint8_t length;
  } bad[] = {
      {"null", nullptr, 4},      {"length without the zero", "web", 3}, {"length beyond the zero", "web", 5},
      {"empty name", "", 1},     {"space inside", "a b", 4},           {"control character", "a\tb", 4},
  };
  const size_t heard = board.commands().size();
  for (const auto& b : bad) {
    EXPECT_EQ(KRQCOM_MkDir(b.text, b.length), KRQCOM_BAD_ARGUMENT) << b.name;
    EXPECT_EQ(KRQCOM_ChangeDir(b.text, b.length), KRQCOM_BAD_ARGUMENT) << b.name;
  }
  EXPECT_EQ(KRQCOM_JavaVersion(nullptr), KRQCOM_BAD_ARGUMENT);
  EXPECT_EQ(KRQCOM_YModem(big.c_str(), nullptr), KRQCOM_BAD_ARGUMENT);
  EXPECT_EQ(KRQCOM_YModem(big.c_str(), "../x"), KRQCOM_BAD_ARGUMENT);
  EXPECT_EQ(KRQCOM_FwDownload((dir_ / "missing").c_str()), KRQCOM_FILE_ERROR);
  EXPECT_EQ(board.commands().size(), heard);
  // The gateway refuses folder names it cannot hold.
  EXPECT_EQ(KRQCOM_MkDir("..", 3), KRQCOM_REFUSED);
}

// A line that loses one frame in thirty, command lines and answers alike,
// drawn in order from a seeded generator: every command gives its right
// answer or an honest failure, and the run takes no longer than the same run
// on a clean line plus, per lost frame, what a loss may cost: the command's
// own wait (the library sends no command twice; the caller decides) and one
// grant for the answer that may still come before the next command goes out.
TEST_F(KrqcomCalls, ALineThatLosesOneFrameInThirty) {
  constexpr int kRounds = 30;
  struct Run {
    std::chrono::milliseconds took;
    unsigned lost;
    unsigned failed;  // commands that ended without an answer
  };
  auto run = [&](unsigned loseOneIn) -> Run {
    XGatewayBoard board;
    EXPECT_TRUE(board.start(kCom));
    EXPECT_EQ(negotiate(), KRQCOM_OK);
    // The noise starts once the session is open, as zymsim's key sets it.
    XBoardFaults f;
    zym::sim::XBoardOptions options;
    int version[3] = {-1, 0, 0};
    if (loseOneIn > 0) {
      EXPECT_TRUE(zym::sim::parseXBoardKey("lose=" + std::to_string(loseOneIn) + ":7", options, f, version));
    }
    board.setFaults(f);
    unsigned failed = 0;
    auto noAnswer = [&](KrqcomResult r) {
      failed += r == KRQCOM_NO_ANSWER;
      return r == KRQCOM_NO_ANSWER;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      SCOPED_TRACE("round " + std::to_string(i));
      const std::string name = "d" + std::to_string(i);
      const std::string folder = "\\" + name;
      const auto len = static_cast<uint8_t>(name.size() + 1);
      uint8_t record[KRQCOM_VERSION_SIZE] = {};
      KrqcomResult r = KRQCOM_JavaVersion(record);
      if (!noAnswer(r)) {
        EXPECT_EQ(r, KRQCOM_OK);
        EXPECT_EQ(record[1], 1);
        EXPECT_EQ(Bytes(record + 3, record + 6), (Bytes{2, 5, 1}));
      }
      // From the root, so a new name is never refused.
      r = KRQCOM_MkDir(name.c_str(), len);
      if (!noAnswer(r)) {
        EXPECT_EQ(r, KRQCOM_OK);
        EXPECT_EQ(board.folders().count(folder), 1u);
      }
      r = KRQCOM_ChangeDir(name.c_str(), len);
      if (!noAnswer(r)) {
        EXPECT_EQ(r, board.folders().count(folder) ? KRQCOM_OK : KRQCOM_REFUSED);
      }
      std::fill(std::begin(record), std::end(record), 0);
      r = KRQCOM_VRVersion(record);
      if (!noAnswer(r)) {
        EXPECT_EQ(r, KRQCOM_OK);
        EXPECT_EQ(record[1], 2);
      }
      // Back to the root, asked again until the gateway says it is there.
      int tries = 0;
      do {
        r = KRQCOM_ChangeDir("\\", 2);
      } while (noAnswer(r) && ++tries < 5);
      EXPECT_EQ(r, KRQCOM_OK);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Every folder the gateway made is one the caller named, at the root.
    for (const std::string& made : board.folders()) EXPECT_EQ(made.rfind("\\d", 0), 0u) << made;
    EXPECT_EQ(KRQCOM_Disconnect(), KRQCOM_OK);
    return {took, board.lostFrames(), failed};
  };
  const Run clean = run(0);
  EXPECT_EQ(clean.lost, 0u);
  EXPECT_EQ(clean.failed, 0u);
  const Run noisy = run(30);
  // The seed loses some frames, not so many that the run says nothing.
  EXPECT_GE(noisy.lost, 5u);
  EXPECT_LE(noisy.lost, 25u);
  // A loss makes at most one command fail.
  EXPECT_LE(noisy.failed, noisy.lost);
  // The bound, with the command line and its longest answer on the line,
  // and a generous margin for a busy machine.
  const auto perLoss = 2 * 1500ms + std::chrono::milliseconds(zym::lineTimeMs(16 + 105, 57600));
  EXPECT_LE(noisy.took, clean.took + noisy.lost * perLoss + 5000ms)
      << noisy.lost << " frames lost; the clean run took " << clean.took.count() << " ms";
  std::printf("%u frames lost, %u commands without an answer: %lld ms against %lld ms clean\n", noisy.lost,
              noisy.failed, static_cast<long long>(noisy.took.count()), static_cast<long long>(clean.took.count()));
}

TEST_F(KrqcomCalls, WithoutSessionOrPort) {
  uint8_t version[KRQCOM_VERSION_SIZE];
  EXPECT_EQ(KRQCOM_JavaVersion(version), KRQCOM_NOT_CONNECTED);
  EXPECT_EQ(KRQCOM_Format(), KRQCOM_NOT_CONNECTED);
  EXPECT_EQ(KRQCOM_Reboot(), KRQCOM_NOT_CONNECTED);
  EXPECT_EQ(KRQCOM_ChangeDir("\\", 2), KRQCOM_NOT_CONNECTED);
  EXPECT_EQ(KRQCOM_SerialNegotiation(KRQCOM_PROTOCOL, "-", KRQCOM_FLAGS), KRQCOM_PORT_ERROR);
  EXPECT_EQ(KRQCOM_SerialNegotiation(KRQCOM_PROTOCOL, nullptr, KRQCOM_FLAGS), KRQCOM_BAD_ARGUMENT);

  XGatewayBoard board;
  ASSERT_TRUE(board.start(kCom));
  // Other protocol numbers are refused by the gateway.
  EXPECT_EQ(KRQCOM_SerialNegotiation(7, kCom, 0), KRQCOM_REFUSED);
  ASSERT_EQ(negotiate(), KRQCOM_OK);
  // The device goes away: the call fails, the session is gone.
  board.pty().hangUp();
  EXPECT_EQ(KRQCOM_JavaVersion(version), KRQCOM_PORT_ERROR);
  EXPECT_EQ(KRQCOM_JavaVersion(version), KRQCOM_NOT_CONNECTED);
}

TEST(KrqcomReplies, AnswerLinesAndVersionRecords) {
  using zym::krqcom::Answer;
  struct Case {
    const char* line;
    bool answer;
    Answer kind;
    const char* data;
  } cases[] = {
      {"OK", true, Answer::Ok, ""},           {"OK KRQ 6", true, Answer::Ok, "KRQ 6"},
      {"READY", true, Answer::Ready, ""},     {"BUSY", true, Answer::Busy, ""},
      {"ERR no such folder", true, Answer::Err, "no such folder"},
      {"X-gateway firmware started", false, Answer::None, ""},
      {"OKAY", false, Answer::None, ""},      {"", false, Answer::None, ""},
      {" OK", false, Answer::None, ""},
  };
  for (const auto& c : cases) {
    const auto r = zym::krqcom::parseAnswerLine(c.line);
    EXPECT_EQ(r.has_value(), c.answer) << c.line;
    if (r) {
      EXPECT_EQ(r->answer, c.kind) << c.line;
      EXPECT_EQ(r->data, c.data) << c.line;
    }
  }
  uint8_t record[KRQCOM_VERSION_SIZE];
  std::fill(std::begin(record), std::end(record), 0xEE);
  EXPECT_FALSE(zym::krqcom::decodeVersionRecord(std::string(98, '0'), record));
  EXPECT_FALSE(zym::krqcom::decodeVersionRecord(std::string(99, '0') + "G", record));
  EXPECT_EQ(record[0], 0xEE);  // untouched after a refusal
  std::string hex = "0101000205";
  hex.resize(100, 'f');
  ASSERT_TRUE(zym::krqcom::decodeVersionRecord(hex, record));
  EXPECT_EQ(record[3], 2);
  EXPECT_EQ(record[4], 5);
  EXPECT_EQ(record[49], 0xFF);
}
