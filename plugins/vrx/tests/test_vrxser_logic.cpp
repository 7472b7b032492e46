// The XMODEM-CRC sender and the boot-monitor dialogue against a scripted
// line on a fake clock: block layout, answers, errors and the dialogue bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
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

namespace {

// The boot monitor's XMODEM receiver on the fake clock, as strict as the
// real one: block 0 first, the blocks kept in order by their numbers, a copy
// of the block taken last acknowledged without being taken again, CAN CAN on
// a block out of step, and no patience: after kMonitorPatienceMs without a
// byte from the sender it has left its receiver and answers nothing more. It
// answers its input in order, each answer no earlier than the one before.
constexpr uint64_t kMonitorPatienceMs = 10000;

struct MonitorFaults {
  std::set<unsigned> unheard;      // block writes (0-based, copies counted) it never hears
  std::set<unsigned> lostAnswers;  // its answers to blocks (0-based) lost on the way
  int nakBlock = -1;               // this block (by number) is NAKed nakTimes times first
  unsigned nakTimes = 1;
  int repeatAckBlock = -1;         // this block's ACK comes twice, the copy 3 ms later
  int lateBlock = -1;              // this block's first answer comes lateByMs late
  uint64_t lateByMs = 0;
  uint64_t behindMs = 0;           // an answer held up behind another comes this long after it
  bool nakFirstEot = false;
};

struct ModelMonitor {
  using Faults = MonitorFaults;
  ModelMonitor(zym::FakeClock& clock, const Faults& faults)
      : clock_(clock), f_(faults), free_(clock.nowMs()), last_(clock.nowMs()) {}

  void attach(ScriptedLine& line) {
    line.queue({'C'});
    line.responder = [this](ScriptedLine& l, const Bytes& w) { take(l, w); };
  }

  Bytes image;
  bool ended = false, gaveUp = false, outOfStep = false;
  std::vector<uint64_t> blockWrites;  // when each 133-byte write arrived

 private:
  void answer(ScriptedLine& l, uint8_t b, uint64_t delayMs = 0, bool block = true) {
    const uint64_t now = clock_.nowMs();
    uint64_t at = std::max(now + delayMs, free_ > now ? free_ + f_.behindMs : now);
    free_ = at;
    last_ = std::max(last_, at);
    if (block && f_.lostAnswers.count(answers_++)) return;
    l.queue({b}, at - now);
  }

  void take(ScriptedLine& l, const Bytes& w) {
    const uint64_t now = clock_.nowMs();
    if (ended || gaveUp || outOfStep) return;
    if (now > last_ + kMonitorPatienceMs) {
      gaveUp = true;
      return;
    }
    if (w.size() == kXmodemBlock) {
      const unsigned index = static_cast<unsigned>(blockWrites.size());
      blockWrites.push_back(now);
      if (f_.unheard.count(index)) return;
      last_ = std::max(last_, now + kLineMs);
      const uint8_t n = w[1];
      if (n == static_cast<uint8_t>(expected_)) {
        if (static_cast<int>(expected_) == f_.nakBlock && naks_ < f_.nakTimes) {
          ++naks_;
          answer(l, kNAK);
          return;
        }
        image.insert(image.end(), w.begin() + 3, w.begin() + 131);
        const bool late = static_cast<int>(expected_) == f_.lateBlock;
        const bool repeat = static_cast<int>(expected_) == f_.repeatAckBlock;
        ++expected_;
        answer(l, kACK, late ? f_.lateByMs : 0);
        if (repeat) answer(l, kACK, 3);
      } else if (n == static_cast<uint8_t>(expected_ - 1)) {
        answer(l, kACK);
      } else {
        outOfStep = true;
        answer(l, kCAN, 0, false);
        l.queue({kCAN}, free_ - now);
      }
    } else if (w == Bytes{kEOT}) {
      last_ = std::max(last_, now);
      if (f_.nakFirstEot && !eotNaked_) {
        eotNaked_ = true;
        answer(l, kNAK, 0, false);
        return;
      }
      answer(l, kACK, 0, false);
      ended = true;
    }
  }

  zym::FakeClock& clock_;
  Faults f_;
  unsigned expected_ = 0, naks_ = 0, answers_ = 0;
  bool eotNaked_ = false;
  uint64_t free_;  // when its last answer went out
  uint64_t last_;  // its last byte received or sent
};

}  // namespace

// A lost answer, or a block the monitor did not hear, costs one resend after
// one answer time-out; the next block goes out as soon as the resend is
// answered, well inside the monitor's patience, and the transfer ends done.
TEST_F(VrxserLogic, ALostFrameCostsOneResend) {
  using F = MonitorFaults;
  auto run = [&](const std::function<void(F&)>& setFaults, uint64_t& elapsed) {
    F faults;
    if (setFaults) setFaults(faults);
    ScriptedLine line(clock_);
    auto monitor = std::make_unique<ModelMonitor>(clock_, faults);
    monitor->attach(line);
    const uint64_t start = clock_.nowMs();
    const XmodemResult r = XmodemSendFile(line, file(300));
    elapsed = clock_.nowMs() - start;
    return std::make_pair(r, std::move(monitor));
  };
  uint64_t clean = 0;
  {
    auto [r, monitor] = run(nullptr, clean);
    ASSERT_EQ(r, XmodemDone);
    ASSERT_EQ(monitor->blockWrites.size(), 3u);
  }
  struct Case {
    const char* name;
    std::function<void(F&)> faults;
    unsigned resent;  // the block (0-based) sent twice
  } cases[] = {
      {"the ACK of a middle block lost", [](F& f) { f.lostAnswers = {1}; }, 1},
      {"a middle block not heard", [](F& f) { f.unheard = {1}; }, 1},
      {"the ACK of the last block lost", [](F& f) { f.lostAnswers = {2}; }, 2},
      {"the last block not heard", [](F& f) { f.unheard = {2}; }, 2},
      {"the ACK of block 0 lost", [](F& f) { f.lostAnswers = {0}; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t elapsed = 0;
    auto [r, monitor] = run(c.faults, elapsed);
    EXPECT_EQ(r, XmodemDone);
    EXPECT_FALSE(monitor->gaveUp);
    EXPECT_TRUE(monitor->ended);
    ASSERT_EQ(monitor->image.size(), 384u);
    ASSERT_EQ(monitor->blockWrites.size(), 4u);
    const auto& at = monitor->blockWrites;
    // The copy one answer time-out after the first, the next block (or the
    // EOT) at once behind the copy's answer.
    EXPECT_EQ(at[c.resent + 1] - at[c.resent], kAnswerTimeoutMs);
    if (c.resent + 2 < at.size()) {
      EXPECT_EQ(at[c.resent + 2], at[c.resent + 1]);
    }
    EXPECT_EQ(elapsed, clean + kAnswerTimeoutMs);
  }
}

// Blocks that each lose two answers cost two time-outs each, the twentieth
// no more than the first: what the lost copies' answers teach never lengthens
// the wait for the next.
TEST_F(VrxserLogic, EveryBlockThatLosesTwoCopiesCostsTheSame) {
  constexpr unsigned kBlocks = 22;
  MonitorFaults faults;
  // Blocks 1 to 20 lose the answers to their first two copies.
  for (unsigned b = 1; b <= 20; ++b) {
    const unsigned firstAnswer = 1 + (b - 1) * 3;
    faults.lostAnswers.insert(firstAnswer);
    faults.lostAnswers.insert(firstAnswer + 1);
  }
  ScriptedLine line(clock_);
  ModelMonitor monitor(clock_, faults);
  monitor.attach(line);
  ASSERT_EQ(XmodemSendFile(line, file(kBlocks * kXmodemData)), XmodemDone);
  EXPECT_FALSE(monitor.gaveUp);
  ASSERT_EQ(monitor.image.size(), kBlocks * kXmodemData);
  const auto& at = monitor.blockWrites;
  ASSERT_EQ(at.size(), kBlocks + 40);
  // The first copy of block b is write 1 + 3 (b - 1) for b = 1 to 21.
  auto firstCopy = [](unsigned b) { return 1 + 3 * (b - 1); };
  const uint64_t first = at[firstCopy(2)] - at[firstCopy(1)];
  EXPECT_EQ(first, 2 * kAnswerTimeoutMs);
  for (unsigned b = 2; b <= 20; ++b) EXPECT_EQ(at[firstCopy(b + 1)] - at[firstCopy(b)], first) << "block " << b;
}

// How the transfer ends when an answer is lost, late, repeated or a refusal
// at the end. ACK and NAK do not name their block: a sender that took an
// answer for the wrong block is stopped by the monitor's block numbers in the
// middle and by the EOT's answer judged with what comes right behind it at
// the end. The transfer ends done with the whole file, or fails; it never
// ends done a block short.
TEST_F(VrxserLogic, EveryEndOfTheTransfer) {
  using F = MonitorFaults;
  struct Case {
    const char* name;
    std::function<void(F&)> faults;
    XmodemResult result;
    bool whole;  // the monitor took the whole file
  } cases[] = {
      {"clean", [](F&) {}, XmodemDone, true},
      {"the last block NAKed", [](F& f) { f.nakBlock = 2; }, XmodemDone, true},
      {"the EOT NAKed", [](F& f) { f.nakFirstEot = true; }, XmodemDone, true},
      {"the last block NAKed, then the EOT", [](F& f) { f.nakBlock = 2; f.nakFirstEot = true; }, XmodemDone, true},
      {"the last block's ACK lost", [](F& f) { f.lostAnswers = {2}; }, XmodemDone, true},
      // One ACK too many puts the sender one answer behind; at the end the
      // last block's answer and the EOT's come back to back.
      {"a repeated ACK", [](F& f) { f.repeatAckBlock = 0; }, XmodemDone, true},
      {"a repeated ACK, the last block NAKed, then the EOT",
       [](F& f) { f.nakBlock = 2; f.repeatAckBlock = 0; f.nakFirstEot = true; }, XmodemAmbiguousEnd, false},
      {"a repeated ACK, the last block NAKed", [](F& f) { f.nakBlock = 2; f.repeatAckBlock = 0; }, XmodemAmbiguousEnd, false},
      {"a repeated ACK, the EOT NAKed", [](F& f) { f.repeatAckBlock = 0; f.nakFirstEot = true; }, XmodemAmbiguousEnd, false},
      // Block 0 answered after the copy went out; the copy's ACK comes in
      // the same moment (and is dropped before the next block) or a line
      // time behind (and is taken for the next block's).
      {"a late ACK, the copy's at once; the last block NAKed, then the EOT",
       [](F& f) { f.nakBlock = 2; f.lateBlock = 0; f.lateByMs = 15000; f.nakFirstEot = true; }, XmodemDone, true},
      {"a late ACK, the copy's behind it", [](F& f) { f.lateBlock = 0; f.lateByMs = 15000; f.behindMs = kLineMs; }, XmodemDone,
       true},
      {"a late ACK, the copy's behind it; the last block NAKed, then the EOT",
       [](F& f) { f.nakBlock = 2; f.lateBlock = 0; f.lateByMs = 15000; f.behindMs = kLineMs; f.nakFirstEot = true; },
       XmodemAmbiguousEnd, false},
      // In the middle the monitor's block numbers stop it: the block after
      // the one it NAKed is out of step.
      {"a late ACK, the copy's behind it; the next block NAKed",
       [](F& f) { f.nakBlock = 1; f.lateBlock = 0; f.lateByMs = 15000; f.behindMs = kLineMs; }, XmodemCancelled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLine line(clock_);
    F faults;
    c.faults(faults);
    ModelMonitor monitor(clock_, faults);
    monitor.attach(line);
    EXPECT_EQ(XmodemSendFile(line, file(300)), c.result);
    EXPECT_FALSE(monitor.gaveUp);
    EXPECT_EQ(monitor.ended && monitor.image.size() == 384u, c.whole);
    // Done means the monitor took every block.
    if (c.result == XmodemDone) {
      EXPECT_TRUE(monitor.ended);
      EXPECT_EQ(monitor.image.size(), 384u);
    }
    if (c.result != XmodemDone && c.result != XmodemCancelled) {
      EXPECT_EQ(line.writes.back(), (Bytes{kCAN, kCAN}));
    }
  }
}
