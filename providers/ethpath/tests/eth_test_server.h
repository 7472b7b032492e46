// A simulated remote server on an ephemeral loopback port with one parallel
// path (3, plain memory) and one serial path (4, queued device), and a path
// object configured for it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "eth_path.h"
#include "sim/remote_server.h"

namespace zym::ethpath::testing {

inline constexpr uint32_t kParallelPath = 3;
inline constexpr uint32_t kSerialPath = 4;

struct Timings {
  uint16_t tcpDelay = 0;
  uint16_t latency = 250;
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

// Waits up to limit for cond; true when it came.
inline bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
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

}  // namespace zym::ethpath::testing
