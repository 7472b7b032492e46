#include "xmodem_send.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "platform/answer_ledger.h"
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
      send(block_);
      if (XmodemResult r = waitForAnswer(); r != XmodemDone) return r;
      if (remaining_ == 0) break;
      errors_ = 0;
      const size_t want = remaining_ < kXmodemData ? remaining_ : kXmodemData;
      if (!readChunk(data.data(), want, got)) return cancel(XmodemFileError);
      block_ = MakeXmodemBlock(number_, std::span(data.data(), got), 0x1A);
      ++number_;
      if (XmodemResult r = settle(); r != XmodemDone) return r;
    }
    file_.reset();
    // The EOT has its own ten errors, as every block has.
    errors_ = 0;
    if (XmodemResult r = settle(); r != XmodemDone) return r;
    send(std::span(&kEOT, 1));
    return waitForEotAnswer();
  }

 private:
  static bool isAnswer(uint8_t b) { return b == kACK || b == kNAK || b == kCAN; }

  // A new block, or the EOT, goes out: one request, owed one answer.
  void send(std::span<const uint8_t> bytes) {
    ledger_.sent(zym::clock().nowMs(), {kAnswerTimeoutMs});
    afterTimeOut_ = false;
    line_.WriteBytes(bytes);
  }

  // The same block (or EOT) once more: after a NAK, or when its answer did
  // not come in time. Then an answer may be the first copy's, late, or the
  // new copy's, prompt, so none of the request's answers says how fast the
  // receiver is.
  void sendAgain(std::span<const uint8_t> bytes, bool timedOut) {
    ledger_.resent(zym::clock().nowMs());
    afterTimeOut_ = afterTimeOut_ || timedOut;
    line_.WriteBytes(bytes);
  }

  // An answer to the request at hand read inside its wait; only the first of
  // one read is timed, the rest came behind it.
  void answered(bool first) {
    if (first && !afterTimeOut_)
      ledger_.answered(zym::clock().nowMs());
    else
      ledger_.answeredUntimed();
  }

  // Before a new block or the EOT. ACK and NAK do not name their block, so
  // an answer still owed to a copy of the block just acknowledged (sent again
  // after a time-out: the first copy's answer may have been late, not lost)
  // would pass for the next block's. It is not waited for: that would cost a
  // whole answer time-out, as long as the monitor waits for the next block
  // before it gives up. Taken for the next block's answer it does no harm
  // that matters: the receiver keeps the blocks in order by their numbers,
  // acknowledges a copy it already has without taking it again and cancels
  // on a block out of step, and at the end the EOT's answer is judged with
  // what comes right behind it. What has already come is dropped, and the
  // rest written off. Nothing owed (a clean link): not even a read.
  XmodemResult settle() {
    if (ledger_.owed() == 0) return XmodemDone;
    const std::vector<uint8_t> waiting = line_.ReadPending();
    if (line_.Vanished()) {
      file_.reset();
      return XmodemPortLost;
    }
    size_t at = 0;
    unsigned cans = 0;
    ledger_.settle(zym::clock(), kLineMs, [&](uint64_t) {
      while (at < waiting.size()) {
        const uint8_t b = waiting[at++];
        if (b == kCAN) ++cans;
        if (isAnswer(b)) return zym::AnswerLedger::Await::Answer;
      }
      return zym::AnswerLedger::Await::Quiet;
    });
    for (; at < waiting.size(); ++at) cans += waiting[at] == kCAN;
    // The receiver cancelled meanwhile.
    if (cans > 0 && cancelled(std::vector<uint8_t>(cans, kCAN))) return acknowledgeCancel();
    return XmodemDone;
  }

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

  // One look at the line while an answer is awaited. Returns the end of the
  // transfer (too many errors, the port gone), or nothing with the bytes that
  // came; none came: when the wait has run out the request goes out again
  // (resend), so a lost answer cannot hold the transfer for ever, else a
  // short pause.
  template <class Resend>
  std::optional<XmodemResult> look(std::vector<uint8_t>& bytes, uint64_t since, Resend&& resend) {
    if (errors_ >= kMaxErrors) return cancel(XmodemTooManyErrors);
    bytes = line_.ReadPending();
    if (line_.Vanished()) {
      file_.reset();
      return XmodemPortLost;
    }
    if (bytes.empty()) {
      if (zym::clock().nowMs() - since >= replyWaitMs()) {
        resend(true);
      } else {
        zym::clock().sleepMs(1);
      }
    }
    return std::nullopt;
  }

  // Waits for the answer to the block in block_.
  XmodemResult waitForAnswer() {
    uint64_t since = zym::clock().nowMs();
    auto resend = [&](bool timedOut) {
      ++errors_;
      sendAgain(block_, timedOut);
      since = zym::clock().nowMs();
    };
    for (;;) {
      std::vector<uint8_t> bytes;
      if (auto end = look(bytes, since, resend)) return *end;
      if (bytes.empty()) continue;
      // A "C" is the receiver asking for the transfer to start, never an
      // answer: one it sent while block 0 was on its way arrives here, often
      // in the same read as the block's ACK, which must not be lost with it.
      const auto answer = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != kCRequest; });
      if (answer == bytes.end()) {
        ++errors_;
        continue;
      }
      bytes.erase(bytes.begin(), answer);
      // Every answer in the read is one the receiver gave (to this block or
      // to a copy of it); the first decides.
      bool first = true;
      for (uint8_t b : bytes)
        if (isAnswer(b)) answered(std::exchange(first, false));
      switch (bytes[0]) {
        case kACK:
          return XmodemDone;
        case kNAK:
          resend(false);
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

  // Waits for the EOT's answer, which decides the transfer. A receiver that
  // NAKs a last block the sender took for acknowledged (one answer behind
  // after a repeated ACK) then takes the EOT and ACKs it: its NAK and ACK
  // arrive back to back. So an answer counts only when nothing else comes
  // right behind it; with more, all of them judge, and any refusal fails.
  XmodemResult waitForEotAnswer() {
    uint64_t since = zym::clock().nowMs();
    auto resend = [&](bool timedOut) {
      ++errors_;
      sendAgain(std::span(&kEOT, 1), timedOut);
      since = zym::clock().nowMs();
    };
    for (;;) {
      std::vector<uint8_t> bytes;
      if (auto end = look(bytes, since, resend)) return *end;
      if (bytes.empty()) continue;
      std::erase(bytes, kCRequest);
      if (bytes.empty()) {
        ++errors_;
        continue;
      }
      if (bytes[0] == kCAN) {
        if (cancelled(bytes)) return acknowledgeCancel();
        since = zym::clock().nowMs();
        continue;
      }
      if (bytes[0] != kACK && bytes[0] != kNAK) {
        ++errors_;
        continue;
      }
      // The answers, up to what the receiver sends once it is done (its
      // menu), which is kept for the caller and ends the reading on.
      std::vector<uint8_t> answers;
      auto take = [&](const std::vector<uint8_t>& got) {
        for (auto it = got.begin(); it != got.end(); ++it) {
          if (!isAnswer(*it)) {
            after_.assign(it, got.end());
            return;
          }
          answers.push_back(*it);
        }
      };
      take(bytes);
      // A NAK of the EOT is rare and costs a resend anyway; it gets the
      // longer look, as the ACK that would prove it a block's comes behind.
      const uint64_t until = zym::clock().nowMs() + (bytes[0] == kNAK ? kReadOnAfterNakMs : kReadOnMs);
      while (after_.empty() && zym::clock().nowMs() < until) {
        zym::clock().sleepMs(1);
        take(line_.ReadPending());
        if (line_.Vanished()) return XmodemPortLost;
      }
      for (size_t i = 0; i < answers.size(); ++i) answered(i == 0);
      const bool refused = std::any_of(answers.begin(), answers.end(), [](uint8_t b) { return b != kACK; });
      if (answers.size() > 1 && refused) return cancel(XmodemAmbiguousEnd);
      if (!refused) return XmodemDone;
      resend(false);  // one NAK and nothing behind it: the receiver wants the EOT again
    }
  }

  // The wait for an answer: the protocol's, or a receiver's pace where it
  // has shown itself slower, but never past the protocol's and the line time
  // (the ledger's ceiling, factor 1): the monitor waits no longer than that
  // for the copy of a block whose answer was lost.
  uint64_t replyWaitMs() const { return ledger_.replyWaitMs(kAnswerTimeoutMs, kLineMs); }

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
  zym::AnswerLedger ledger_{kAnswerTimeoutMs, 1};
  bool afterTimeOut_ = false;  // a copy of the request at hand went out because its answer was late

 public:
  std::vector<uint8_t> after_;  // what came after the EOT's answers
};

}  // namespace

XmodemResult XmodemSendFile(SerialLine& line, const std::string& path, std::vector<uint8_t>* after) {
  Sender sender(line, path);
  const XmodemResult r = sender.run();
  if (after) *after = std::move(sender.after_);
  return r;
}

}  // namespace zym::vrx
