/*
 * Plays the far end of a serial line on a pseudo-terminal: a loop handed to the pty sends queued
 * blocks with their pauses and faults, and gathers the bytes it hears. The queue, the listening
 * flag, the faults and the heard bytes are shared with callers under one mutex. An eventfd pulls
 * the loop out of its poll when a block is queued or listening changes. Queued blocks go ahead of
 * reading. The command at the end drives the same peer by hand.
 */
#include "sim/serialpeer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "sim/peers.h"

namespace zym::sim {
namespace {
constexpr Millis kWriteTimeout{2000};
}  // namespace

SerialPeer::SerialPeer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SerialPeer::~SerialPeer() {
  // The loop polls and reads wake_, so it has to end before the descriptor is closed and its
  // number can be reused.
  stop();
  if (wake_ >= 0) ::close(wake_);
}

void SerialPeer::wake() {
  const uint64_t one = 1;
  // The counter only has to become non-zero.
  ssize_t ignored = ::write(wake_, &one, sizeof one);
  (void)ignored;
}

void SerialPeer::waitForWork(PtyPeer::Context& ctx, bool listening) {
  // With no events asked for, poll still reports a hang-up or error but not input, so unread bytes
  // don't wake a peer that isn't listening.
  const short line = listening ? POLLIN : 0;
  pollfd p[3] = {{wake_, POLLIN, 0}, {ctx.stop.fd(), POLLIN, 0}, {ctx.masterFd, line, 0}};
  if (::poll(p, 3, -1) > 0 && p[0].revents) {
    uint64_t count;
    // Reading puts the counter back to zero, else the next poll would return at once. Several
    // wakes fold into one, and a wake sent just before the poll still counts.
    ssize_t ignored = ::read(wake_, &count, sizeof count);
    (void)ignored;
  }
}

bool SerialPeer::start(std::string_view comName, std::string* error) {
  if (!pty_.start([this](PtyPeer::Context& ctx) { run(ctx); }, error)) return false;
  return comName.empty() || pty_.mapTo(comName, error);
}

void SerialPeer::send(std::vector<uint8_t> block, std::chrono::milliseconds pause) {
  {
    std::lock_guard lock(mutex_);
    outgoing_.push_back({std::move(block), pause});
  }
  wake();
}

void SerialPeer::setListening(bool on) {
  {
    std::lock_guard lock(mutex_);
    listening_ = on;
  }
  wake();
}

// Needs no wake: the loop looks at the faults when it has a block to send.
void SerialPeer::setFaults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

std::vector<uint8_t> SerialPeer::waitReceived(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // n is the total heard so far, not the number of new bytes. On a timeout the result may be
  // shorter.
  heardMore_.wait_for(lock, timeout, [&] { return heard_.size() >= n; });
  return heard_;
}

void SerialPeer::run(PtyPeer::Context& ctx) {
  std::vector<uint8_t> buf(4096);
  while (!ctx.stop.requested()) {
    Pending next;
    bool haveNext = false;
    bool listening;
    {
      std::lock_guard lock(mutex_);
      listening = listening_;
      if (!outgoing_.empty()) {
        next = std::move(outgoing_.front());
        outgoing_.pop_front();
        haveNext = true;
      }
    }
    if (haveNext) {
      // The block has left the queue by now, so a stop during its pause drops it.
      if (next.pause.count() > 0 && !ctx.stop.sleepFor(next.pause)) return;
      Faults faults;
      {
        std::lock_guard lock(mutex_);
        // The send works on a copy, so callers aren't locked out while the line is written.
        faults = faults_;
      }
      const FaultOutcome out = sendWithFaults(ctx.channel, faults, std::move(next.block), &ctx.stop, kWriteTimeout);
      {
        std::lock_guard lock(mutex_);
        // Just this field is carried back; others that setFaults changed during the send stay.
        faults_.blocks = faults.blocks;
      }
      if (out.close) return;
      continue;
    }
    // Idle, the peer sleeps until the line has bytes for it, a block is
    // queued, listening changes or a stop comes.
    if (!listening) {
      waitForWork(ctx, false);
      continue;
    }
    // Takes what is there without waiting. The waiting is left to poll, which a queued block can
    // interrupt.
    IoResult r = ctx.channel.readSome(buf, Millis(0));
    if (r.count > 0) {
      {
        std::lock_guard lock(mutex_);
        heard_.insert(heard_.end(), buf.begin(), buf.begin() + static_cast<long>(r.count));
      }
      heardMore_.notify_all();
    } else if (r.ok()) {
      waitForWork(ctx, true);
    }
  }
}

namespace {

// zymsim serial-peer COMn TEXT: sends TEXT once the port is opened and prints
// what it hears as hex, for trying a serial path by hand.
int runSerialPeer(const std::vector<std::string>& args) {
  if (args.empty() || args[0].rfind("COM", 0) != 0) {
    std::fprintf(stderr, "serial-peer: give a COMn name\n");
    return 2;
  }
  SerialPeer peer;
  std::string error;
  if (!peer.start(args[0], &error)) {
    std::fprintf(stderr, "serial-peer: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s -> %s\n", args[0].c_str(), peer.slavePath().c_str());
  printMappedHive(args[0]);
  std::fflush(stdout);
  if (args.size() > 1) peer.send(std::vector<uint8_t>(args[1].begin(), args[1].end()));
  size_t shown = 0;
  while (!stopRequested()) {
    // Asks for one byte more than was printed; the short timeout lets the loop notice a stop on a
    // quiet line.
    auto heard = peer.waitReceived(shown + 1, std::chrono::milliseconds(200));
    for (; shown < heard.size(); ++shown) std::printf("%02X ", heard[shown]);
    std::fflush(stdout);
  }
  return 0;
}

const PeerRegistrar kSerialPeer({"serial-peer", "COMn [TEXT]  pseudo-terminal that sends TEXT and prints what it hears",
                                 runSerialPeer});

}  // namespace
}  // namespace zym::sim
