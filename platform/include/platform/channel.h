// A byte stream with deadlines: the one thing every protocol above a serial
// line, a socket or a simulator pipe needs from its transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zym {

using Millis = std::chrono::milliseconds;

struct IoResult {
  size_t count = 0;   // bytes moved
  int error = 0;      // 0, or an errno-like cause
  std::string text;   // cause in words, empty when error == 0
  bool ok() const { return error == 0; }
};

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Waits until all of buf arrived or timeout passed; a time-out with fewer
  // bytes is not an error (count tells).
  virtual IoResult read(std::span<uint8_t> buf, Millis timeout) = 0;
  // Writes all of buf unless the timeout ends first.
  virtual IoResult write(std::span<const uint8_t> buf, Millis timeout) = 0;
  // Bytes that can be read without waiting.
  virtual size_t available() = 0;
  // Drops what is queued in either direction.
  virtual void purge() = 0;
};

namespace io {

// Waits until fd is ready for events or deadline passes, again after an
// interrupted wait. A descriptor stopFd (>= 0) that turns readable ends the
// wait at once. 1 ready (*revents, when given, gets fd's events), 0 time-out,
// -1 error (errno), -2 stopFd readable.
int waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline, int stopFd = -1,
              short* revents = nullptr);

}  // namespace io

}  // namespace zym
