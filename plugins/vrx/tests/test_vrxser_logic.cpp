// The XMODEM-CRC sender and the boot-monitor dialogue against a scripted
// line on a fake clock: block layout, answers, errors and the dialogue bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "boot_dialogue.h"
#include "platform/clock.h"
#include "xmodem_send.h"
#include "test_scratch.h"

using namespace zym::vrx;
using Bytes = std::vector<uint8_t>;

namespace {

// Bitwise CRC-16/XMODEM, independent of the table the sender uses.
uint16_t referenceCrc(const uint8_t* p, size_t n) {
  uint16_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= static_cast<uint16_t>(p[i] << 8);
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
  }
  return c;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Each queued read is handed out by one ReadPending call once the fake clock
// has reached its time; the responder sees every write.
class ScriptedLine : public SerialLine {
 public:
  explicit ScriptedLine(zym::FakeClock& clock) : clock_(clock) {}
  std::function<void(ScriptedLine&, const Bytes&)> responder;
  std::vector<Bytes> writes;

  void queue(Bytes bytes, uint64_t delayMs = 0) { reads_.push_back({clock_.nowMs() + delayMs, std::move(bytes)}); }

  Bytes ReadPending() override {
    if (reads_.empty() || reads_.front().at > clock_.nowMs()) return {};
    Bytes b = std::move(reads_.front().bytes);
    reads_.pop_front();
    return b;
  }
  void WriteBytes(std::span<const uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    if (responder) responder(*this, writes.back());
  }
  void DiscardInput() override {
    while (!reads_.empty() && reads_.front().at <= clock_.nowMs()) reads_.pop_front();
  }
  bool Vanished() const override { return false; }

  std::vector<Bytes> blocks() const {
    std::vector<Bytes> out;
    for (const auto& w : writes)
      if (w.size() == kXmodemBlock) out.push_back(w);
    return out;
  }

 private:
  struct Pending {
    uint64_t at;
    Bytes bytes;
  };
  zym::FakeClock& clock_;
  std::deque<Pending> reads_;
};

class VrxserLogic : public ::testing::Test {
 protected:
  void SetUp() override { zym::setClock(&clock_); }
  void TearDown() override { zym::setClock(nullptr); }
  std::string file(size_t size, uint8_t first = 0) {
    const std::string path = (dir_ / ("f" + std::to_string(size))).string();
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(static_cast<uint8_t>(first + i * 7)));
    return path;
  }
  static bool isBlock(const Bytes& w) { return w.size() == kXmodemBlock; }

  zym::FakeClock clock_;
  zym::testing::ScratchFolder scratch_{"vrxser_logic"};
  std::filesystem::path dir_ = scratch_.path();
};

// A receiver that asks with "C" and acknowledges everything; hooks change
// the answer to the n-th block write (0-based) or to an EOT.
struct Receiver {
  std::function<Bytes(unsigned index, const Bytes& block)> blockAnswer = [](unsigned, const Bytes&) {
    return Bytes{kACK};
  };
  std::function<Bytes(unsigned index)> eotAnswer = [](unsigned) { return Bytes{kACK}; };
  unsigned blocks = 0, eots = 0;

  void attach(ScriptedLine& line) {
    line.queue({'C'});
    line.responder = [this](ScriptedLine& l, const Bytes& w) {
      if (w.size() == kXmodemBlock) {
        Bytes a = blockAnswer(blocks++, w);
        if (!a.empty()) l.queue(a);
      } else if (w == Bytes{kEOT}) {
        Bytes a = eotAnswer(eots++);
        if (!a.empty()) l.queue(a);
      }
    };
  }
};

}  // namespace

TEST_F(VrxserLogic, BlocksOfA300And100ByteFile) {
  struct Case {
    size_t size;
    std::vector<size_t> dataPerBlock;
  } cases[] = {{300, {128, 128, 44}}, {100, {100}}, {128, {128}}, {0, {0}}};
  for (const auto& c : cases) {
    ScriptedLine line(clock_);
    Receiver rx;
    rx.attach(line);
    const std::string path = file(c.size);
    ASSERT_EQ(XmodemSendFile(line, path), XmodemDone) << c.size;
    const auto blocks = line.blocks();
    ASSERT_EQ(blocks.size(), c.dataPerBlock.size()) << c.size;
    std::ifstream in(path, std::ios::binary);
    Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    for (size_t n = 0; n < blocks.size(); ++n) {
      const Bytes& b = blocks[n];
      EXPECT_EQ(b[0], kSOH);
      EXPECT_EQ(b[1], n);  // the first block is 0
      EXPECT_EQ(b[2], 255 - n);
      const uint8_t pad = n == 0 ? 0x00 : 0x1A;
      for (size_t i = 0; i < 128; ++i) {
        const uint8_t want = i < c.dataPerBlock[n] ? content[at + i] : pad;
        ASSERT_EQ(b[3 + i], want) << "size " << c.size << " block " << n << " byte " << i;
      }
      at += c.dataPerBlock[n];
      const uint16_t crc = referenceCrc(b.data() + 3, 128);
      EXPECT_EQ(b[131], crc >> 8);
      EXPECT_EQ(b[132], crc & 0xFF);
    }
    EXPECT_EQ(line.writes.back(), Bytes{kEOT});
  }
}

TEST_F(VrxserLogic, CrcOf128Ones) {
  const Bytes ones(128, 0x31);
  const XmodemBlock b = MakeXmodemBlock(1, ones, 0x1A);
  EXPECT_EQ(b[131], 0xB4);  // high byte first
  EXPECT_EQ(b[132], 0xA3);
}

TEST_F(VrxserLogic, AnswersAndErrors) {
  struct Case {
    const char* name;
    size_t fileSize;
    std::function<void(Receiver&)> script;
    XmodemResult result;
    unsigned blockWrites;  // 133-byte writes in all
    Bytes lastWrite;
  } cases[] = {
      {"one NAK resends the block", 300,
       [](Receiver& r) { r.blockAnswer = [](unsigned i, const Bytes&) { return i == 1 ? Bytes{kNAK} : Bytes{kACK}; }; },
       XmodemDone, 4, {kEOT}},
      {"ten NAKs cancel", 300,
       [](Receiver& r) { r.blockAnswer = [](unsigned, const Bytes&) { return Bytes{kNAK}; }; },
       XmodemTooManyErrors, 11, {kCAN, kCAN}},
      {"a lost ACK is waited out and the block sent again", 300,
       [](Receiver& r) { r.blockAnswer = [](unsigned i, const Bytes&) { return i == 1 ? Bytes{} : Bytes{kACK}; }; },
       XmodemDone, 4, {kEOT}},
      {"a receiver gone silent ends after ten time-outs", 300,
       [](Receiver& r) { r.blockAnswer = [](unsigned, const Bytes&) { return Bytes{}; }; },
       XmodemTooManyErrors, 11, {kCAN, kCAN}},
      {"one CAN is answered with NAK and the transfer goes on", 300,
       [](Receiver& r) {
         r.blockAnswer = [](unsigned i, const Bytes&) { return i == 1 ? Bytes{kCAN} : Bytes{kACK}; };
       },
       XmodemDone, 3, {kEOT}},
      {"two CANs in one read cancel", 300,
       [](Receiver& r) {
         r.blockAnswer = [](unsigned i, const Bytes&) { return i == 1 ? Bytes{kCAN, kCAN} : Bytes{kACK}; };
       },
       XmodemCancelled, 2, {kACK}},
      {"a NAKed EOT is sent again", 100,
       [](Receiver& r) { r.eotAnswer = [](unsigned i) { return i == 0 ? Bytes{kNAK} : Bytes{kACK}; }; },
       XmodemDone, 1, {kEOT}},
      // Each stray byte is one error, each time-out after it another.
      {"stray bytes count as errors", 100,
       [](Receiver& r) {
         r.blockAnswer = [](unsigned, const Bytes&) { return Bytes{'x'}; };
       },
       XmodemTooManyErrors, 6, {kCAN, kCAN}},
  };
  for (const auto& c : cases) {
    ScriptedLine line(clock_);
    Receiver rx;
    c.script(rx);
    rx.attach(line);
    // The single CAN is followed by an ACK once the sender answered it.
    auto base = line.responder;
    line.responder = [&, base](ScriptedLine& l, const Bytes& w) {
      base(l, w);
      if (w == Bytes{kNAK}) l.queue({kACK});
    };
    const uint64_t start = clock_.nowMs();
    EXPECT_EQ(XmodemSendFile(line, file(c.fileSize)), c.result) << c.name;
    EXPECT_EQ(line.blocks().size(), c.blockWrites) << c.name;
    EXPECT_EQ(line.writes.back(), c.lastWrite) << c.name;
    const auto blocks = line.blocks();
    for (size_t i = 1; i < blocks.size(); ++i) {
      if (blocks[i][1] == blocks[i - 1][1]) {
        EXPECT_EQ(blocks[i], blocks[i - 1]) << c.name << ": a resend is the same 133 bytes";
      }
    }
    if (std::string_view(c.name).find("silent") != std::string_view::npos) {
      EXPECT_GE(clock_.nowMs() - start, 10u * kAnswerTimeoutMs) << c.name;
    }
  }
}

TEST_F(VrxserLogic, WaitForTheRequest) {
  {  // No "C": 30 one-second attempts, then CAN CAN.
    ScriptedLine line(clock_);
    const uint64_t start = clock_.nowMs();
    EXPECT_EQ(XmodemSendFile(line, file(10)), XmodemNoRequest);
    EXPECT_EQ(clock_.nowMs() - start, 30000u);
    EXPECT_EQ(line.writes, (std::vector<Bytes>{{kCAN, kCAN}}));
  }
  {  // A stray byte uses up two attempts: 15 of them end the wait.
    ScriptedLine line(clock_);
    for (int i = 0; i < 20; ++i) line.queue({'?'}, 1000u * i);
    const uint64_t start = clock_.nowMs();
    EXPECT_EQ(XmodemSendFile(line, file(10)), XmodemNoRequest);
    EXPECT_EQ(clock_.nowMs() - start, 15000u);
  }
  {  // CAN, then CAN: the second is acknowledged.
    ScriptedLine line(clock_);
    line.queue({kCAN});
    line.queue({kCAN}, 2000);
    EXPECT_EQ(XmodemSendFile(line, file(10)), XmodemCancelled);
    EXPECT_EQ(line.writes, (std::vector<Bytes>{{kNAK}, {kACK}}));
  }
  {  // A file that cannot be opened: CAN CAN after the "C".
    ScriptedLine line(clock_);
    line.queue({'C'});
    EXPECT_EQ(XmodemSendFile(line, (dir_ / "missing").string()), XmodemFileError);
    EXPECT_EQ(line.writes, (std::vector<Bytes>{{kCAN, kCAN}}));
  }
}

namespace {
// The monitor's side of the dialogue: "y" starts the receiver (its "C" comes
// after the sender has dropped its input), EOT brings the menu back.
void monitor(ScriptedLine& line, Receiver& rx, bool menuAfter) {
  rx.attach(line);
  line.DiscardInput();  // the "C" queued by attach comes later
  auto xmodem = line.responder;
  line.responder = [xmodem, menuAfter](ScriptedLine& l, const Bytes& w) {
    if (w == text("y")) l.queue({'C'}, 1500);
    xmodem(l, w);
    if (w == Bytes{kEOT} && menuAfter) l.queue(text("\r\nB - Boot\r\nD - Download new firmware\r\n"), 5);
  };
}
}  // namespace

TEST_F(VrxserLogic, MonitorDialogue) {
  const std::string boot = file(300);
  {  // State 10, menu: "d", "y", the transfer, the menu again: state 30.
    ScriptedLine line(clock_);
    Receiver rx;
    monitor(line, rx, true);
    line.queue(text("D - Download new firmware\r\nSelect: "));
    EXPECT_EQ(BootMonitorMenuStep(line, boot), kStateAfterTransfer);
    ASSERT_GE(line.writes.size(), 2u);
    EXPECT_EQ(line.writes[0], text("d"));
    EXPECT_EQ(line.writes[1], text("y"));
    EXPECT_EQ(line.blocks().size(), 3u);
  }
  for (const char* seen : {"Press ESC to alter startup options", "\\>"}) {  // State 10, start-up text or prompt.
    ScriptedLine line(clock_);
    line.queue(text(seen));
    EXPECT_EQ(BootMonitorMenuStep(line, boot), kStatePrompt) << seen;
    EXPECT_EQ(line.writes, (std::vector<Bytes>{text("\x1b"), text("n"), text("n")})) << seen;
  }
  {  // State 15: the prompt starts "fwdownload".
    ScriptedLine line(clock_);
    Receiver rx;
    monitor(line, rx, true);
    line.queue(text("\r\n\\>"));
    EXPECT_EQ(BootMonitorPromptStep(line, boot), kStateAfterTransfer);
    EXPECT_EQ(line.writes[0], text("fwdownload\r\n"));
    EXPECT_EQ(line.writes[1], text("y"));
  }
  {  // A menu split over two reads is not found; nothing else comes: failure.
    ScriptedLine line(clock_);
    line.queue(text("D - Download "));
    line.queue(text("new firmware"), 300);
    EXPECT_EQ(BootMonitorMenuStep(line, boot), kStepFailed);
    EXPECT_TRUE(line.writes.empty());
  }
  {  // The transfer succeeds but the menu never comes back.
    ScriptedLine line(clock_);
    Receiver rx;
    monitor(line, rx, false);
    line.queue(text("D - Download new firmware"));
    EXPECT_EQ(BootMonitorMenuStep(line, boot), kStepFailed);
  }
  {  // State 15 without a prompt.
    ScriptedLine line(clock_);
    EXPECT_EQ(BootMonitorPromptStep(line, boot), kStepFailed);
    EXPECT_TRUE(line.writes.empty());
  }
}
