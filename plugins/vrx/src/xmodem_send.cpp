#include "xmodem_send.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "support/crc_xmodem.h"

namespace zym::vrx {

XmodemBlock MakeXmodemBlock(uint8_t n, std::span<const uint8_t> data, uint8_t pad) {
  XmodemBlock b;
  b.fill(pad);
  b[0] = kSOH;
  b[1] = n;
  b[2] = static_cast<uint8_t>(255 - n);
  const size_t len = data.size() < kXmodemData ? data.size() : kXmodemData;
  for (size_t i = 0; i < len; ++i) b[3 + i] = data[i];
  const uint16_t crc = XmodemCRC().Calculate(b.data() + 3, kXmodemData);
  b[131] = static_cast<uint8_t>(crc >> 8);
  b[132] = static_cast<uint8_t>(crc & 0xFF);
  return b;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class Sender {
 public:
  Sender(SerialLine& line, const std::string& path) : line_(line), path_(path) {}

  XmodemResult run() {
    if (XmodemResult r = waitForRequest(); r != XmodemDone) return r;
    if (!openFile()) return cancel(XmodemFileError);
    // Block 0 carries the first 128 bytes, padded with zeros.
    std::array<uint8_t, kXmodemData> data{};
    size_t got = 0;
    if (!readChunk(data.data(), remaining_ < kXmodemData ? remaining_ : kXmodemData, got))
      return cancel(XmodemFileError);
    block_ = MakeXmodemBlock(0, std::span(data.data(), got), 0x00);
    number_ = 1;
    for (;;) {
      line_.WriteBytes(block_);
      if (XmodemResult r = waitForAnswer(false); r != XmodemDone) return r;
      if (remaining_ == 0) break;
      errors_ = 0;
      const size_t want = remaining_ < kXmodemData ? remaining_ : kXmodemData;
      if (!readChunk(data.data(), want, got)) return cancel(XmodemFileError);
      block_ = MakeXmodemBlock(number_, std::span(data.data(), got), 0x1A);
      ++number_;
    }
    file_.reset();
    // The EOT has its own ten errors, as every block has.
    errors_ = 0;
    line_.WriteBytes(std::span(&kEOT, 1));
    return waitForAnswer(true);
  }

 private:
  XmodemResult cancel(XmodemResult result) {
    file_.reset();
    const uint8_t cc[2] = {kCAN, kCAN};
    line_.WriteBytes(cc);
    return result;
  }

  XmodemResult acknowledgeCancel() {
    file_.reset();
    line_.WriteBytes(std::span(&kACK, 1));
    return XmodemCancelled;
  }

  // The receiver cancels with two CANs; they usually arrive in one read.
  bool cancelled(const std::vector<uint8_t>& bytes) {
    if (bytes[0] != kCAN) return false;
    if (canSeen_ || (bytes.size() > 1 && bytes[1] == kCAN)) return true;
    canSeen_ = true;
    line_.WriteBytes(std::span(&kNAK, 1));
    errors_ = 0;
    return false;
  }

  XmodemResult waitForRequest() {
    for (;;) {
      if (errors_ >= kRequestAttempts) return cancel(XmodemNoRequest);
      ++errors_;
      zym::clock().sleepMs(1000);
      std::vector<uint8_t> bytes = line_.ReadPending();
      if (line_.Vanished()) return XmodemPortLost;
      if (bytes.empty()) continue;
      if (bytes[0] == kCAN) {
        if (cancelled(bytes)) return acknowledgeCancel();
      } else if (bytes[0] == kCRequest) {
        errors_ = 0;
        return XmodemDone;
      } else {
        ++errors_;
      }
    }
  }

  // Waits for the answer to the block in block_ (or to the EOT).
  XmodemResult waitForAnswer(bool eot) {
    uint64_t since = zym::clock().nowMs();
    auto resend = [&] {
      ++errors_;
      if (eot)
        line_.WriteBytes(std::span(&kEOT, 1));
      else
        line_.WriteBytes(block_);
      since = zym::clock().nowMs();
    };
    for (;;) {
      if (errors_ >= kMaxErrors) return cancel(XmodemTooManyErrors);
      std::vector<uint8_t> bytes = line_.ReadPending();
      if (line_.Vanished()) {
        file_.reset();
        return XmodemPortLost;
      }
      if (bytes.empty()) {
        if (zym::clock().nowMs() - since >= kAnswerTimeoutMs) {
          // Nothing came back: count it and send again, so a lost answer
          // cannot hold the transfer for ever.
          resend();
          continue;
        }
        zym::clock().sleepMs(1);
        continue;
      }
      // A "C" is the receiver asking for the transfer to start, never an
      // answer: one it sent while block 0 was on its way arrives here, often
      // in the same read as the block's ACK, which must not be lost with it.
      const auto answer = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != kCRequest; });
      if (answer == bytes.end()) {
        ++errors_;
        continue;
      }
      bytes.erase(bytes.begin(), answer);
      switch (bytes[0]) {
        case kACK:
          return XmodemDone;
        case kNAK:
          resend();
          break;
        case kCAN:
          if (cancelled(bytes)) return acknowledgeCancel();
          since = zym::clock().nowMs();
          break;
        default:
          ++errors_;
          break;
      }
    }
  }

  bool openFile() {
    file_.reset(std::fopen(path_.c_str(), "rb"));
    if (!file_) return false;
    if (std::fseek(file_.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file_.get());
    if (size < 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0) return false;
    remaining_ = static_cast<size_t>(size);
    return true;
  }

  // A file that ends early or cannot be read stops the transfer rather than
  // sending padding in place of its bytes.
  bool readChunk(uint8_t* out, size_t want, size_t& got) {
    got = want == 0 ? 0 : std::fread(out, 1, want, file_.get());
    if (got != want) return false;
    remaining_ -= got;
    return true;
  }

  SerialLine& line_;
  std::string path_;
  File file_;
  XmodemBlock block_{};
  uint8_t number_ = 0;
  unsigned errors_ = 0;
  bool canSeen_ = false;
  size_t remaining_ = 0;
};

}  // namespace

XmodemResult XmodemSendFile(SerialLine& line, const std::string& path) {
  return Sender(line, path).run();
}

}  // namespace zym::vrx
