// A pseudo-terminal pair whose master side a simulated device drives from a
// thread of its own; the slave path is what a "COMn" name is mapped to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sim/fd_channel.h"
#include "sim/stop_signal.h"

namespace zym::sim {

class PtyPeer {
 public:
  struct Context {
    int masterFd;
    FdChannel& channel;      // over the master; waits end on stop
    const StopSignal& stop;  // the handler returns soon after it is requested
    const std::string& slavePath;
  };
  using Handler = std::function<void(Context&)>;

  PtyPeer() = default;
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // Creates the pair (raw, so nothing is echoed before the port is opened).
  // The frame keeps the slave open too, so the master never reads EIO while
  // the tool closes and reopens the port.
  bool open(std::string* error = nullptr);
  // Opens when needed and runs handler on the peer thread.
  bool start(Handler handler, std::string* error = nullptr);
  // Asks the handler to end and waits up to timeout; true when it ended.
  bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  bool running() const;

  const std::string& slavePath() const { return slavePath_; }
  int masterFd() const { return master_; }

  // Waits up to limit until at least n bytes wait to be read at the slave
  // (the tool's end), so a test knows a late or repeated reply is on the
  // line before the tool's next request goes out.
  bool waitForWaiting(int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // Points "COMn" of the machine hive at the slave path (undone by the
  // destructor when it still points here).
  bool mapTo(std::string_view comName, std::string* error = nullptr);
  // Closes both frame ends of the pair, as when a device is pulled: the
  // port's next read or write reports the device gone. Stops the handler first.
  void hangUp();

 private:
  void closeAll();

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string mappedName_;
  StopSignal stop_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = true;
};

}  // namespace zym::sim
