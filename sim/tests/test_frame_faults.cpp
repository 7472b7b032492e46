// Fault injection and the loopback rule.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/fd_channel.h"
#include "sim/faults.h"
#include "sim/loopback.h"

using namespace std::chrono_literals;
using zym::sim::Faults;

TEST(FrameFaults, NthBlockTriggers) {
  struct Case {
    const char* spec;
    unsigned block;  // which block is hit
    bool sent, closed, corrupted, delayed;
  };
  // A dropped or closing block is not sent, while a corrupted or delayed one still goes out.
  const Case cases[] = {
      {"drop-at=2", 2, false, false, false, false},
      {"close-at=3", 3, false, true, false, false},
      {"corrupt-at=1", 1, true, false, true, false},
      {"delay-at=2,delay-ms=75", 2, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    // One Faults object serves all four calls, because it keeps the count of blocks that drop-at
    // and the other positions refer to.
    Faults f;
    ASSERT_TRUE(zym::sim::parseFaults(c.spec, f));
    for (unsigned i = 1; i <= 4; ++i) {
      const std::vector<uint8_t> original{1, 2, 3, 4, 5, 6, 7, 8};
      // Corruption changes the block in place, so each round works on a fresh copy and compares it
      // with the original.
      auto block = original;
      auto out = zym::sim::applyFaults(f, block);
      bool hit = i == c.block;
      EXPECT_EQ(out.send, hit ? c.sent : true) << i;
      EXPECT_EQ(out.close, hit && c.closed) << i;
      EXPECT_EQ(out.delay, hit && c.delayed ? 75ms : 0ms) << i;
      size_t changed = 0;
      for (size_t k = 0; k < block.size(); ++k) changed += block[k] != original[k];
      EXPECT_EQ(changed, hit && c.corrupted ? 1u : 0u) << i;
    }
    EXPECT_EQ(f.blocks, 4u);
    // Exactly one fault over four blocks: the position triggers once and does not repeat.
    EXPECT_EQ(f.dropped + f.closed + f.corrupted + f.delayed, 1u);
  }
}

TEST(FrameFaults, ChancesAreRepeatableBySeed) {
  // Each run builds its own Faults, so the random sequence starts again from the seed and nothing
  // carries over from the run before.
  auto run = [](uint64_t seed) {
    Faults f;
    f.drop = 0.5;
    f.seed = seed;
    std::vector<bool> sent;
    std::vector<uint8_t> block{0};
    for (int i = 0; i < 200; ++i) sent.push_back(zym::sim::applyFaults(f, block).send);
    return std::pair(sent, f.dropped);
  };
  auto [a, droppedA] = run(7);
  auto [b, droppedB] = run(7);
  auto [c, droppedC] = run(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Neither none nor all of the 200 blocks may be dropped, which shows that 0.5 is treated as a
  // chance and not rounded to never or always.
  EXPECT_GT(droppedA, 0u);
  EXPECT_LT(droppedA, 200u);

  Faults never, always;
  always.corrupt = 1;
  std::vector<uint8_t> block{9, 9};
  EXPECT_TRUE(zym::sim::applyFaults(never, block).send);
  EXPECT_EQ(block, (std::vector<uint8_t>{9, 9}));
  zym::sim::applyFaults(always, block);
  EXPECT_NE(block, (std::vector<uint8_t>{9, 9}));
}

TEST(FrameFaults, SpecParsing) {
  struct Case {
    const char* spec;
    bool ok;
  };
  // A chance may run from 0 to 1 with both ends included: close=0 and corrupt=1 pass, 1.5 and -0.1
  // do not.
  const Case cases[] = {
      {"", true},          {"drop=0.25,corrupt=1,seed=9", true}, {"close=0", true}, {"delay=0.5,delay-ms=10", true},
      {"drop=1.5", false}, {"drop=-0.1", false},                 {"drop=x", false}, {"drop-at=-1", false},
      {"explode=1", false}, {"drop", false},                      {"seed=", false},
  };
  for (const auto& c : cases) {
    Faults f;
    std::string error;
    EXPECT_EQ(zym::sim::parseFaults(c.spec, f, &error), c.ok) << c.spec << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
  Faults f;
  ASSERT_TRUE(zym::sim::parseFaults("drop=0.25,corrupt-at=4,seed=9", f));
  EXPECT_DOUBLE_EQ(f.drop, 0.25);
  EXPECT_EQ(f.corruptAt, 4u);
  EXPECT_EQ(f.seed, 9u);
}

// "lose=N[:SEED]", the noisy line of every serial peer: the seed defaults to 1.
TEST(FrameFaults, LoseValueIsOneInNWithAnOptionalSeed) {
  struct Case {
    const char* value;
    unsigned least;
    bool ok;
    unsigned oneIn;
    uint64_t seed;
  };
  // The lower limit for N comes from the caller: "1" passes with a limit of 1 and fails with 2.
  // Both parts may be hex, so 0x1E:0x7 equals 30:7. The seed must fit 32 bits: 4294967295 is
  // accepted, one more is refused.
  const Case cases[] = {
      {"30", 2, true, 30, 1},        {"30:7", 2, true, 30, 7},     {"0x1E:0x7", 2, true, 30, 7},
      {"2:4294967295", 2, true, 2, 4294967295u}, {"0", 0, true, 0, 1}, {"1", 1, true, 1, 1},
      {"1", 2, false, 0, 0},         {"0", 1, false, 0, 0},        {"", 0, false, 0, 0},
      {"x", 0, false, 0, 0},         {"30:", 0, false, 0, 0},      {":7", 0, false, 0, 0},
      {"30:7:1", 0, false, 0, 0},    {"30:4294967296", 0, false, 0, 0}, {"30,7", 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    // 99 is neither an expected N nor the default seed, so a passing row proves that both were
    // written, also when the value names no seed.
    unsigned oneIn = 99;
    uint64_t seed = 99;
    const std::string why = zym::sim::takeLoseFault(c.value, c.least, oneIn, seed);
    EXPECT_EQ(why.empty(), c.ok) << c.value << ": " << why;
    if (!c.ok) continue;
    EXPECT_EQ(oneIn, c.oneIn) << c.value;
    EXPECT_EQ(seed, c.seed) << c.value;
  }
}

TEST(FrameFaults, SendWithFaultsWritesSurvivors) {
  // A connected pair inside one process: what goes in at sv[0] can be read at sv[1], with no port
  // or second program needed.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  zym::sim::FdChannel out(sv[0], nullptr), in(sv[1], nullptr);
  Faults f;
  f.dropAt = 1;
  // Block 1 is dropped and f remembers that it has passed, so the second call is block 2 and goes
  // through.
  EXPECT_FALSE(zym::sim::sendWithFaults(out, f, {'a'}, nullptr, 1000ms).send);
  EXPECT_TRUE(zym::sim::sendWithFaults(out, f, {'b'}, nullptr, 1000ms).send);
  std::vector<uint8_t> buf(4);
  auto r = in.readSome(buf, 1000ms);
  // A stream keeps no block borders, so had the first block been sent, this read could have
  // returned "ab".
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.count), "b");
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(FrameLoopback, OnlyLoopbackDestinations) {
  struct Case {
    const char* text;
    bool allowed;
  };
  const Case cases[] = {{"127.0.0.1", true},   {"127.255.255.255", true}, {"localhost", true},
                        {"LOCALHOST", true},   {"192.0.2.1", false},      {"0.0.0.0", false},
                        {"255.255.255.255", false}, {"example.invalid", false}, {"", false}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(zym::sim::parseDestination(c.text, &why).has_value(), c.allowed) << c.text;
    EXPECT_EQ(why.empty(), c.allowed) << c.text << ": " << why;
  }
  EXPECT_TRUE(zym::sim::checkDestination(0x7F000001));
  EXPECT_FALSE(zym::sim::checkDestination(0xC0000201));
}
