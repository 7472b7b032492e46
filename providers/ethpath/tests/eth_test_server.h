// A simulated remote server on an ephemeral loopback port with one parallel
// path (3, plain memory) and one serial path (4, queued device), and a path
// object configured for it; a second one that answers discovery too, for the
// configuration dialog.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "config_form.h"
#include "eth_path.h"
#include "sim/remote_server.h"

namespace zym::ethpath::testing {

inline constexpr uint32_t kParallelPath = 3;
inline constexpr uint32_t kSerialPath = 4;

// The path waits Latency for each answer of the simulated server, whose
// threads a busy machine may run late: the tests give it seconds unless the
// latency itself is what they look at.
inline constexpr uint16_t kLatency = 3000;

struct Timings {
  uint16_t tcpDelay = 0;
  uint16_t latency = kLatency;
  uint16_t keepAlive = 10000;
};

inline EthPathConfig configFor(uint16_t port, uint32_t remotePath, Timings t = {}) {
  EthPathConfig c = defaultConfig();
  c.Port = port;
  c.RemotePath = remotePath;
  c.TcpDelay = t.tcpDelay;
  c.Latency = t.latency;
  c.KeepAlive = t.keepAlive;
  return c;
}

// Waits up to limit (a bound a busy machine keeps) for cond; true when it came.
inline bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class EthServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.addParallelPath(kParallelPath, "Module", memory);
    server.addSerialPath(kSerialPath, "Line", device);
    std::string error;
    ASSERT_TRUE(server.start(0, false, &error)) << error;
  }

  std::unique_ptr<EthPath> openParallel(Timings t = {}) {
    auto p = std::make_unique<EthPath>();
    EthPathConfig c = configFor(server.port(), kParallelPath, t);
    EXPECT_EQ(p->setConfig(reinterpret_cast<const PathConfigBlock*>(&c)), PR_OK);
    EXPECT_EQ(p->parallelOpen(4096), PR_OK);
    return p;
  }
  std::unique_ptr<EthPath> openSerial(Timings t = {}) {
    auto p = std::make_unique<EthPath>();
    EthPathConfig c = configFor(server.port(), kSerialPath, t);
    EXPECT_EQ(p->setConfig(reinterpret_cast<const PathConfigBlock*>(&c)), PR_OK);
    EXPECT_EQ(p->serialOpen(57600, 8, 0, 0), PR_OK);
    return p;
  }

  std::shared_ptr<sim::PlainDualPortMemory> memory = std::make_shared<sim::PlainDualPortMemory>();
  std::shared_ptr<sim::QueuedSerialDevice> device = std::make_shared<sim::QueuedSerialDevice>();
  sim::RemoteServer server;
};

// Runs the dialog's timer until the given number of paths arrived (or the wait ends).
inline bool discover(TConfigForm& form, size_t paths) {
  return waitUntil([&] {
    form.TimerTimer();
    size_t n = 0;
    for (const auto& h : form.PathView) n += h.paths.size();
    return n >= paths;
  });
}

// The server above plus one named "srv" that answers discovery on the same
// port number as its TCP port; block names its serial path.
class DiscoveryServerTest : public EthServerTest {
 protected:
  void SetUp() override {
    // Discovery stays on loopback even when the binary runs outside CTest.
    ::setenv("ZYM_NET_INTERFACES", "127.0.0.1/8", 0);
    ::setenv("ZYM_NET_BROADCAST", "127.255.255.255", 0);
    ::setenv("ZYM_NET_LOOPBACK_ONLY", "1", 0);
    EthServerTest::SetUp();
    discoverable.addParallelPath(kParallelPath, "Module", memory);
    discoverable.addSerialPath(kSerialPath, "Line", device);
    discoverable.setHostName("srv");
    std::string error;
    ASSERT_TRUE(discoverable.start(0, true, &error)) << error;
    block = configFor(discoverable.port(), kSerialPath);
  }

  sim::RemoteServer discoverable;
  EthPathConfig block{};
};

}  // namespace zym::ethpath::testing
