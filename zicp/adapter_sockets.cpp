#include "adapter_sockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/net.h"

namespace zym::zicp {
namespace {

// Linux counts its own bookkeeping against SO_RCVBUF, so a small buffer holds
// only a dozen answers; this keeps a burst from a full segment of modules.
constexpr int kReceiveBuffer = 256 * 1024;

struct LocalInterface {
  std::string name;
  unsigned index = 0;
};

// The real interface that holds address (not the list tests substitute:
// the device a socket binds to must exist).
std::optional<LocalInterface> interfaceHolding(uint32_t address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<LocalInterface> found;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (ntohl(in->sin_addr.s_addr) == address) found = LocalInterface{a->ifa_name, if_nametoindex(a->ifa_name)};
  }
  freeifaddrs(list);
  return found;
}

std::vector<uint32_t> localAddressList() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next)
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
      out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
  freeifaddrs(list);
  return out;
}

std::optional<uint32_t> parseAddress(const char* text) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

bool setInt(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

struct Received {
  ssize_t size = -1;          // real length (MSG_TRUNC), -1 when nothing came
  uint32_t destination = 0;   // header destination, host order
  unsigned ifIndex = 0;
};

Received receiveOne(int fd, uint8_t* buf, size_t cap) {
  Received r;
  zym::net::DatagramInfo info;
  r.size = zym::net::receiveDatagram(fd, {buf, cap}, MSG_DONTWAIT | MSG_TRUNC, &info);
  if (r.size < 0) return r;
  r.destination = info.destination;
  r.ifIndex = info.ifIndex;
  return r;
}

}  // namespace

AdapterSockets::AdapterSockets(Mode mode) : mode_(mode) {}

AdapterSockets::~AdapterSockets() { closeAll(); }

AdapterSockets::Mode AdapterSockets::detectMode() {
  // Lets the tests run the fallback on a system that grants the device bind.
  if (const char* force = std::getenv("ZYM_ZICP_FORCE_PKTINFO"); force && std::strcmp(force, "1") == 0)
    return Mode::PacketInfo;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Mode::BindToDevice;
  static const char kLoopback[] = "lo";
  const bool granted = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kLoopback, sizeof kLoopback) == 0 || errno != EPERM;
  ::close(fd);
  return granted ? Mode::BindToDevice : Mode::PacketInfo;
}

int AdapterSockets::openSocket(const std::string& device) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  bool ok = setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1) && setInt(fd, SOL_SOCKET, SO_BROADCAST, 1) &&
            setInt(fd, IPPROTO_IP, IP_PKTINFO, 1);
  // Beyond rmem_max only a privileged process gets the size it asks for.
  if (ok && !setInt(fd, SOL_SOCKET, SO_RCVBUFFORCE, kReceiveBuffer))
    ok = setInt(fd, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
  // The device must be set before bind, or the wildcard bind hears every interface.
  if (ok && !device.empty())
    ok = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size() + 1)) == 0;
  if (ok) {
    const sockaddr_in a = zym::net::socketAddress(INADDR_ANY, ZICP_PORT);
    ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void AdapterSockets::closeSlot(Slot& s) {
  if (s.fd >= 0) ::close(s.fd);
  s = Slot{};
}

bool AdapterSockets::open(size_t index, const char* address) {
  if (index >= slots_.size()) return false;
  for (size_t i = index; i < count_; ++i) closeSlot(slots_[i]);
  // The slots from index on are gone whatever follows; the count keeps its old
  // value, as callers know it, and empty slots below it are skipped.
  Slot s;
  s.open = true;
  if (address) {
    auto a = parseAddress(address);
    if (!a) return false;
    auto itf = interfaceHolding(*a);
    if (!itf) return false;
    s.device = itf->name;
    s.ifIndex = itf->index;
  }
  if (mode_ == Mode::BindToDevice) {
    s.fd = openSocket(s.device);
    if (s.fd < 0) return false;
  } else if (sharedFd_ < 0) {
    sharedFd_ = openSocket({});
    if (sharedFd_ < 0) return false;
  }
  slots_[index] = std::move(s);
  count_ = index + 1;
  localAddresses_ = localAddressList();
  return true;
}

void AdapterSockets::closeAll() {
  for (auto& s : slots_) closeSlot(s);
  count_ = 0;
  if (sharedFd_ >= 0) ::close(sharedFd_);
  sharedFd_ = -1;
}

bool AdapterSockets::send(size_t index, const void* data, size_t size) {
  if (!slotOpen(index)) return false;
  const uint32_t destination = zym::net::broadcastAddress();
  if (!zym::net::sendAllowed(destination)) return false;
  sockaddr_in to = zym::net::socketAddress(destination, ZICP_PORT);
  const Slot& s = slots_[index];
  if (mode_ == Mode::BindToDevice) {
    ssize_t n = sendto(s.fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(size);
  }
  iovec iov{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (s.ifIndex != 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(s.ifIndex);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t n = sendmsg(sharedFd_, &msg, MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(size);
}

std::vector<int> AdapterSockets::readFds() const {
  std::vector<int> fds;
  if (mode_ == Mode::PacketInfo) {
    if (sharedFd_ >= 0) fds.push_back(sharedFd_);
    return fds;
  }
  for (size_t i = 0; i < count_; ++i)
    if (slots_[i].open) fds.push_back(slots_[i].fd);
  return fds;
}

// A slot reads unless a lower slot already hears its interface: both sockets
// get a copy of every broadcast, and one datagram must give one event.
bool AdapterSockets::readsFor(size_t index) const {
  for (size_t j = 0; j < index; ++j)
    if (slots_[j].open && (slots_[j].device.empty() || slots_[j].device == slots_[index].device)) return false;
  return true;
}

bool AdapterSockets::coveredByPacketInfo(unsigned ifIndex) const {
  for (size_t i = 0; i < count_; ++i)
    if (slots_[i].open && (slots_[i].ifIndex == 0 || slots_[i].ifIndex == ifIndex)) return true;
  return false;
}

void AdapterSockets::drain(const std::function<void(const uint8_t*, size_t)>& sink, unsigned perSlot) {
  const size_t cap = ZICP_MAX_DATAGRAM + 1;
  auto deliver = [&](const Received& r) {
    // Linux cuts a longer datagram silently; MSG_TRUNC reports its real size.
    if (r.size > ZICP_MAX_DATAGRAM) return;
    sink(buffer_.data(), static_cast<size_t>(r.size));
  };
  if (mode_ == Mode::PacketInfo) {
    for (unsigned n = 0; n < perSlot && sharedFd_ >= 0; ++n) {
      Received r = receiveOne(sharedFd_, buffer_.data(), cap);
      if (r.size < 0) break;
      if (coveredByPacketInfo(r.ifIndex)) deliver(r);
    }
    return;
  }
  for (size_t i = 0; i < count_; ++i) {
    for (unsigned n = 0; n < perSlot; ++n) {
      // The sink may reach the library again and change the table.
      if (i >= count_ || !slots_[i].open) break;
      Received r = receiveOne(slots_[i].fd, buffer_.data(), cap);
      if (r.size < 0) break;
      if (readsFor(i)) {
        deliver(r);
        continue;
      }
      // A datagram sent to one of our own addresses reaches one socket only,
      // so the slot that got it keeps it; copies of broadcasts are dropped.
      for (uint32_t local : localAddresses_)
        if (local == r.destination) {
          deliver(r);
          break;
        }
    }
  }
}

}  // namespace zym::zicp
