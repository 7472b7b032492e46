// The simulated ZICP modules on their own: what they answer to a configure
// text, and that they never send outside loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/peers.h"
#include "sim/zicp_modules.h"

using zym::sim::makeZicpModule;
using zym::sim::ZicpModules;

// Runs the cases in order against one simulator, so the state built up by the last two is what the
// checks after the loop see. The module made from number 1 has a password: a missing or a wrong
// one gives the same answer. Rejected texts leave module 0 free to be reconfigured later.
TEST(ZicpModulesSim, ConfigureAnswers) {
  ZicpModules sim;
  sim.add(makeZicpModule(0));
  auto locked = makeZicpModule(1);
  locked.password = "pw";
  sim.add(locked);
  const struct {
    const char* text;
    const char* answer;
  } cases[] = {
      {"Configure: 00-0A-45-00-00-09;HN = ;", ""},  // no such module
      {"Configure: 00-0A-45-00-00-01;HN = x;", "Invalid Password: 00-0A-45-00-00-01"},
      {"Configure: 00-0A-45-00-00-01;Password: no;HN = x;", "Invalid Password: 00-0A-45-00-00-01"},
      {"Configure: 00-0A-45-00-00-00;SN = 255.0.255.0;HN = ;", "Invalid Configuration: 00-0A-45-00-00-00"},
      {"Configure: 00-0A-45-00-00-00;IP = 1.2.3;HN = ;", "Invalid Configuration: 00-0A-45-00-00-00"},
      {"Configure: 00-0A-45-00-00-00;Bogus = 1;HN = ;", "Invalid Configuration: 00-0A-45-00-00-00"},
      {"Configure: 00-0A-45-00-00-00;IP = 10.0.0.7;DHCP = ON;HN = new;", "Reconfigured: 00-0A-45-00-00-00"},
      {"Configure: 00-0A-45-00-00-01;Password: pw;New Password = pw2;HN = ;", "Reconfigured: 00-0A-45-00-00-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(sim.applyConfigure(c.text), c.answer) << c.text;
  auto m = sim.modules();
  EXPECT_EQ(m[0].ip, 0x0A000007u);
  EXPECT_TRUE(m[0].dhcp);
  EXPECT_EQ(m[0].hostName, "new");
  EXPECT_EQ(m[1].password, "pw2");
  // An empty HN is a value too: the module ends with no host name.
  EXPECT_EQ(m[1].hostName, "");
}

TEST(ZicpModulesSim, AnswerText) {
  auto m = makeZicpModule(3);
  EXPECT_EQ(ZicpModules::answerText(m),
            "protocol version = 1.0;fb type = PROFIBUS DP;module version = 2.1.17;mac = 00-0A-45-00-00-03;"
            "ip = 192.168.1.5;sn = 255.255.255.0;gw = 192.168.0.1;dhcp = off;pswd = off;hn = module_3;"
            "dns1 = 8.8.8.8;dns2 = 0.0.0.0;");
}

// The variable is process-wide, so the test must put it back for those that run after it.
TEST(ZicpModulesSim, RefusesADestinationOutsideLoopback) {
  const char* saved = std::getenv("ZYM_NET_BROADCAST");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  setenv("ZYM_NET_BROADCAST", "192.0.2.255", 1);
  ZicpModules sim;
  std::string error;
  EXPECT_FALSE(sim.start(&error));
  EXPECT_NE(error.find("127.0.0.0/8"), std::string::npos);
  EXPECT_FALSE(sim.broadcast("x", 1));
  // A variable that was unset is removed again, as an empty one would not be the same.
  if (saved) setenv("ZYM_NET_BROADCAST", keep.c_str(), 1); else unsetenv("ZYM_NET_BROADCAST");
}

TEST(ZicpModulesSim, IsAZymsimPeer) { EXPECT_NE(zym::sim::findPeer("zicp-modules"), nullptr); }
