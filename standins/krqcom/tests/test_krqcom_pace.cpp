// What a lost command costs, on a fake clock against an in-process gateway:
// the same for every loss, one command's wait and one grant for the answer
// that may still come, however slow by design the commands before it were
// (a format, an install) and however long the caller idled in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake_gateway.h"
#include "platform/clock.h"
#include "platform/line_time.h"
#include "session.h"
#include "test_scratch.h"
#include "zym/krqcom.h"

namespace zym::krqcom {
namespace {

using testing::FakeGateway;
using Fate = FakeGateway::Fate;

// The library's own times.
const SessionTimes kTimes{};
const uint64_t kReply = static_cast<uint64_t>(kTimes.reply.count());
// A command line and the longest answer (a version record) on the line.
uint64_t lineMs(const std::string& command) { return zym::lineTimeMs(command.size() + 2 + 105, 57600); }

class KrqcomPace : public ::testing::Test {
 public:
  void SetUp() override {
    session().setTimes(kTimes);
    session().setLine([this](std::string_view, std::string*) { return gateway.open(); }, &clock);
    ASSERT_EQ(KRQCOM_SerialNegotiation(KRQCOM_PROTOCOL, "COM9", KRQCOM_FLAGS), KRQCOM_OK);
  }
  void TearDown() override {
    KRQCOM_Disconnect();
    session().setLine({}, nullptr);
  }

  // The fake clock's time a call takes.
  uint64_t cost(const std::function<void()>& call) {
    const uint64_t start = clock.nowMs();
    call();
    return clock.nowMs() - start;
  }
  // Lines matching `line` meet the fates queued for it, one each.
  void queueFate(const std::string& line, Fate f) { fates_[line].push_back(f); }

  // A change into a folder the gateway never hears, then a version asked:
  // what the loss costs in all (the change's wait and the quiet the version
  // waits for before it goes out), the version read right.
  uint64_t lostChangeThenVersion(Fate::Kind how) {
    queueFate("CD lost", {how, 0});
    uint8_t v[KRQCOM_VERSION_SIZE] = {};
    const uint64_t change = cost([&] { EXPECT_EQ(KRQCOM_ChangeDir("lost", 5), KRQCOM_NO_ANSWER); });
    // The change costs its own wait: one grant.
    EXPECT_EQ(change, kReply);
    const uint64_t version = cost([&] { EXPECT_EQ(KRQCOM_JavaVersion(v), KRQCOM_OK); });
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[3], 2);
    // The version waits one grant for the change's answer, then is answered.
    EXPECT_LE(version, kReply + lineMs("JVER"));
    return change + version;
  }

  FakeClock clock{5000};
  FakeGateway gateway{clock};
  std::map<std::string, std::vector<Fate>> fates_;
  zym::testing::ScratchFolder scratch_{"krqcom_pace"};

 private:
  bool installed_ = [this] {
    gateway.fate = [this](const std::string& line) {
      auto it = fates_.find(line);
      if (it == fates_.end() || it->second.empty()) return Fate{};
      const Fate f = it->second.front();
      it->second.erase(it->second.begin());
      return f;
    };
    return true;
  }();
};

TEST_F(KrqcomPace, EveryLostCommandCostsTheSame) {
  // Twenty losses, commands not heard and answers lost by turns: the
  // twentieth costs what the first did.
  std::vector<uint64_t> costs;
  for (int i = 0; i < 20; ++i) costs.push_back(lostChangeThenVersion(i % 2 ? Fate::AnswerLost : Fate::NotHeard));
  for (uint64_t c : costs) EXPECT_EQ(c, costs.front());
  EXPECT_LE(costs.front(), 2 * kReply + lineMs("JVER"));
}

TEST_F(KrqcomPace, ACommandSlowByDesignTeachesNothingOfThePace) {
  struct Case {
    const char* name;
    std::function<void(KrqcomPace&)> slowCommand;
  } cases[] = {
      // The format takes 20 of the 30 s it may.
      {"format",
       [](KrqcomPace& t) {
         t.queueFate("FORMAT", {Fate::Answered, 20000});
         EXPECT_EQ(t.cost([] { EXPECT_EQ(KRQCOM_Format(), KRQCOM_OK); }), 20000u);
       }},
      // The verdict on a firmware file comes after 58 of the 60 s an install may take.
      {"install",
       [](KrqcomPace& t) {
         const std::string file = (t.scratch_.path() / "fw.bin").string();
         std::ofstream(file, std::ios::binary) << std::string(3000, 'x');
         t.gateway.verdictDelayMs = 58000;
         EXPECT_GE(t.cost([&] { EXPECT_EQ(KRQCOM_FwDownload(file.c_str()), KRQCOM_OK); }), 58000u);
         t.gateway.verdictDelayMs = 0;
       }},
      // A stored file's verdict after 14 of 15 s.
      {"store",
       [](KrqcomPace& t) {
         const std::string file = (t.scratch_.path() / "page.html").string();
         std::ofstream(file, std::ios::binary) << std::string(1500, 'p');
         t.gateway.verdictDelayMs = 14000;
         EXPECT_EQ(KRQCOM_YModem(file.c_str(), "page.html"), KRQCOM_OK);
         t.gateway.verdictDelayMs = 0;
       }},
  };
  const uint64_t clean = lostChangeThenVersion(Fate::NotHeard);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.slowCommand(*this);
    // A lost change after it costs what one did before: one grant for its
    // wait, one for the answer that may still come.
    EXPECT_EQ(lostChangeThenVersion(Fate::NotHeard), clean);
  }
}

TEST_F(KrqcomPace, AnAnswerReadAfterTheCallerIdledTeachesNothing) {
  uint8_t v[KRQCOM_VERSION_SIZE] = {};
  const uint64_t clean = lostChangeThenVersion(Fate::NotHeard);
  struct Case {
    const char* name;
    std::function<void()> late;  // a command whose answer comes after its wait
  } cases[] = {
      {"a version 4 s late", [&] {
         queueFate("JVER", {Fate::Answered, kReply + 1000});
         EXPECT_EQ(KRQCOM_JavaVersion(v), KRQCOM_NO_ANSWER);
       }},
      // The verdict comes 5 s after the install time and the reply wait ran out.
      {"a firmware verdict past its wait", [&] {
         const std::string file = (scratch_.path() / "fw.bin").string();
         std::ofstream(file, std::ios::binary) << std::string(2000, 'f');
         gateway.verdictDelayMs = static_cast<uint64_t>(kTimes.install.count()) + kReply + 5000;
         EXPECT_EQ(KRQCOM_FwDownload(file.c_str()), KRQCOM_NO_ANSWER);
         gateway.verdictDelayMs = 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.late();
    // The caller idles a minute; the late answer waits in the buffer.
    clock.advance(60000);
    // The next command takes it for what it is and gets its own answer at once.
    std::fill(std::begin(v), std::end(v), 0);
    EXPECT_EQ(cost([&] { EXPECT_EQ(KRQCOM_VRVersion(v), KRQCOM_OK); }), 0u);
    EXPECT_EQ(v[1], 2);
    // The minute was not the gateway's: a loss still costs what it did.
    EXPECT_EQ(lostChangeThenVersion(Fate::AnswerLost), clean);
  }
}

TEST_F(KrqcomPace, AGatewaySlowToAnswerIsGivenItsTimeWithinTheCeiling) {
  // Every answer at 2.9 s of the 3-s wait: all are taken, and a lost command
  // after them waits no longer than twice its own grant.
  for (const char* line : {"JVER", "VRVER", "MKDIR a", "CD a", "CD \\"}) queueFate(line, {Fate::Answered, 2900});
  uint8_t v[KRQCOM_VERSION_SIZE];
  EXPECT_EQ(KRQCOM_JavaVersion(v), KRQCOM_OK);
  EXPECT_EQ(KRQCOM_VRVersion(v), KRQCOM_OK);
  EXPECT_EQ(KRQCOM_MkDir("a", 2), KRQCOM_OK);
  EXPECT_EQ(KRQCOM_ChangeDir("a", 2), KRQCOM_OK);
  EXPECT_EQ(KRQCOM_ChangeDir("\\", 2), KRQCOM_OK);
  EXPECT_EQ(gateway.cwd, "");
  queueFate("CD b", {Fate::NotHeard, 0});
  const uint64_t change = cost([] { EXPECT_EQ(KRQCOM_ChangeDir("b", 2), KRQCOM_NO_ANSWER); });
  EXPECT_GE(change, kReply);
  EXPECT_LE(change, 2 * kReply + lineMs("CD b"));
}

}  // namespace
}  // namespace zym::krqcom
