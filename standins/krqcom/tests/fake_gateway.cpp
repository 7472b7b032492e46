/*
 * Plays the gateway's end of the line and acts only when the library calls it. Bytes written are
 * gathered into command lines or, after PUT or FWDL, into YMODEM blocks until the batch ends.
 * Answers are queued at once with the clock time they fall due, and a read hands over what is due,
 * moving the fake clock forward when it has to wait.
 */
#include "fake_gateway.h"

#include <algorithm>

namespace zym::krqcom::testing {
namespace {

constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kCAN = 0x18;

}  // namespace

// Fifty bytes become 100 hex digits, high half first: kind 2 gives 010200020501, then zeros.
std::string versionHex(uint8_t kind) {
  std::vector<uint8_t> r(50, 0);
  r[0] = 1;
  r[1] = kind;
  r[3] = 2;
  r[4] = 5;
  r[5] = 1;
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : r) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

class FakeGateway::Wire : public ByteChannel {
 public:
  explicit Wire(FakeGateway& g) : g_(g) {}
  IoResult read(std::span<uint8_t> buf, Millis timeout) override {
    return {g_.read(buf.data(), buf.size(), static_cast<uint64_t>(timeout.count())), 0, {}};
  }
  IoResult write(std::span<const uint8_t> buf, Millis) override {
    g_.write(buf.data(), buf.size());
    return {buf.size(), 0, {}};
  }
  size_t available() override { return g_.available(); }
  void purge() override { g_.purge(); }

 private:
  FakeGateway& g_;
};

std::unique_ptr<ByteChannel> FakeGateway::open() { return std::make_unique<Wire>(*this); }

void FakeGateway::send(const std::string& text, uint64_t delayMs, bool lost) {
  // In order: an answer never overtakes one still due.
  const uint64_t at = std::max(lastDue_, clock_.nowMs() + delayMs);
  // Moved on even for a lost answer, so what follows still waits its turn: with one due at 25000,
  // an answer sent at 6000 without delay is due at 25000 too. This keeps out_ sorted by time,
  // which lets available, purge and read look from the front.
  lastDue_ = at;
  if (lost) return;
  for (char c : text) out_.push_back({at, static_cast<uint8_t>(c)});
}

size_t FakeGateway::available() const {
  size_t n = 0;
  for (const Due& d : out_) {
    if (d.atMs > clock_.nowMs()) break;
    ++n;
  }
  return n;
}

void FakeGateway::purge() {
  while (!out_.empty() && out_.front().atMs <= clock_.nowMs()) out_.pop_front();
}

size_t FakeGateway::read(uint8_t* out, size_t n, uint64_t timeoutMs) {
  const uint64_t deadline = clock_.nowMs() + timeoutMs;
  size_t got = 0;
  while (got < n) {
    if (!out_.empty() && out_.front().atMs <= clock_.nowMs()) {
      out[got++] = out_.front().byte;
      out_.pop_front();
      continue;
    }
    // A byte due exactly at the deadline still counts. With the clock at 5000, a time-out of 3000
    // and a single byte due at 6000, a two-byte read takes it at 6000, runs on to 8000 and returns
    // 1.
    if (out_.empty() || out_.front().atMs > deadline) {
      clock_.set(std::max(clock_.nowMs(), deadline));
      break;
    }
    clock_.set(out_.front().atMs);
  }
  return got;
}

void FakeGateway::write(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (ymodem_) {
      // Control bytes count only between blocks; inside one, the same values are data.
      if (pending_.empty() && b == kEOT) {
        eot_ = true;
        send({static_cast<char>(kACK), 'C'}, 0);
        continue;
      }
      if (pending_.empty() && b == kCAN) {
        ymodem_ = false;
        continue;
      }
      if (pending_.empty() && b != kSOH && b != kSTX) continue;
      pending_.push_back(b);
      const size_t size = pending_[0] == kSTX ? 1024 : 128;
      // Three bytes lead the data and two of CRC follow it, so a block is complete at 133 or 1029
      // bytes, however the writes split it.
      if (pending_.size() == size + 5) {
        block(pending_);
        pending_.clear();
      }
      continue;
    }
    if (b == '\n') {
      std::string line = partial_;
      partial_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      command(line);
    } else {
      partial_ += static_cast<char>(b);
    }
  }
}

void FakeGateway::block(const std::vector<uint8_t>& b) {
  const bool header = b[1] == 0;
  // Number 0 both opens and closes a batch; the EOT seen before it tells the two apart.
  if (header && eot_) {
    // The empty header that ends the batch; the verdict follows the work.
    ymodem_ = false;
    eot_ = false;
    send(std::string(1, static_cast<char>(kACK)), 0);
    send("OK\r\n", verdictDelayMs);
    return;
  }
  send(header ? std::string{static_cast<char>(kACK), 'C'} : std::string(1, static_cast<char>(kACK)), 0);
}

void FakeGateway::command(const std::string& line) {
  const Fate f = fate ? fate(line) : Fate{};
  // An unheard line changes nothing, while a command whose answer is lost is still recorded and
  // carried out.
  if (f.kind == Fate::NotHeard) return;
  heard.push_back(line);
  const bool lost = f.kind == Fate::AnswerLost;
  const std::string cmd = line.substr(0, line.find(' '));
  const std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : std::string();
  std::string answer = "OK";
  if (cmd == "HELLO") {
    cwd.clear();
    answer = "OK KRQ 6";
  } else if (cmd == "JVER" || cmd == "VRVER") {
    answer = "OK " + versionHex(cmd == "JVER" ? 1 : 2);
  } else if (cmd == "FORMAT") {
    folders.clear();
    cwd.clear();
  } else if (cmd == "CD" && arg == "\\") {
    cwd.clear();
  } else if (cmd == "CD") {
    if (folders.count(cwd + "\\" + arg))
      cwd += "\\" + arg;
    else
      answer = "ERR no such folder";
  } else if (cmd == "MKDIR") {
    if (!folders.insert(cwd + "\\" + arg).second) answer = "ERR exists";
  } else if (cmd == "PUT" || cmd == "FWDL") {
    // Losing READY does not stop the batch: the "C" still goes out, no earlier than READY was due.
    send("READY\r\n", f.delayMs, lost);
    // The receiver asks for the batch as soon as it is ready.
    send("C", 0);
    ymodem_ = true;
    eot_ = false;
    return;
  } else if (cmd != "BYE") {
    answer = "ERR unknown command";
  }
  send(answer + "\r\n", f.delayMs, lost);
}

}  // namespace zym::krqcom::testing
