// The loopback TCP server frame and the UDP endpoint helper.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "sim/faults.h"
#include "sim/tcp_server.h"
#include "sim/udp_endpoint.h"

using namespace std::chrono_literals;
using zym::sim::TcpServer;
using zym::sim::UdpEndpoint;

namespace {

// The first octet sits in the top byte: 0x7F is the 127 of the loopback address.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kWait = 3000ms;

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Serves one connection until stop is requested or the socket fails; returning is what ends the
// connection. A read that succeeds with no bytes skips the write and checks the stop flag again.
void echoConnection(TcpServer::Connection& c) {
  std::vector<uint8_t> buf(1024);
  while (!c.stop.requested()) {
    // Long on purpose: stop() must end it by shutting the socket down.
    auto r = c.socket.readSome(buf, 60s);
    if (!r.ok()) return;
    if (r.count && !c.socket.write(std::span(buf).first(r.count), kWait).ok()) return;
  }
}

// Reads back as many bytes as it sent. A failed or short read gives a shorter string, so the
// caller's comparison reports it.
std::string ask(zym::net::TcpClient& client, const std::string& text) {
  EXPECT_TRUE(client.write(bytes(text), kWait).ok());
  std::vector<uint8_t> buf(text.size());
  auto r = client.read(buf, kWait);
  return std::string(buf.begin(), buf.begin() + r.count);
}

}  // namespace

TEST(FrameTcp, OneHandlerPerConnectionAndCleanStop) {
  TcpServer server;
  std::string error;
  // Port 0 leaves the choice to the system, so the clients take the number from port() once
  // start() has returned.
  ASSERT_TRUE(server.start(echoConnection, 0, kLoopback, &error)) << error;
  ASSERT_NE(server.port(), 0);
  zym::net::TcpClient a, b;
  ASSERT_TRUE(a.connect(kLoopback, server.port(), kWait));
  ASSERT_TRUE(b.connect(kLoopback, server.port(), kWait));
  EXPECT_EQ(ask(a, "first"), "first");
  EXPECT_EQ(ask(b, "second"), "second");
  // The first client speaks again while the second is still open. As echoConnection stays in its
  // read loop, this works only if each connection has a handler of its own.
  EXPECT_EQ(ask(a, "third"), "third");
  EXPECT_EQ(server.accepted(), 2u);
  EXPECT_EQ(server.active(), 2u);

  EXPECT_TRUE(server.stop(kWait));
  EXPECT_EQ(server.active(), 0u);
  std::vector<uint8_t> buf(1);
  EXPECT_FALSE(a.read(buf, kWait).ok());
  zym::net::TcpClient late;
  EXPECT_FALSE(late.connect(kLoopback, server.port(), kWait));
}

TEST(FrameTcp, HandlerReturnClosesConnection) {
  TcpServer server;
  // A peer told to close on its first reply.
  ASSERT_TRUE(server.start([](TcpServer::Connection& c) {
    zym::sim::Faults faults;
    faults.closeAt = 1;
    std::vector<uint8_t> buf(16);
    auto r = c.socket.readSome(buf, kWait);
    if (!r.ok()) return;
    // The reply is the first byte received. With closeAt = 1 this first send already reports
    // close, and the handler closes the connection just by returning.
    auto outcome = zym::sim::sendWithFaults(c.socket, faults, {buf.begin(), buf.begin() + 1}, &c.stop, kWait);
    EXPECT_TRUE(outcome.close);
  }));
  zym::net::TcpClient client;
  ASSERT_TRUE(client.connect(kLoopback, server.port(), kWait));
  ASSERT_TRUE(client.write(bytes("?"), kWait).ok());
  std::vector<uint8_t> buf(1);
  auto r = client.read(buf, kWait);
  EXPECT_EQ(r.count, 0u);
  // The client must see a reset, not an orderly end of stream, and nothing of the reply byte.
  EXPECT_EQ(r.error, ECONNRESET);
}

TEST(FrameTcp, ListensOnLoopbackOnly) {
  TcpServer server;
  std::string error;
  // Address 0 is the wildcard, which would listen on every interface; start() has to refuse it and
  // name the permitted range.
  EXPECT_FALSE(server.start(echoConnection, 0, 0, &error));
  EXPECT_NE(error.find("127.0.0.0/8"), std::string::npos) << error;
}

TEST(FrameUdp, AnswersLoopbackBroadcast) {
  UdpEndpoint peer;
  std::string error;
  // The wildcard bind is what hears 127.255.255.255.
  ASSERT_TRUE(peer.open(0, 0, true, &error)) << error;
  ASSERT_TRUE(peer.start([](const UdpEndpoint::Datagram& d, UdpEndpoint& self) {
    std::string reply = "ANSWER:" + std::string(d.data.begin(), d.data.end());
    self.sendTo(d.from, d.fromPort, bytes(reply));
  }));
  zym::net::UdpSocket::Options o;
  // Linux refuses a send to a broadcast address from a socket without SO_BROADCAST.
  o.broadcast = true;
  zym::net::UdpSocket tool;
  ASSERT_TRUE(tool.open(kLoopback, 0, o));
  ASSERT_TRUE(tool.sendTo(zym::net::broadcastAddress(), peer.port(), bytes("HELLO")));
  auto d = tool.receive(kWait);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(d->data.begin(), d->data.end()), "ANSWER:HELLO");
  EXPECT_EQ(d->fromPort, peer.port());
  peer.stop();
}

TEST(FrameUdp, RefusesDestinationsOffLoopback) {
  UdpEndpoint peer;
  ASSERT_TRUE(peer.open());
  std::string error;
  // The range holds for each destination, not only for the bind address, which the last check
  // covers.
  EXPECT_FALSE(peer.sendTo(*zym::net::parseIPv4("192.0.2.1"), 9, bytes("x"), &error));
  EXPECT_NE(error.find("127.0.0.0/8"), std::string::npos) << error;
  EXPECT_FALSE(peer.open(0, *zym::net::parseIPv4("192.0.2.2")));
}
