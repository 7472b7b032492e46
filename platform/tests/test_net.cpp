// Sockets, interface list and loopback guard. Every packet stays on 127.0.0.0/8.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helper_env.h"
#include "platform/net.h"

using namespace std::chrono_literals;
using namespace zym::net;

namespace {

// Exercises IPv4 text conversion, interface lists, the send guard and the TCP and UDP wrappers
// with real sockets on this machine, on ports the kernel picks. Addresses are plain 32-bit numbers
// in host byte order, so the top byte of this constant is 127. Settings come from environment
// variables held by a ScopedEnv, which has to be alive while the call under test runs. Connection
// failures are checked through a SocketError; stream transfers are checked by error and count
// together, because a failed transfer may still have moved bytes.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kWait = std::chrono::milliseconds(10000);  // bound of waits that should succeed, kept on a busy machine

using zym::testing::ScopedEnv;

// The span does not own its bytes. With a literal argument the temporary string lives until the
// end of the full expression, so use the result inside the same call and do not store it.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A connected pair over 127.0.0.1: client side and the accepted side.
struct TcpPair {
  TcpClient client;
  TcpClient server;
  // One thread can connect and then accept, because the kernel finishes the handshake from the
  // listen queue. The listener dies with the constructor, but the accepted connection lives on in
  // server. EXPECT is used because the fatal ASSERT macros return from the function, which a
  // constructor does not allow.
  TcpPair() {
    TcpListener listener;
    EXPECT_TRUE(listener.listen(kLoopback, 0));
    SocketError e;
    EXPECT_TRUE(client.connect(kLoopback, listener.port(), kWait, &e)) << e.message;
    server.adopt(listener.accept(kWait));
    EXPECT_TRUE(server.connected());
  }
};

}  // namespace

TEST(NetAddress, ParseAndFormat) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},    {"0.0.0.0", 0},           {"255.255.255.255", 0xFFFFFFFF},
      {"192.0.2.10", 0xC000020A},   {"256.0.0.1", std::nullopt}, {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},  {"1.2.3.", std::nullopt},  {"01.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},   {"", std::nullopt},        {"a.b.c.d", std::nullopt},
      {"1..2.3", std::nullopt},     {"1234.1.1.1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseIPv4(c.text), c.value) << c.text;
    // Accepted rows are also formatted back, so parsing and formatting have to be inverses.
    if (c.value) {
      EXPECT_EQ(formatIPv4(*c.value), c.text);
    }
  }
}

TEST(NetInterfaces, FromVariable) {
  // Entries are separated by commas, with an optional name before the equals sign; the blank after
  // a comma is ignored. "bad" has no address and /33 exceeds 32 bits, so both are dropped and
  // three of five entries remain.
  ScopedEnv v("ZYM_NET_INTERFACES", "127.0.0.1/8, eth-zym-x=192.0.2.5/24,bad,10.9.8.7/33,198.51.100.1/30");
  auto list = interfaces();
  // The loop below indexes expected by the list's size, so a longer list has to stop the test
  // here.
  ASSERT_EQ(list.size(), 3u);
  struct Expected {
    const char* name;
    unsigned index;
    const char* address;
    const char* mask;
    const char* broadcast;
    bool loopback;
  };
  // if_nametoindex returns 0 when there is no such interface; index 1 is then expected instead.
  const unsigned loIndex = if_nametoindex("lo") ? if_nametoindex("lo") : 1;
  const Expected expected[] = {
      {"lo", loIndex, "127.0.0.1", "255.0.0.0", "127.255.255.255", true},
      {"eth-zym-x", 2, "192.0.2.5", "255.255.255.0", "192.0.2.255", false},
      {"net2", 3, "198.51.100.1", "255.255.255.252", "198.51.100.3", false},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].name, expected[i].name);
    EXPECT_EQ(list[i].index, expected[i].index);
    EXPECT_EQ(formatIPv4(list[i].address), expected[i].address);
    EXPECT_EQ(formatIPv4(list[i].netmask), expected[i].mask);
    EXPECT_EQ(formatIPv4(list[i].broadcast), expected[i].broadcast);
    EXPECT_EQ(list[i].loopback, expected[i].loopback);
    EXPECT_TRUE(list[i].up);
  }
}

TEST(NetInterfaces, BroadcastDestination) {
  Interface itf;
  itf.address = *parseIPv4("192.0.2.5");
  itf.netmask = *parseIPv4("255.255.255.0");
  itf.broadcast = *parseIPv4("192.0.2.255");
  {
    ScopedEnv v("ZYM_NET_BROADCAST", nullptr);
    EXPECT_EQ(broadcastAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(formatIPv4(broadcastFor(itf)), "192.0.2.255");
  }
  ScopedEnv v("ZYM_NET_BROADCAST", "127.255.255.255");
  EXPECT_EQ(formatIPv4(broadcastAddress()), "127.255.255.255");
  // The variable replaces the interface's own address too, which keeps broadcasts on loopback.
  EXPECT_EQ(formatIPv4(broadcastFor(itf)), "127.255.255.255");
}

TEST(NetGuard, OnlyLoopbackWhenSet) {
  struct Case {
    const char* address;
    bool allowedWithGuard;
  };
  const Case cases[] = {{"127.0.0.1", true},      {"127.255.255.255", true}, {"127.1.2.3", true},
                        {"192.0.2.1", false},     {"0.0.0.0", false},        {"255.255.255.255", false},
                        {"128.0.0.1", false},     {"10.0.0.1", false}};
  {
    ScopedEnv guard("ZYM_NET_LOOPBACK_ONLY", "1");
    EXPECT_TRUE(loopbackOnly());
    for (const auto& c : cases) {
      // Cleared for each row, since EPERM left by an earlier refusal would satisfy the check
      // below.
      errno = 0;
      EXPECT_EQ(sendAllowed(*parseIPv4(c.address)), c.allowedWithGuard) << c.address;
      if (!c.allowedWithGuard) {
        EXPECT_EQ(errno, EPERM);
      }
    }
  }
  // The value counts, not just the presence of the variable: "0" switches the guard off.
  ScopedEnv off("ZYM_NET_LOOPBACK_ONLY", "0");
  EXPECT_FALSE(loopbackOnly());
  for (const auto& c : cases) EXPECT_TRUE(sendAllowed(*parseIPv4(c.address))) << c.address;
}

TEST(NetGuard, BlockedSendsNeverReachTheSocket) {
  ScopedEnv guard("ZYM_NET_LOOPBACK_ONLY", "1");
  // Bound to loopback as a second safety: even without the guard the kernel
  // would not route this socket's packets off the machine.
  UdpSocket udp;
  ASSERT_TRUE(udp.open(kLoopback, 0, {}));
  SocketError e;
  EXPECT_FALSE(udp.sendTo(*parseIPv4("192.0.2.1"), 9, bytes("x"), &e));
  EXPECT_EQ(e.sysErrno, EPERM);
  // The message has to name the refused destination with its port.
  EXPECT_NE(e.message.find("192.0.2.1:9"), std::string::npos) << e.message;

  // 0.0.0.0 is outside 127/8 for the guard; were it let through it would
  // only reach this machine.
  TcpClient tcp;
  EXPECT_FALSE(tcp.connect(0, 9, 500ms, &e));
  EXPECT_EQ(e.sysErrno, EPERM);
  EXPECT_FALSE(tcp.connected());
}

TEST(NetResolve, NumbersAndLocalNameUnderGuard) {
  ScopedEnv guard("ZYM_NET_LOOPBACK_ONLY", "1");
  EXPECT_EQ(resolve("127.0.0.1"), kLoopback);
  // Numeric text is converted even when the guard would refuse a send to that address.
  EXPECT_EQ(resolve("192.0.2.7"), parseIPv4("192.0.2.7"));
  EXPECT_EQ(resolve("LocalHost"), kLoopback);
  // The .invalid domain is reserved and has no hosts, so no lookup can succeed.
  EXPECT_EQ(resolve("zym-module.invalid"), std::nullopt);
  EXPECT_EQ(resolve(""), std::nullopt);
}

TEST(NetTcp, RefusedConnect) {
  uint16_t port;
  {
    // The inner scope closes the listener, leaving a port number where nobody listens. The kernel
    // then refuses at once, well before kWait.
    TcpListener l;
    ASSERT_TRUE(l.listen(kLoopback, 0));
    port = l.port();
  }
  TcpClient c;
  SocketError e;
  EXPECT_FALSE(c.connect(kLoopback, port, kWait, &e));
  EXPECT_EQ(e.sysErrno, ECONNREFUSED);
  EXPECT_EQ(e.message, "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(NetTcp, ConnectTimesOut) {
  // A listener whose accept queue is full drops further connection requests,
  // so the next connect gets no answer.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  // The bind used port 0, so the chosen port has to be read back into sa.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  // The clients stay in the vector so that their connections keep occupying the queue. Linux
  // admits a connection even with a backlog of 0, hence several attempts.
  std::vector<TcpClient> clients(8);
  SocketError e;
  bool timedOut = false;
  for (auto& c : clients) {
    if (!c.connect(kLoopback, ntohs(sa.sin_port), 200ms, &e)) {
      timedOut = true;
      // Stopping here keeps e as the failed attempt left it for the checks below.
      break;
    }
  }
  ::close(fd);
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(e.sysErrno, ETIMEDOUT);
  EXPECT_EQ(e.message, "Cannot connect to 127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + ": no answer within 200 ms");
}

TEST(NetTcp, LargeWriteFinishesPartialSends) {
  TcpPair p;
  std::vector<uint8_t> data(8u << 20);
  // i * 131 alone repeats every 256 bytes; the shifted term adds one per 8192 bytes. Byte 0 is 0
  // and byte 8192 is 1, so a lost or repeated block shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 13));
  std::vector<uint8_t> received(data.size());
  zym::IoResult r;
  // Reading needs its own thread: the data outgrows usual socket buffers, and the write would
  // otherwise stall. r may be looked at only after the join.
  std::thread reader([&] { r = p.server.read(received, 10s); });
  auto w = p.client.write(data, 10s);
  reader.join();
  EXPECT_TRUE(w.ok()) << w.text;
  EXPECT_EQ(w.count, data.size());
  EXPECT_TRUE(r.ok()) << r.text;
  EXPECT_EQ(r.count, data.size());
  EXPECT_TRUE(received == data);
}

TEST(NetTcp, WriteTimesOutWhenPeerStopsReading) {
  TcpPair p;
  // More than the socket buffers take in, so the write stalls partway; count then tells how much
  // was accepted.
  std::vector<uint8_t> data(64u << 20);
  auto w = p.client.write(data, 100ms);
  EXPECT_EQ(w.error, ETIMEDOUT);
  EXPECT_GT(w.count, 0u);
  EXPECT_LT(w.count, data.size());
}

TEST(NetTcp, ReadsWithDeadline) {
  TcpPair p;
  ASSERT_TRUE(p.server.write(bytes("abc"), kWait).ok());
  std::vector<uint8_t> buf(8);
  // Eight bytes are asked for and three arrive. Running out of time is no error for a read, so
  // callers have to look at count.
  auto r = p.client.read(buf, 100ms);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.count), "abc");

  r = p.client.readSome(buf, 20ms);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.count, 0u);

  ASSERT_TRUE(p.server.write(bytes("defg"), kWait).ok());
  r = p.client.readSome(buf, kWait);
  EXPECT_TRUE(r.ok());
  // readSome may return before all four bytes are there, so only a lower bound holds.
  EXPECT_GE(r.count, 1u);

  // Drops what readSome left of "defg", which would otherwise come before "zz".
  p.client.purge();
  ASSERT_TRUE(p.server.write(bytes("zz"), kWait).ok());
  r = p.client.read(std::span(buf).first(2), kWait);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.count), "zz");
}

TEST(NetTcp, PeerCloseIsAnErrorAndNoSignal) {
  TcpPair p;
  ASSERT_TRUE(p.server.write(bytes("x"), kWait).ok());
  p.server.close();
  std::vector<uint8_t> buf(4);
  // One byte arrives before the stream ends; the result carries both that byte and the error.
  auto r = p.client.read(buf, kWait);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.error, ECONNRESET);
  // Writing to a closed connection fails instead of raising SIGPIPE.
  zym::IoResult w;
  // The first writes can succeed, because the kernel learns of the closed peer only from its
  // reply.
  for (int i = 0; i < 50 && w.ok(); ++i) w = p.client.write(bytes("payload"), kWait);
  EXPECT_FALSE(w.ok());
}

TEST(NetTcp, AcceptTimesOut) {
  TcpListener l;
  ASSERT_TRUE(l.listen(kLoopback, 0));
  EXPECT_NE(l.port(), 0);
  EXPECT_EQ(l.accept(10ms), -1);
}

TEST(NetUdp, BroadcastHeardOnWildcardSocket) {
  ScopedEnv b("ZYM_NET_BROADCAST", "127.255.255.255");
  UdpSocket::Options ro;
  ro.reuseAddress = true;
  ro.packetInfo = true;
  UdpSocket receiver;
  // Bound to the wildcard address, because Linux does not deliver broadcasts to a socket bound to
  // 127.0.0.1.
  ASSERT_TRUE(receiver.open(0, 0, ro));
  UdpSocket::Options so;
  // The kernel refuses a broadcast destination on a socket without this option.
  so.broadcast = true;
  UdpSocket sender;
  ASSERT_TRUE(sender.open(kLoopback, 0, so));
  SocketError e;
  ASSERT_TRUE(sender.sendTo(broadcastAddress(), receiver.localPort(), bytes("DISCOVER"), &e)) << e.message;
  auto d = receiver.receive(kWait);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(d->data.begin(), d->data.end()), "DISCOVER");
  EXPECT_EQ(d->from, kLoopback);
  EXPECT_EQ(d->fromPort, sender.localPort());
  EXPECT_EQ(d->ifIndex, if_nametoindex("lo"));
  EXPECT_FALSE(d->truncated);
}

TEST(NetUdp, LongDatagramMarkedTruncated) {
  UdpSocket a, b;
  ASSERT_TRUE(a.open(kLoopback, 0, {}));
  UdpSocket::Options o;
  o.receiveBuffer = 1 << 16;
  ASSERT_TRUE(b.open(kLoopback, 0, o));
  std::string payload(100, 'p');
  ASSERT_TRUE(a.sendTo(kLoopback, b.localPort(), bytes(payload)));
  // The limit of 10 cuts the 100-byte datagram.
  auto d = b.receive(kWait, 10);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->truncated);
  EXPECT_EQ(d->data.size(), 10u);
  // The other 90 bytes are gone; they do not come back as a second datagram.
  EXPECT_FALSE(b.receive(10ms));
}
