// How the YMODEM sender ends a batch when the receiver's answer to the empty
// closing header is lost, the header itself is lost, or the receiver refuses
// it, against a scripted receiver on an in-memory line.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "ymodem_send.h"

using namespace std::chrono_literals;

namespace {

constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kNAK = 0x15, kCAN = 0x18;

// Answers every block and EOT at once; how it answers the closing header
// (block 0 with an empty name after the EOT) is the case's script.
class ScriptedReceiver : public zym::ByteChannel {
 public:
  enum class Close { Ack, Silent, Nak };
  explicit ScriptedReceiver(std::vector<Close> closeAnswers) : script_(std::move(closeAnswers)) {
    replies_.push_back('C');
  }

  zym::IoResult read(std::span<uint8_t> buf, zym::Millis timeout) override {
    if (replies_.empty()) {
      std::this_thread::sleep_for(timeout);
      return {};
    }
    size_t n = 0;
    while (n < buf.size() && !replies_.empty()) {
      buf[n++] = replies_.front();
      replies_.pop_front();
    }
    return zym::IoResult{n, 0, {}};
  }

  zym::IoResult write(std::span<const uint8_t> buf, zym::Millis) override {
    if (buf.size() == 1 && buf[0] == kEOT) {
      afterEot_ = true;
      replies_.insert(replies_.end(), {kACK, 'C'});
    } else if (!buf.empty() && buf[0] == kCAN) {
      cancelled_ = true;
    } else if (!buf.empty() && (buf[0] == kSOH || buf[0] == kSTX)) {
      if (!afterEot_) {
        replies_.push_back(kACK);
        if (buf[1] == 0) replies_.push_back('C');
      } else {
        const Close answer = closes_ < script_.size() ? script_[closes_] : Close::Silent;
        ++closes_;
        if (answer == Close::Ack) replies_.push_back(kACK);
        if (answer == Close::Nak) replies_.push_back(kNAK);
      }
    }
    return zym::IoResult{buf.size(), 0, {}};
  }

  size_t available() override { return replies_.size(); }
  void purge() override { replies_.clear(); }

  size_t closes() const { return closes_; }
  bool cancelled() const { return cancelled_; }

 private:
  std::vector<Close> script_;
  std::deque<uint8_t> replies_;
  bool afterEot_ = false;
  size_t closes_ = 0;
  bool cancelled_ = false;
};

}  // namespace

TEST(KrqcomYmodem, ClosingHeaderAnswers) {
  using Close = ScriptedReceiver::Close;
  using zym::krqcom::YmodemOutcome;
  struct Case {
    const char* name;
    std::vector<Close> answers;
    YmodemOutcome outcome;
    size_t closesSent;
  };
  const Case cases[] = {
      {"acknowledged", {Close::Ack}, YmodemOutcome::Done, 1},
      {"first copy lost, the second acknowledged", {Close::Silent, Close::Ack}, YmodemOutcome::Done, 2},
      {"refused once, then acknowledged", {Close::Nak, Close::Ack}, YmodemOutcome::Done, 2},
      {"receiver ended without an answer", {}, YmodemOutcome::Done, 2},
      {"refused every time", std::vector<Close>(10, Close::Nak), YmodemOutcome::TooManyErrors, 10},
  };
  const std::vector<uint8_t> data(1500, 0x5A);
  zym::krqcom::YmodemTimes times;
  times.answer = 20ms;
  times.request = 1s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReceiver line(c.answers);
    EXPECT_EQ(zym::krqcom::ymodemSend(line, "f.bin", data, times), c.outcome);
    EXPECT_EQ(line.closes(), c.closesSent);
    EXPECT_EQ(line.cancelled(), c.outcome != YmodemOutcome::Done);
  }
}
