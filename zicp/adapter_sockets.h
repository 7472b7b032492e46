// The adapter slots of the library: one UDP socket per adapter on port 3250,
// bound to the adapter's interface, or one shared socket with IP_PKTINFO
// where the system refuses to bind a socket to a device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zym/zicp.h"

namespace zym::zicp {

class AdapterSockets {
 public:
  enum class Mode { BindToDevice, PacketInfo };

  explicit AdapterSockets(Mode mode);
  ~AdapterSockets();
  AdapterSockets(const AdapterSockets&) = delete;
  AdapterSockets& operator=(const AdapterSockets&) = delete;

  // Probes whether this process may bind a socket to a device.
  static Mode detectMode();

  Mode mode() const { return mode_; }
  size_t count() const { return count_; }
  bool slotOpen(size_t index) const { return index < count_ && slots_[index].open; }

  // Opens slot index for the adapter with the given dotted address (nullptr:
  // every interface). Slots from index on are closed first; on failure the
  // slot stays empty and the count keeps its old value.
  bool open(size_t index, const char* address);
  void closeAll();

  // Sends data to the broadcast destination, port 3250, out of one slot.
  bool send(size_t index, const void* data, size_t size);

  // File descriptors to wait on for reading.
  std::vector<int> readFds() const;
  // Reads what waits on every slot, at most perSlot datagrams each, and hands
  // each datagram that is not longer than 1500 bytes (and not a second copy
  // of one another slot reads) to sink.
  void drain(const std::function<void(const uint8_t* data, size_t size)>& sink, unsigned perSlot = 256);

 private:
  struct Slot {
    bool open = false;
    int fd = -1;             // BindToDevice: the slot's socket
    unsigned ifIndex = 0;    // 0: every interface
    std::string device;      // empty: every interface
  };
  int openSocket(const std::string& device);
  void closeSlot(Slot& s);
  bool readsFor(size_t index) const;
  bool coveredByPacketInfo(unsigned ifIndex) const;

  Mode mode_;
  std::array<Slot, ZICP_MAX_ADAPTERS> slots_{};
  size_t count_ = 0;
  int sharedFd_ = -1;                 // PacketInfo: the one socket
  std::vector<uint32_t> localAddresses_;
  std::array<uint8_t, ZICP_MAX_DATAGRAM + 1> buffer_{};
};

}  // namespace zym::zicp
