// zymsim's peers refuse bad counts and ports (exit status 2) instead of
// running with a number they guessed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/peers.h"

using zym::sim::findPeer;
using zym::sim::numberArgument;

TEST(PeerArguments, NumberArgument) {
  // Both limits belong to the range. The longest number is 2^64 + 1, which would wrap to 1 in 64
  // bits and look valid, so overflow has to be caught. A leading space or plus sign, which strtoul
  // would accept, is refused too.
  const struct {
    const char* text;
    bool ok;
    unsigned long value;
  } cases[] = {
      {"1", true, 1},      {"65535", true, 65535}, {"0", false, 0},   {"65536", false, 0}, {"99999", false, 0},
      {"-1", false, 0},    {"notaport", false, 0}, {"12x", false, 0}, {"", false, 0},      {" 5", false, 0},
      {"+5", false, 0},    {"0x10", false, 0},     {"18446744073709551617", false, 0},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto n = numberArgument(c.text, 1, 65535, "the port", &why);
    EXPECT_EQ(n.has_value(), c.ok) << c.text;
    // The value is compared only for accepted texts; a refused one must instead quote the text and
    // the range in its message.
    if (c.ok) {
      EXPECT_EQ(*n, c.value) << c.text;
    } else {
      EXPECT_EQ(why, std::string("the port must be a whole number from 1 to 65535, not \"") + c.text + "\"");
    }
  }
}

TEST(PeerArguments, PeersRefuseBadCountsAndPorts) {
  // The rows ending in "x" begin with a plain number and carry a surplus argument, so the argument
  // count is checked as well as the number.
  const struct {
    const char* peer;
    std::vector<std::string> args;
  } cases[] = {
      {"zicp-modules", {"-1"}},         {"zicp-modules", {"0"}},          {"zicp-modules", {"1001"}},
      {"zicp-modules", {"three"}},      {"zicp-modules", {"3", "pw", "x"}}, {"remote-server", {"99999"}},
      {"remote-server", {"notaport"}},  {"remote-server", {"0"}},         {"remote-server", {"7412", "x"}},
      {"sflash-server", {"70000"}},     {"sflash-server", {"-5"}},
  };
  for (const auto& c : cases) {
    const auto* peer = findPeer(c.peer);
    if (!peer) continue;  // a peer left out of this build
    EXPECT_EQ(peer->run(c.args), 2) << c.peer << " " << (c.args.empty() ? "" : c.args[0]);
  }
}
