#include "ymodem_send.h"

#include <chrono>
#include <string>
#include <vector>

#include "support/crc_xmodem.h"

namespace zym::krqcom {
namespace {

constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kNAK = 0x15, kCAN = 0x18;
constexpr unsigned kMaxErrors = 10;
constexpr Millis kWriteTimeout{10000};

using SteadyClock = std::chrono::steady_clock;

std::vector<uint8_t> makeBlock(uint8_t number, std::span<const uint8_t> data, size_t size, uint8_t pad) {
  std::vector<uint8_t> b(3 + size + 2, pad);
  b[0] = size == 1024 ? kSTX : kSOH;
  b[1] = number;
  b[2] = static_cast<uint8_t>(255 - number);
  for (size_t i = 0; i < data.size() && i < size; ++i) b[3 + i] = data[i];
  const uint16_t crc = XmodemCRC().Calculate(b.data() + 3, size);
  b[3 + size] = static_cast<uint8_t>(crc >> 8);
  b[4 + size] = static_cast<uint8_t>(crc & 0xFF);
  return b;
}

class Sender {
 public:
  Sender(ByteChannel& line, const YmodemTimes& times) : line_(line), times_(times) {}

  // Waits for "C"; other bytes are skipped, two CANs cancel.
  YmodemOutcome waitForRequest() {
    const auto deadline = SteadyClock::now() + times_.request;
    bool can = false;
    for (;;) {
      const auto now = SteadyClock::now();
      if (now >= deadline) return YmodemOutcome::NoRequest;
      uint8_t b;
      IoResult r = line_.read({&b, 1}, std::chrono::duration_cast<Millis>(deadline - now));
      if (!r.ok()) return YmodemOutcome::LineFailed;
      if (r.count == 0) continue;
      if (b == 'C') return YmodemOutcome::Done;
      if (b == kCAN && can) return YmodemOutcome::Cancelled;
      can = b == kCAN;
    }
  }

  // Sends block until it is acknowledged.
  YmodemOutcome send(const std::vector<uint8_t>& block) {
    unsigned errors = 0;
    bool can = false;
    for (;;) {
      if (errors >= kMaxErrors) return abort(YmodemOutcome::TooManyErrors);
      IoResult w = line_.write(block, kWriteTimeout);
      if (!w.ok()) return YmodemOutcome::LineFailed;
      const auto deadline = SteadyClock::now() + times_.answer;
      bool resend = false;
      while (!resend) {
        const auto now = SteadyClock::now();
        if (now >= deadline) {
          ++errors;
          resend = true;
          break;
        }
        uint8_t b;
        IoResult r = line_.read({&b, 1}, std::chrono::duration_cast<Millis>(deadline - now));
        if (!r.ok()) return YmodemOutcome::LineFailed;
        if (r.count == 0) continue;
        if (b == kACK) return YmodemOutcome::Done;
        if (b == kNAK) {
          ++errors;
          resend = true;
        } else if (b == kCAN) {
          if (can) return YmodemOutcome::Cancelled;
          can = true;
          continue;
        }
        // A "C" or noise while the receiver takes the block is no answer.
        can = can && b == kCAN;
      }
    }
  }

  // The empty header that closes the batch. Silence after it is ambiguous:
  // a receiver may take it and end at once, its ACK lost as it leaves (rb
  // flushes its line on exit), or it may have dropped the header unseen
  // (rb clears its input right after asking, so a header sent at once in
  // answer to its "C" can be lost) and wait for it in silence. So silence
  // sends the header once more, and only silence after that second copy
  // means the receiver has ended (the file itself was acknowledged with its
  // EOT). A NAK or "C" asks for it again.
  YmodemOutcome close(const std::vector<uint8_t>& block) {
    unsigned silences = 0;
    for (unsigned errors = 0; errors < kMaxErrors; ++errors) {
      IoResult w = line_.write(block, kWriteTimeout);
      if (!w.ok()) return YmodemOutcome::LineFailed;
      const auto deadline = SteadyClock::now() + times_.answer;
      for (;;) {
        const auto now = SteadyClock::now();
        if (now >= deadline) {
          if (++silences == 2) return YmodemOutcome::Done;
          break;
        }
        uint8_t b;
        IoResult r = line_.read({&b, 1}, std::chrono::duration_cast<Millis>(deadline - now));
        if (!r.ok()) return YmodemOutcome::Done;  // the receiver has hung up
        if (r.count == 0) continue;
        if (b == kACK) return YmodemOutcome::Done;
        // A "C" here asks for the header again (the first may have met an
        // old "C" and been dropped by the receiver).
        if (b == kNAK || b == 'C') break;
      }
    }
    return abort(YmodemOutcome::TooManyErrors);
  }

  YmodemOutcome abort(YmodemOutcome why) {
    const uint8_t cc[2] = {kCAN, kCAN};
    line_.write(cc, kWriteTimeout);
    return why;
  }

 private:
  ByteChannel& line_;
  YmodemTimes times_;
};

}  // namespace

YmodemOutcome ymodemSend(ByteChannel& line, std::string_view name, std::span<const uint8_t> data,
                         const YmodemTimes& times) {
  Sender s(line, times);
  if (auto r = s.waitForRequest(); r != YmodemOutcome::Done) return r;
  // Header: name, zero, size in decimal, zero.
  std::vector<uint8_t> header(name.begin(), name.end());
  header.push_back(0);
  const std::string size = std::to_string(data.size());
  header.insert(header.end(), size.begin(), size.end());
  header.push_back(0);
  const size_t headerSize = header.size() <= 128 ? 128 : 1024;
  if (header.size() > 1024) return s.abort(YmodemOutcome::TooManyErrors);
  if (auto r = s.send(makeBlock(0, header, headerSize, 0)); r != YmodemOutcome::Done) return r;
  if (auto r = s.waitForRequest(); r != YmodemOutcome::Done) return r;
  uint8_t number = 1;
  for (size_t at = 0; at < data.size(); at += 1024, ++number) {
    const size_t n = data.size() - at < 1024 ? data.size() - at : 1024;
    if (auto r = s.send(makeBlock(number, data.subspan(at, n), 1024, 0x1A)); r != YmodemOutcome::Done) return r;
  }
  if (auto r = s.send({kEOT}); r != YmodemOutcome::Done) return r;
  // The empty header that ends the batch.
  if (auto r = s.waitForRequest(); r != YmodemOutcome::Done) return r;
  return s.close(makeBlock(0, {}, 128, 0));
}

const char* outcomeText(YmodemOutcome o) {
  switch (o) {
    case YmodemOutcome::Done: return "done";
    case YmodemOutcome::Cancelled: return "cancelled by the receiver";
    case YmodemOutcome::TooManyErrors: return "too many errors";
    case YmodemOutcome::NoRequest: return "the receiver did not ask for the file";
    case YmodemOutcome::LineFailed: return "the line failed";
  }
  return "?";
}

}  // namespace zym::krqcom
