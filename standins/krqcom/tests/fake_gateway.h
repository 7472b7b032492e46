// The gateway's firmware as the library sees it through its line, in
// process and on a fake clock: it answers command lines in order, each after
// the delay a test gives it, takes a YMODEM batch at once, and can miss a
// command line or lose an answer. Reads never wait for real: a read that
// finds nothing due moves the clock on to the next byte due or to the end of
// its time-out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "platform/clock.h"

namespace zym::krqcom::testing {

class FakeGateway {
 public:
  // What becomes of one command line.
  struct Fate {
    enum Kind { Answered, NotHeard, AnswerLost } kind = Answered;
    uint64_t delayMs = 0;  // before the answer leaves (after any answer still due)
  };

  explicit FakeGateway(FakeClock& clock) : clock_(clock) {}

  // Decides each command line's fate; unset: answered at once.
  std::function<Fate(const std::string& line)> fate;
  // How long storing or installing a file takes before its verdict.
  uint64_t verdictDelayMs = 0;

  std::vector<std::string> heard;   // command lines the firmware heard
  std::set<std::string> folders;    // "\a", "\a\b"
  std::string cwd;                  // "" is the root

  // A line for the library; the gateway stays when the line is closed.
  std::unique_ptr<ByteChannel> open();

 private:
  class Wire;
  void write(const uint8_t* data, size_t n);
  size_t read(uint8_t* out, size_t n, uint64_t timeoutMs);
  size_t available() const;
  void purge();
  void command(const std::string& line);
  void block(const std::vector<uint8_t>& b);
  void send(const std::string& text, uint64_t delayMs, bool lost = false);

  FakeClock& clock_;
  struct Due {
    uint64_t atMs;
    uint8_t byte;
  };
  std::deque<Due> out_;
  uint64_t lastDue_ = 0;
  std::string partial_;
  bool ymodem_ = false, eot_ = false;
  std::vector<uint8_t> pending_;  // a block that is still coming
};

// Byte 1 of the record: 1 application, 2 runtime; bytes 3 to 5: 2.5.1.
std::string versionHex(uint8_t kind);

}  // namespace zym::krqcom::testing
