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

}  // namespace zym
