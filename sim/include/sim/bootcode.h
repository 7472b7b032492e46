// "boot-code": a module's serial boot code as a byte stream. Its boot loader
// sends the sync byte 0xAA when the line opens, answers each data packet
// (00 accepted, FE more time, anything else refused) and GO_TO_RAMLOADER;
// after an accepted GO the RAM loader takes data packets without answers
// until the end packet. Both keep the bytes they accepted at their addresses.
//
// The core is transport-free (bytes in through feed(), replies out through a
// sink); BootCodePeer puts it on a pseudo-terminal ("COMn") and
// BootCodeSerialDevice behind a remote server's serial path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/pty_peer.h"
#include "sim/remote_server.h"

namespace zym::sim {

enum class BootStage { BootLoader, RamLoader };

// Behaviour and faults; may be changed while the peer runs.
struct BootCodeOptions {
  BootStage startIn = BootStage::BootLoader;
  // Boot loader.
  bool sendSync = true;   // false: the loader never starts (no sync byte)
  uint8_t syncByte = 0xAA;  // another value: a wrong sync byte
  unsigned nakAt = 0;     // data packet n (1-based) is refused with nakByte
  uint8_t nakByte = 0x15;
  unsigned silentAt = 0;  // data packet n gets no answer
  unsigned moreTimeAt = 0;     // data packet n is first answered 0xFE ...
  unsigned moreTimeCount = 0;  // ... this many times
  unsigned goMoreTime = 0;     // GO_TO_RAMLOADER is first answered 0xFE this many times
  bool nakGo = false;          // GO_TO_RAMLOADER is refused with nakByte
  bool silentGo = false;       // GO_TO_RAMLOADER gets no answer
  // Line faults: one stray byte, as a UART delivers after a reset or a
  // break, right after the sync byte / after an accepted GO_TO_RAMLOADER's
  // answer (the RAM loader starts) / after an end packet was taken.
  std::optional<uint8_t> strayAfterSync;
  std::optional<uint8_t> strayAfterGo;
  std::optional<uint8_t> strayAfterEnd;
  unsigned duplicateAt = 0;  // data packet n's answer goes out twice
  unsigned strayAfter = 0;   // data packet n's answer is followed by a stray 0x00
  // The copy of duplicateAt's answer, the stray byte of strayAfter and that of
  // strayAfterGo go out this long after the answer they follow (0: right
  // behind it).
  std::chrono::milliseconds afterMs{0};
  unsigned lateAt = 0;       // data packet n's answer goes out lateMs late
  std::chrono::milliseconds lateMs{2000};
};

// "no-sync,sync=0x55,nak-at=3,nak-byte=0x15,silent-at=2,more-time-at=2,
// more-time=3,go-more-time=1,nak-go,silent-go,ram,stray=0x00,stray-go=0x00,
// stray-end=0x00,dup-at=1,stray-after=3,after-ms=10,late-at=2,late-ms=12000"
bool parseBootCodeOptions(std::string_view text, BootCodeOptions& options, std::string* error = nullptr);

class BootCode {
 public:
  using Sink = std::function<void(std::span<const uint8_t>)>;
  using Frame = std::vector<uint8_t>;
  // A command of the boot code: how long its frame is once `head` (the bytes
  // so far, at least one) is known (0: more bytes needed first), and what it
  // does with a complete frame (the reply goes out through `reply`).
  struct Command {
    std::function<size_t(std::span<const uint8_t> head)> frameLength;
    std::function<void(const Frame& frame, std::vector<uint8_t>& reply)> handle;
  };

  explicit BootCode(BootCodeOptions options = {});
  BootCode(const BootCode&) = delete;
  BootCode& operator=(const BootCode&) = delete;

  void setOptions(const BootCodeOptions& options);
  BootCodeOptions options() const;
  // The ids the boot loader reports for the module-id request (0x04):
  // module type, network id and hardware function id, each high byte first,
  // then a check byte that makes the 8-bit sum of the seven bytes 0.
  void setModuleIds(uint16_t moduleType, uint16_t networkId, uint16_t hwFuncId);
  // Where replies go; called without the lock held, on the feeding thread.
  void setSink(Sink sink);
  // Adds or replaces the command that frames starting with `first` run in
  // `stage`; bytes that start no known frame are dropped and counted.
  void setCommand(BootStage stage, uint8_t first, Command command);

  // The host opened the line: the loader starts over in the stage of the
  // options (memory and frames kept) and the boot loader sends its sync byte.
  void lineOpened();
  // Bytes from the host.
  void feed(std::span<const uint8_t> bytes);

  BootStage stage() const;
  // Bytes accepted by each stage, address -> byte.
  std::map<uint32_t, uint8_t> memory(BootStage stage) const;
  // Every complete frame, in order of arrival (both stages).
  std::vector<Frame> frames() const;
  // Data packets accepted by each stage.
  unsigned dataPackets(BootStage stage) const;
  // The count carried by GO_TO_RAMLOADER / the end packet, once received.
  std::optional<uint16_t> goCount() const;
  std::optional<uint16_t> endCount() const;
  // Frames with a wrong checksum or count, and stray bytes.
  unsigned badFrames() const;
  unsigned strayBytes() const;
  // Waits until an end packet arrived; false on time-out.
  bool waitEndPacket(std::chrono::milliseconds timeout) const;
  // Forgets memory, frames and counts.
  void clear();

  // Called with the lock held when a stage's download ends (GO_TO_RAMLOADER
  // accepted, end packet taken); may add bytes to the reply.
  void setStageDone(std::function<void(BootStage finished, std::vector<uint8_t>& reply)> hook);
  // Bytes the boot code sends by itself once `delay` has passed; front ends
  // call poll() to let them out. sendLaterFromCommand is the same for a
  // command's handler, which runs with the lock held.
  void sendLater(std::vector<uint8_t> bytes, std::chrono::milliseconds delay);
  void sendLaterFromCommand(std::vector<uint8_t> bytes, std::chrono::milliseconds delay);
  // For a command's handler (lock held): bytes that follow the current
  // frame's reply `delay` later (an answer sent late, a copy, a stray byte).
  // The boot code answers in order: until they are out, every later reply
  // waits behind them.
  void trailFromCommand(std::vector<uint8_t> bytes, std::chrono::milliseconds delay);
  void poll();
  // How long a front end may wait for the line before poll() has bytes to
  // let out: at most `most`, less when bytes fall due sooner.
  std::chrono::milliseconds pollWait(std::chrono::milliseconds most) const;

 private:
  struct Stats {
    std::map<uint32_t, uint8_t> memory[2];
    unsigned packets[2] = {0, 0};
    unsigned seen[2] = {0, 0};     // data packets received since the line opened
    unsigned session[2] = {0, 0};  // data packets accepted since the line opened
    std::vector<Frame> frames;
    std::optional<uint16_t> go, end;
    unsigned bad = 0, stray = 0;
  };
  void installCommands();
  void dataPacket(const Frame& frame, std::vector<uint8_t>& reply);
  void goToRamLoader(const Frame& frame, std::vector<uint8_t>& reply);
  void endPacket(const Frame& frame, std::vector<uint8_t>& reply);
  void moduleIdRequest(std::vector<uint8_t>& reply);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  BootCodeOptions options_;
  BootStage stage_;
  std::map<std::pair<BootStage, uint8_t>, Command> commands_;
  std::vector<uint8_t> pending_;  // bytes of an incomplete frame
  Stats stats_;
  uint16_t moduleIds_[3] = {0x0101, 0x0005, 0x0000};
  Sink sink_;
  std::function<void(BootStage, std::vector<uint8_t>&)> stageDone_;
  struct Later {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
    bool holds = false;  // later replies wait behind it
  };
  // Queues bytes that hold later replies behind them (lock held).
  void hold(std::vector<uint8_t> bytes, std::chrono::steady_clock::time_point due);
  std::optional<std::chrono::steady_clock::time_point> lastHeld() const;
  std::vector<Later> later_;
  // The current frame's trailing bytes, with their delays.
  std::vector<std::pair<std::vector<uint8_t>, std::chrono::milliseconds>> trail_;
};

// The boot code on a pseudo-terminal.
class BootCodePeer {
 public:
  explicit BootCodePeer(BootCodeOptions options = {}) : code_(options) {}
  ~BootCodePeer() { stop(); }
  BootCodePeer(const BootCodePeer&) = delete;
  BootCodePeer& operator=(const BootCodePeer&) = delete;

  // Starts the peer and points comName ("COM3") at it; the line counts as
  // opened at once, so the sync byte waits in the port's input.
  bool start(std::string_view comName, std::string* error = nullptr);
  void stop() { pty_.stop(); }
  BootCode& code() { return code_; }
  const std::string& slavePath() const { return pty_.slavePath(); }

 private:
  PtyPeer pty_;
  BootCode code_;
};

// The boot code as the device of a remote server's serial path: the line
// opens with the path.
class BootCodeSerialDevice : public QueuedSerialDevice {
 public:
  explicit BootCodeSerialDevice(BootCodeOptions options = {});
  bool open(uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
  size_t write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) override;
  size_t inAmount() override;
  BootCode& code() { return code_; }

 private:
  BootCode code_;
};

}  // namespace zym::sim
