// Sockets, the interface list and the loopback guard.
//
// $ZYM_NET_INTERFACES ("127.0.0.1/8" or a comma-separated list, each
//   "[name=]a.b.c.d/prefix") replaces the real interface list.
// $ZYM_NET_BROADCAST replaces the broadcast destination (tests: 127.255.255.255).
// $ZYM_NET_LOOPBACK_ONLY=1 makes every send or connect to an address outside
//   127.0.0.0/8 fail with EPERM.
// No send raises SIGPIPE; sends finish partial writes.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"

namespace zym::net {

// IPv4 addresses travel in host order.
std::optional<uint32_t> parseIPv4(std::string_view dotted);
std::string formatIPv4(uint32_t address);

struct Interface {
  std::string name;
  unsigned index = 0;
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t broadcast = 0;
  bool up = false;
  bool loopback = false;
  bool canBroadcast = false;
};

// IPv4 interfaces, from getifaddrs or $ZYM_NET_INTERFACES.
std::vector<Interface> interfaces();
// The limited broadcast 255.255.255.255 unless $ZYM_NET_BROADCAST says otherwise.
uint32_t broadcastAddress();
// Directed broadcast of an interface, unless $ZYM_NET_BROADCAST says otherwise.
uint32_t broadcastFor(const Interface& itf);
bool loopbackOnly();
// False (errno EPERM) when the guard forbids sending to address.
bool sendAllowed(uint32_t address);

// The socket address of an address and a port, both in host order.
sockaddr_in socketAddress(uint32_t address, uint16_t port);

// Resolves a host name or dotted text to an IPv4 address.
std::optional<uint32_t> resolve(std::string_view host);

struct SocketError {
  int sysErrno = 0;
  std::string message;
};

class TcpClient : public ByteChannel {
 public:
  TcpClient() = default;
  ~TcpClient() override;
  TcpClient(TcpClient&&) noexcept;
  TcpClient& operator=(TcpClient&&) noexcept;

  // Non-blocking connect with a time limit; SO_ERROR is checked once the
  // socket is writable.
  bool connect(uint32_t address, uint16_t port, Millis timeout, SocketError* error = nullptr);
  bool connected() const { return fd_ >= 0; }
  // Takes over a connected socket (one from TcpListener::accept).
  void adopt(int fd);
  void close();
  bool setNoDelay(bool on);
  IoResult read(std::span<uint8_t> buf, Millis timeout) override;    // waits for all of buf
  IoResult write(std::span<const uint8_t> buf, Millis timeout) override;
  size_t available() override;
  void purge() override;
  // Reads whatever arrives first (at least one byte) within timeout.
  IoResult readSome(std::span<uint8_t> buf, Millis timeout);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A listening TCP socket (for simulators and tests).
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&&) noexcept;
  TcpListener& operator=(TcpListener&&) noexcept;
  // port 0 = ephemeral; see port().
  bool listen(uint32_t address, uint16_t port, SocketError* error = nullptr);
  uint16_t port() const { return port_; }
  // Returns a connected socket fd, or -1 on time-out or close.
  int accept(Millis timeout);
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// What one datagram brings beside its bytes.
struct DatagramInfo {
  uint32_t from = 0;         // sender, host order
  uint16_t fromPort = 0;
  uint32_t destination = 0;  // header destination, host order (IP_PKTINFO)
  unsigned ifIndex = 0;      // arrival interface (IP_PKTINFO)
  bool truncated = false;    // longer than the buffer (MSG_TRUNC)
};
// One recvmsg on a datagram socket, with the packet information when the
// socket has IP_PKTINFO. The datagram's length (its real length when flags
// hold MSG_TRUNC), or -1 with errno.
ssize_t receiveDatagram(int fd, std::span<uint8_t> buf, int flags, DatagramInfo* info);

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&&) noexcept;
  UdpSocket& operator=(UdpSocket&&) noexcept;

  struct Options {
    bool broadcast = false;
    bool reuseAddress = false;
    std::string bindToDevice;   // SO_BINDTODEVICE, set before bind
    bool packetInfo = false;    // IP_PKTINFO
    int receiveBuffer = 0;      // SO_RCVBUF when > 0
  };
  bool open(uint32_t bindAddress, uint16_t port, const Options& options, SocketError* error = nullptr);
  bool isOpen() const { return fd_ >= 0; }
  void close();
  uint16_t localPort() const;
  // Whole datagram or an error; honours the loopback guard.
  bool sendTo(uint32_t address, uint16_t port, std::span<const uint8_t> data, SocketError* error = nullptr);

  struct Datagram {
    std::vector<uint8_t> data;
    uint32_t from = 0;
    uint16_t fromPort = 0;
    unsigned ifIndex = 0;   // with packetInfo
    bool truncated = false; // longer than the buffer (MSG_TRUNC)
  };
  // Waits up to timeout; nullopt on time-out. maxSize bounds the datagram.
  std::optional<Datagram> receive(Millis timeout, size_t maxSize = 65536);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zym::net
