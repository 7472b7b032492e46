#include "sim/serialpeer.h"

#include <cstdio>
#include <thread>

#include "sim/peers.h"

namespace zym::sim {
namespace {
constexpr Millis kPollSlice{10};
constexpr Millis kWriteTimeout{2000};
}  // namespace

bool SerialPeer::start(std::string_view comName, std::string* error) {
  if (!pty_.start([this](PtyPeer::Context& ctx) { run(ctx); }, error)) return false;
  return comName.empty() || pty_.mapTo(comName, error);
}

void SerialPeer::send(std::vector<uint8_t> block, std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  outgoing_.push_back({std::move(block), pause});
}

void SerialPeer::setListening(bool on) {
  std::lock_guard lock(mutex_);
  listening_ = on;
}

void SerialPeer::setFaults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

std::vector<uint8_t> SerialPeer::waitReceived(size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (heard_.size() >= n || std::chrono::steady_clock::now() >= deadline) return heard_;
    }
    std::this_thread::sleep_for(kPollSlice);
  }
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
      if (next.pause.count() > 0 && !ctx.stop.sleepFor(next.pause)) return;
      Faults faults;
      {
        std::lock_guard lock(mutex_);
        faults = faults_;
      }
      const FaultOutcome out = sendWithFaults(ctx.channel, faults, std::move(next.block), &ctx.stop, kWriteTimeout);
      {
        std::lock_guard lock(mutex_);
        faults_.blocks = faults.blocks;
      }
      if (out.close) return;
      continue;
    }
    if (!listening) {
      ctx.stop.sleepFor(kPollSlice);
      continue;
    }
    IoResult r = ctx.channel.readSome(buf, kPollSlice);
    if (r.count > 0) {
      std::lock_guard lock(mutex_);
      heard_.insert(heard_.end(), buf.begin(), buf.begin() + static_cast<long>(r.count));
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
