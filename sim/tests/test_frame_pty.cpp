// Pseudo-terminal peers driven through the platform's serial port.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/serial.h"
#include "sim/pty_peer.h"

using namespace std::chrono_literals;
using zym::sim::PtyPeer;

namespace {

constexpr auto kWait = 3000ms;

// The loop ends on the stop flag alone. A read that brings nothing just goes round again, so one
// peer outlasts several openings of the port.
void echoHandler(PtyPeer::Context& ctx) {
  std::vector<uint8_t> buf(256);
  while (!ctx.stop.requested()) {
    // A long wait on purpose: stop() must cut it short.
    auto r = ctx.channel.readSome(buf, 60s);
    if (r.count) ctx.channel.write(std::span(buf).first(r.count), kWait);
  }
}

std::string roundTrip(zym::serial::Port& port, const std::string& text) {
  auto w = port.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, kWait);
  EXPECT_TRUE(w.ok()) << w.text;
  std::vector<uint8_t> buf(text.size());
  auto r = port.read(buf, kWait);
  return std::string(buf.begin(), buf.begin() + r.count);
}

class FramePty : public ::testing::Test {
 protected:
  // The folder of the LocalMachine hive has to exist before a test maps a COM name; one that is
  // already there is left as it is.
  void SetUp() override {
    std::filesystem::create_directories(
        std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
  }
};

}  // namespace

TEST_F(FramePty, PeerAnswersThroughMappedComPort) {
  PtyPeer peer;
  std::string error;
  ASSERT_TRUE(peer.start(echoHandler, &error)) << error;
  ASSERT_TRUE(peer.mapTo("COM4", &error)) << error;
  EXPECT_EQ(zym::serial::devicePath("COM4"), peer.slavePath());

  for (int session = 0; session < 2; ++session) {
    // The port can be closed and opened again while the peer runs.
    zym::serial::Error e;
    auto port = zym::serial::Port::open("COM4", {}, &e);
    ASSERT_TRUE(port) << e.message;
    // The number in the text keeps the sessions apart: a late echo of "ping 0" cannot pass for
    // "ping 1".
    EXPECT_EQ(roundTrip(*port, "ping " + std::to_string(session)), "ping " + std::to_string(session));
  }
  EXPECT_TRUE(peer.stop(kWait));
  EXPECT_FALSE(peer.running());

  // Started again, it answers again.
  ASSERT_TRUE(peer.start(echoHandler, &error)) << error;
  // Opened by its device path this time, so this session does not depend on the COM4 mapping.
  auto port = zym::serial::Port::open(peer.slavePath(), {});
  ASSERT_TRUE(port);
  EXPECT_EQ(roundTrip(*port, "again"), "again");
}

TEST_F(FramePty, MappingRemovedWithPeer) {
  std::string path;
  {
    PtyPeer peer;
    // The peer is never started here: the mapping lives as long as the object, whether or not a
    // handler runs.
    ASSERT_TRUE(peer.mapTo("COM9"));
    path = peer.slavePath();
    EXPECT_EQ(zym::serial::devicePath("COM9"), path);
  }
  // With the peer destroyed the name falls back to the ordinary serial device, which counts from
  // zero: COM9 is ttyS8.
  EXPECT_EQ(zym::serial::devicePath("COM9"), "/dev/ttyS8");
}

TEST_F(FramePty, HangUpLooksLikeAPulledDevice) {
  PtyPeer peer;
  ASSERT_TRUE(peer.start(echoHandler));
  auto port = zym::serial::Port::open(peer.slavePath(), {});
  ASSERT_TRUE(port);
  // The port is opened first, so that the loss strikes a port in use.
  peer.hangUp();
  std::vector<uint8_t> buf(4);
  auto r = port->read(buf, kWait);
  EXPECT_FALSE(r.ok());
  // The kind tells a lost device from a read that merely timed out.
  EXPECT_EQ(port->lastError().kind, zym::serial::ErrorKind::Vanished);
}
