// "echo-serial": a pseudo-terminal that sends back every byte it gets, so a
// serial port can be tried without a module.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim/faults.h"
#include "sim/peers.h"
#include "sim/pty_peer.h"

namespace zym::sim {
namespace {

// Bounds both the wait for input in echo and the sleep in the main loop, so each looks at the stop
// request again after at most about 200 ms.
constexpr Millis kPollSlice{200};
constexpr Millis kEchoWriteTimeout{2000};

// The faults come by value because sendWithFaults changes the block number and counters in them,
// and the lambda that calls this holds a const copy.
void echo(PtyPeer::Context& ctx, Faults faults) {
  std::vector<uint8_t> buf(4096);
  while (!ctx.stop.requested()) {
    IoResult r = ctx.channel.readSome(buf, kPollSlice);
    if (r.count == 0) continue;
    // Copies just the bytes received, as a fault may alter the block in place, while buf keeps its
    // full 4096 bytes for the next read.
    std::vector<uint8_t> block(buf.begin(), buf.begin() + static_cast<long>(r.count));
    // A close on a pseudo-terminal stands for a device that stops answering.
    if (sendWithFaults(ctx.channel, faults, std::move(block), &ctx.stop, kEchoWriteTimeout).close) return;
  }
}

int runEchoSerial(const std::vector<std::string>& args) {
  std::string comName;
  Faults faults;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    // A "--faults" with nothing after it fails this test and ends up as an unexpected argument.
    // Bad arguments give exit code 2, a failed start or mapping gives 1.
    if (args[i] == "--faults" && i + 1 < args.size()) {
      if (!parseFaults(args[++i], faults, &error)) {
        std::fprintf(stderr, "echo-serial: %s\n", error.c_str());
        return 2;
      }
    } else if (comName.empty() && args[i].rfind("COM", 0) == 0) {
      comName = args[i];
    } else {
      std::fprintf(stderr, "echo-serial: unexpected argument \"%s\"\n", args[i].c_str());
      return 2;
    }
  }
  PtyPeer peer;
  std::string error;
  if (!peer.start([faults](PtyPeer::Context& ctx) { echo(ctx, faults); }, &error)) {
    std::fprintf(stderr, "echo-serial: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", peer.slavePath().c_str());
  if (!comName.empty()) {
    if (!peer.mapTo(comName, &error)) {
      std::fprintf(stderr, "echo-serial: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s -> %s\n", comName.c_str(), peer.slavePath().c_str());
    printMappedHive(comName);
  }
  // Stdout is fully buffered when it is a pipe, so without the flush a script waiting for the path
  // would see nothing while the loop below runs.
  std::fflush(stdout);
  while (!stopRequested() && peer.running()) std::this_thread::sleep_for(kPollSlice);
  peer.stop();
  return 0;
}

const PeerRegistrar kEchoSerial({"echo-serial",
                                 "[COMn] [--faults SPEC]  pseudo-terminal that echoes every byte; prints its "
                                 "path and maps COMn to it",
                                 runEchoSerial});

}  // namespace
}  // namespace zym::sim
