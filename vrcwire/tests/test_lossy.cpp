// A line that loses a telegram now and then, in either direction, against a
// module that answers every request it hears: whatever the link saw before
// (a slow answer, a slow-by-design request, an idle caller, many losses), a
// request with tries left is resent when its answer did not come, and each
// loss costs no more than the protocol's resend and one reply wait for the
// copy whose answer may still come.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/line_time.h"
#include "test_scratch.h"
#include "vrcwire_fixture.h"

using namespace std::chrono_literals;
using namespace vrcwire_test;
using zym::sim::CModule;
using zym::sim::CModuleFaults;
using Bytes = std::vector<uint8_t>;

namespace {

// The protocol's figures, in ms of the library's clock: a telegram is written
// again a second after the last copy, and an owed answer is given the same
// second plus the telegrams' time on the line and one 100-ms tick of the
// receiver. Each wait starts on the next tick.
constexpr uint64_t kTickMs = 100;
constexpr uint64_t kResendMs = 1000;
constexpr uint64_t kGrantMs = 1000 + zym::lineTimeMs(5 + 255 + 5 + 255, 38400) + kTickMs;
constexpr uint64_t kLossMs = kResendMs + kGrantMs + 2 * kTickMs;
// What a busy machine may add to a whole run, and to one loss measured
// against another.
constexpr uint64_t kBusyMarginMs = 1500;
constexpr uint64_t kStepMarginMs = 600;

// The library's clock at twice the wall's pace: a module that answers at once
// stays far inside the second before a resend, on a busy machine too.
class LossyLine : public VrcwireTest {
 protected:
  LossyLine() : VrcwireTest(2) {}

  uint64_t now() { return clock_.nowMs(); }

  // A status request whose first telegram the module does not hear, then a
  // poll (which waits out what the status request still is owed): the state
  // of the status request and the time both took on the library's clock.
  std::pair<int16_t, uint64_t> lostStatusThenPoll(bool replyLost) {
    CModuleFaults f;
    if (!replyLost) {
      f.silent = {0x30};
      f.silentTimes = 1;
    }
    module.setFaults(f);
    zym::sim::Faults line;
    if (replyLost) line.dropAt = 1;
    module.setLineFaults(line);
    const unsigned before = module.count(0x30);
    const uint64_t t0 = now();
    EXPECT_EQ(api.MonReadStatusRequest(), 0);
    const int16_t state = response().state;
    EXPECT_EQ(module.count(0x30), before + 2) << "one resend";
    module.setLineFaults({});
    EXPECT_EQ(api.PollRequest(), 0);
    EXPECT_EQ(response().state, 0);
    const uint64_t took = now() - t0;
    EXPECT_TRUE(module.waitQuiet());
    module.setFaults({});
    return {state, took};
  }

  // The same pair on a clean line.
  uint64_t cleanStatusThenPoll() {
    const uint64_t t0 = now();
    EXPECT_EQ(api.MonReadStatusRequest(), 0);
    EXPECT_EQ(response().state, 0);
    EXPECT_EQ(api.PollRequest(), 0);
    EXPECT_EQ(response().state, 0);
    return now() - t0;
  }
};

TEST_F(LossyLine, ATelegramLostAfterWhatTheLinkSawIsResent) {
  initAndOpen();
  const uint8_t tel[] = {1, 2, 3};
  struct Case {
    const char* name;
    CModuleFaults faults;
    std::function<int16_t()> start;
    int16_t state;
    std::chrono::milliseconds idle;  // the caller's pause after it, library time
  };
  CModuleFaults slowStatus;  // past its second: resent, the first copy's answer taken
  slowStatus.lateBy[0x30] = wall(1800ms);
  CModuleFaults slowTest;  // the production test is given 29 s
  slowTest.lateBy[0x35] = wall(6000ms);
  CModuleFaults slowExtended;  // looked for once a second, five times
  slowExtended.lateBy[0x72] = wall(2500ms);
  CModuleFaults latePassword;  // one try: given up, its answer read at the next request
  latePassword.lateBy[0x22] = wall(1500ms);
  const Case cases[] = {
      {"status answered after 1.8 s", slowStatus, [&] { return api.MonReadStatusRequest(); }, 0, 0ms},
      {"production test answered after 6 s", slowTest, [&] { return api.MonProductionTestRequest(); }, 0, 0ms},
      {"extended pass-through answered after 2.5 s", slowExtended,
       [&] { return api.MonTelegramExtendedSendRequest(3, tel); }, 0, 0ms},
      {"password given up, its answer read after the caller idled 10 s", latePassword,
       [&] { return api.PasswordCfgRequest(0, "abc"); }, 2, 10000ms},
  };
  const uint64_t clean = cleanStatusThenPoll();
  // What each kind of loss costs before the link has seen anything slow.
  std::map<bool, uint64_t> fresh;
  for (bool replyLost : {false, true}) {
    const auto [state, took] = lostStatusThenPoll(replyLost);
    EXPECT_EQ(state, 0);
    EXPECT_LE(took, clean + kLossMs + kBusyMarginMs);
    fresh[replyLost] = took;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module.setFaults(c.faults);
    ASSERT_EQ(c.start(), 0);
    EXPECT_EQ(response(60s).state, c.state);
    // Every answer the module owes is on the line before the next request.
    ASSERT_TRUE(module.waitQuiet(30s));
    module.setFaults({});
    std::this_thread::sleep_for(wall(c.idle));
    for (bool replyLost : {false, true}) {
      SCOPED_TRACE(replyLost ? "the reply lost" : "the request not heard");
      const auto [state, took] = lostStatusThenPoll(replyLost);
      EXPECT_EQ(state, 0);
      EXPECT_LE(took, fresh[replyLost] + kStepMarginMs) << "before anything slow: " << fresh[replyLost] << " ms";
    }
  }
}

TEST_F(LossyLine, TheTwentiethLossCostsWhatTheFirstDid) {
  initAndOpen();
  const uint64_t clean = cleanStatusThenPoll();
  std::vector<uint64_t> costs;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i + 1);
    const auto [state, took] = lostStatusThenPoll(i % 2 == 1);
    EXPECT_EQ(state, 0);
    EXPECT_LE(took, clean + kLossMs + kBusyMarginMs);
    costs.push_back(took);
  }
  // Nothing a loss taught makes the next one dearer.
  EXPECT_LE(costs.back(), costs.front() + kStepMarginMs) << "first " << costs.front() << " ms, last " << costs.back();
}

// End to end: a configuration upload over a line that loses one telegram
// frame in 30, requests and replies alike, drawn in order from a seeded
// generator. The image is the module's, and the run takes no longer than the
// same upload on a clean line plus a resend and a reply wait per loss.
TEST_F(LossyLine, UploadOverALineLosingOneFrameInThirty) {
  const zym::testing::ScratchFolder scratch("vrcwire_lossy");
  const Bytes image = CModule::numberedImage();
  module.setImage(image);
  initAndOpen();

  uint64_t t0 = now();
  ASSERT_EQ(api.UploadCfgRequest(), 0);
  ASSERT_EQ(response(120s).state, 0);
  const uint64_t clean = now() - t0;
  ASSERT_TRUE(module.waitQuiet());

  CModuleFaults lossy;
  lossy.loseOneIn = 30;
  lossy.loseSeed = 7;
  module.setFaults(lossy);
  api.SetConfigValue(0, 0);  // the clean upload's image must not pass for this one
  t0 = now();
  ASSERT_EQ(api.UploadCfgRequest(), 0);
  EXPECT_EQ(response(300s).state, 0);
  const uint64_t took = now() - t0;
  ASSERT_TRUE(module.waitQuiet());
  const unsigned losses = module.lostRequests() + module.lostReplies();
  EXPECT_GE(losses, 2u) << "the line lost too little to tell";

  const auto path = scratch / "uploaded.cfg";
  ASSERT_EQ(api.SaveCfgFile(path.c_str()), 1);
  std::ifstream in(path, std::ios::binary);
  const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, image);
  EXPECT_LE(took, clean + losses * kLossMs + kBusyMarginMs)
      << losses << " losses (" << module.lostRequests() << " requests, " << module.lostReplies()
      << " replies); clean " << clean << " ms, lossy " << took << " ms";
}

}  // namespace
