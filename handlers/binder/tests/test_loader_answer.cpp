// The judge of a loader's acceptance on a fake clock: bytes that arrive
// behind it at set times, looked at as the two-stage plug-in looks (a short
// look per host step, steps that may run late) and as the boot-loader handler
// reads (reads that wait until the line should have gone quiet).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "handlers/loader_answer.h"
#include "platform/clock.h"

namespace {

using zym::AcceptanceJudge;
using Verdict = AcceptanceJudge::Verdict;

struct Arrival {
  uint64_t atMs;  // after the acceptance was read
  std::vector<uint8_t> bytes;
};

// What arrived after what was read up to readToMs (none: nothing read yet)
// and up to toMs, in order.
std::vector<uint8_t> arrived(const std::vector<Arrival>& line, std::optional<uint64_t> readToMs, uint64_t toMs) {
  std::vector<uint8_t> out;
  for (const Arrival& a : line)
    if ((!readToMs || a.atMs > *readToMs) && a.atMs <= toMs) out.insert(out.end(), a.bytes.begin(), a.bytes.end());
  return out;
}

// Repeats `bytes` every `everyMs` from `fromMs` up to `toMs`.
std::vector<Arrival> every(uint64_t everyMs, uint64_t fromMs, uint64_t toMs, std::vector<uint8_t> bytes) {
  std::vector<Arrival> out;
  for (uint64_t t = fromMs; t <= toMs; t += everyMs) out.push_back({t, bytes});
  return out;
}

struct Outcome {
  Verdict verdict;
  uint64_t atMs;  // after the acceptance
};

constexpr uint64_t kStart = 5000;
constexpr uint64_t kGiveUpMs = 10000;  // no case may take longer: the judge always ends

// A look at the line every `stepMs`: what waits is read, then the verdict
// is asked for the time the look began.
Outcome lookPerStep(const std::vector<Arrival>& line, uint64_t stepMs) {
  zym::FakeClock clock(kStart);
  AcceptanceJudge judge(clock.nowMs());
  std::optional<uint64_t> readTo;
  for (;;) {
    const uint64_t looked = clock.nowMs();
    const uint64_t now = looked - kStart;
    judge.heard(arrived(line, readTo, now), clock.nowMs());
    readTo = now;
    const Verdict v = judge.verdict(looked);
    if (v != Verdict::Open || now > kGiveUpMs) return {v, now};
    clock.advance(stepMs);
  }
}

// Reads that wait as long as the line must still stay quiet and, like the
// serial port, return at the end of that wait with whatever came.
Outcome waitingReads(const std::vector<Arrival>& line) {
  zym::FakeClock clock(kStart);
  AcceptanceJudge judge(clock.nowMs());
  std::optional<uint64_t> readTo;
  for (;;) {
    const uint64_t start = clock.nowMs();
    const uint64_t wait = judge.quietLeftMs(start);
    clock.advance(wait);
    const std::vector<uint8_t> bytes = arrived(line, readTo, clock.nowMs() - kStart);
    readTo = clock.nowMs() - kStart;
    judge.heard(bytes, clock.nowMs());
    // A read that found nothing watched the line to its end; one that found
    // bytes proves nothing after its start.
    const Verdict v = judge.verdict(bytes.empty() ? clock.nowMs() : start);
    if (v != Verdict::Open || clock.nowMs() - kStart > kGiveUpMs) return {v, clock.nowMs() - kStart};
    if (wait == 0 && !bytes.empty()) clock.advance(1);
  }
}

const char* name(Verdict v) {
  switch (v) {
    case Verdict::Open: return "open";
    case Verdict::Accepted: return "accepted";
    case Verdict::MoreTime: return "more time";
    case Verdict::Refused: return "refused";
    case Verdict::NeverQuiet: return "never quiet";
  }
  return "?";
}

TEST(AcceptanceJudge, WhatFollowsTheAcceptance) {
  struct Case {
    const char* what;
    std::vector<Arrival> line;
    Verdict expected;
    uint64_t atMs;  // when a look once a millisecond has it
  } cases[] = {
      {"nothing follows", {}, Verdict::Accepted, 100},
      {"a copy of the acceptance", {{30, {0x00}}}, Verdict::Accepted, 130},
      {"two copies", {{30, {0x00}}, {120, {0x00}}}, Verdict::Accepted, 220},
      {"a refusal right behind", {{0, {0x00, 0x15}}}, Verdict::Refused, 0},
      {"a refusal inside the quiet time", {{99, {0x15}}}, Verdict::Refused, 99},
      {"a refusal after a copy, past 100 ms from the first byte", {{60, {0x00}}, {150, {0x15}}}, Verdict::Refused, 150},
      {"a refusal once the line was quiet", {{101, {0x15}}}, Verdict::Accepted, 100},
      {"more time asked", {{20, {0xFE}}}, Verdict::MoreTime, 20},
      {"more time, then the acceptance", {{20, {0xFE, 0x00}}}, Verdict::Accepted, 120},
      {"a copy, then more time", {{20, {0x00, 0xFE}}}, Verdict::MoreTime, 20},
      {"more time and a refusal", {{20, {0xFE, 0x15}}}, Verdict::Refused, 20},
      {"a refusal, then more time", {{20, {0x15, 0xFE}}}, Verdict::Refused, 20},
      {"acceptances without end", every(50, 50, 5000, {0x00}), Verdict::NeverQuiet, 800},
      {"acceptances that stop", every(50, 50, 600, {0x00}), Verdict::Accepted, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome looked = lookPerStep(c.line, 1);
    EXPECT_STREQ(name(looked.verdict), name(c.expected));
    EXPECT_EQ(looked.atMs, c.atMs);
    // The boot-loader handler's reads come to the same verdict.
    EXPECT_STREQ(name(waitingReads(c.line).verdict), name(c.expected));
  }
}

// A host step that runs late reads what came meanwhile before anything is
// judged: an answer that came in time is never lost to a window taken as
// over, and the quiet time counts from when a byte was read.
TEST(AcceptanceJudge, LateStepsJudgeWhatCameMeanwhile) {
  struct Case {
    const char* what;
    std::vector<Arrival> line;
    uint64_t stepMs;
    Verdict expected;
    uint64_t atMs;
  } cases[] = {
      {"a refusal at 90 ms, looked at 250 ms later", {{90, {0x15}}}, 250, Verdict::Refused, 250},
      {"a copy at 90 ms, looked at 250 ms later", {{90, {0x00}}}, 250, Verdict::Accepted, 500},
      {"nothing follows, one step of 300 ms", {}, 300, Verdict::Accepted, 300},
      {"acceptances without end, steps of 300 ms", every(50, 50, 5000, {0x00}), 300, Verdict::NeverQuiet, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = lookPerStep(c.line, c.stepMs);
    EXPECT_STREQ(name(o.verdict), name(c.expected));
    EXPECT_EQ(o.atMs, c.atMs);
  }
}

// A request without a more-time answer (the RAM-loader frame) takes 0xFE
// for a refusal wherever it stands.
TEST(AcceptanceJudge, MoreTimeWhereTheRequestHasNone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> behind;
    Verdict allowed;
    Verdict refuses;
  } cases[] = {
      {"nothing", {}, Verdict::Accepted, Verdict::Accepted},
      {"a copy", {0x00}, Verdict::Accepted, Verdict::Accepted},
      {"more time", {0xFE}, Verdict::MoreTime, Verdict::Refused},
      {"more time, then the acceptance", {0xFE, 0x00}, Verdict::Accepted, Verdict::Refused},
      {"a refusal", {0x15}, Verdict::Refused, Verdict::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcceptanceJudge allowed(1000), refuses(1000, AcceptanceJudge::MoreTimeAnswer::Refuses);
    allowed.heard(c.behind, 1010);
    refuses.heard(c.behind, 1010);
    EXPECT_STREQ(name(allowed.verdict(1200)), name(c.allowed));
    EXPECT_STREQ(name(refuses.verdict(1200)), name(c.refuses));
  }
}

TEST(AcceptanceJudge, QuietIsProvenOnlyByALookAfterTheLastByte) {
  AcceptanceJudge judge(1000);
  EXPECT_EQ(judge.quietLeftMs(1000), 100u);
  EXPECT_EQ(judge.quietLeftMs(1040), 60u);
  // A byte that came while the look that began at 1130 was reading it.
  judge.heard(std::vector<uint8_t>{0x00}, 1135);
  EXPECT_EQ(judge.verdict(1130), Verdict::Open);
  EXPECT_EQ(judge.quietLeftMs(1135), 100u);
  EXPECT_EQ(judge.verdict(1234), Verdict::Open);
  EXPECT_EQ(judge.verdict(1235), Verdict::Accepted);
  EXPECT_EQ(judge.quietLeftMs(1300), 0u);
  // Nothing read adds nothing.
  judge.heard({}, 1900);
  EXPECT_EQ(judge.verdict(1235), Verdict::Accepted);
}

}  // namespace
