// The simulated boot code as a byte stream: sync, answers, faults, the switch
// to the RAM loader, framing across partial writes, and its option keys.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/bootcode.h"
#include "sim/peers.h"

namespace {

using zym::sim::BootCode;
using zym::sim::BootCodeOptions;
using zym::sim::BootStage;
using Bytes = std::vector<uint8_t>;

// Appends the check byte that brings the sum of all bytes to 0 modulo 256. For GO 1 the bytes 05
// 00 01 add up to 6, so the check byte is 0xFA, the value written out by hand in
// KeepsAcceptedBytesAndChecksFrames.
Bytes closed(Bytes b) {
  uint8_t sum = 0;
  for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
  b.push_back(static_cast<uint8_t>(-sum));
  return b;
}
// The length byte counts the payload alone, without address or check byte, and is cut to 8 bits,
// so a payload must stay within 255 bytes. The address goes high byte first: 0x12345 becomes 00 01
// 23 45.
Bytes data(uint32_t address, Bytes payload) {
  Bytes b{0x02, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(address >> 24),
          static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  b.insert(b.end(), payload.begin(), payload.end());
  return closed(b);
}
Bytes go(uint16_t n) { return closed({0x05, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}); }
// Same layout as GO, count high byte first; only the leading type byte differs.
Bytes end(uint16_t n) { return closed({0x01, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}); }

// The sink keeps a pointer to this object, so a Wire has to stay where it was built for as long as
// the code may send. A copy would have its own empty buffer while the bytes still went to the
// first one.
struct Wire {
  explicit Wire(BootCode& code) {
    code.setSink([this](std::span<const uint8_t> b) { heard.insert(heard.end(), b.begin(), b.end()); });
  }
  // Empties the buffer as it reads it, so each expectation sees only the bytes sent since the
  // previous take().
  Bytes take() { return std::exchange(heard, {}); }
  Bytes heard;
};

BootCodeOptions keys(const char* text) {
  BootCodeOptions o;
  std::string error;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(zym::sim::parseBootCodeOptions(text, o, &error)) << error;
  return o;
}

TEST(BootCode, AnswersPerPacketAndFault) {
  struct Case {
    const char* keys;
    Bytes sync;
    std::vector<Bytes> answers;  // to three data packets, then GO 3 (or GO of the accepted count)
    BootStage after;
  };
  // With silent-at=3 the third packet gets no answer and GO 3 is then refused, so an unanswered
  // packet is not counted as taken. A doubled answer does not count twice: with dup-at=2, GO 3
  // still fits. The byte set by nak-byte also answers the refused GO, and the stray-go byte
  // follows only a GO that was accepted.
  const Case cases[] = {
      {"", {0xAA}, {{0x00}, {0x00}, {0x00}, {0x00}}, BootStage::RamLoader},
      {"no-sync", {}, {{0x00}, {0x00}, {0x00}, {0x00}}, BootStage::RamLoader},
      {"sync=0x55", {0x55}, {{0x00}, {0x00}, {0x00}, {0x00}}, BootStage::RamLoader},
      {"nak-at=2", {0xAA}, {{0x00}, {0x15}, {0x00}, {0x15}}, BootStage::BootLoader},  // GO 3 but 2 taken
      {"nak-at=1,nak-byte=0x42", {0xAA}, {{0x42}, {0x00}, {0x00}, {0x42}}, BootStage::BootLoader},
      {"silent-at=3", {0xAA}, {{0x00}, {0x00}, {}, {0x15}}, BootStage::BootLoader},
      {"more-time-at=2,more-time=3", {0xAA}, {{0x00}, {0xFE, 0xFE, 0xFE, 0x00}, {0x00}, {0x00}}, BootStage::RamLoader},
      {"go-more-time=2", {0xAA}, {{0x00}, {0x00}, {0x00}, {0xFE, 0xFE, 0x00}}, BootStage::RamLoader},
      {"nak-go", {0xAA}, {{0x00}, {0x00}, {0x00}, {0x15}}, BootStage::BootLoader},
      {"silent-go", {0xAA}, {{0x00}, {0x00}, {0x00}, {}}, BootStage::BootLoader},
      // Line faults.
      {"stray=0x00", {0xAA, 0x00}, {{0x00}, {0x00}, {0x00}, {0x00}}, BootStage::RamLoader},
      {"stray-go=0x00", {0xAA}, {{0x00}, {0x00}, {0x00}, {0x00, 0x00}}, BootStage::RamLoader},
      {"stray-go=0x00,nak-go", {0xAA}, {{0x00}, {0x00}, {0x00}, {0x15}}, BootStage::BootLoader},
      {"dup-at=2", {0xAA}, {{0x00}, {0x00, 0x00}, {0x00}, {0x00}}, BootStage::RamLoader},
      // Sent by poll() later, and every later answer waits behind it.
      {"late-at=2", {0xAA}, {{0x00}, {}, {}, {}}, BootStage::RamLoader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keys: ") + c.keys);
    // New code for each row, so that packet numbers such as the 2 in nak-at=2 count from this
    // row's first packet.
    BootCode code(keys(c.keys));
    Wire wire(code);
    code.lineOpened();
    EXPECT_EQ(wire.take(), c.sync);
    for (int i = 0; i < 3; ++i) {
      code.feed(data(static_cast<uint32_t>(0x100 * i), {1, 2, 3}));
      EXPECT_EQ(wire.take(), c.answers[static_cast<size_t>(i)]) << "packet " << i + 1;
    }
    code.feed(go(3));
    EXPECT_EQ(wire.take(), c.answers[3]);
    // The stage follows the GO itself and not its answer: in the late-at=2 row the answer is still
    // waiting, yet the RAM loader is already in charge.
    EXPECT_EQ(code.stage(), c.after);
    // Holds the count the GO announced, even where the GO was refused or left unanswered; it does
    // not tell how many packets were taken.
    EXPECT_EQ(code.goCount(), std::optional<uint16_t>(3));
  }
}

// Bytes that follow an answer later (a late answer, a copy, a stray byte)
// keep every later answer behind them: the loader answers in order.
TEST(BootCode, LaterAnswersWaitBehindWhatIsStillToGo) {
  struct Case {
    const char* keys;
    std::vector<Bytes> now;  // at once, to three data packets and GO 3
    Bytes later;             // all that poll() lets out afterwards, in order
  };
  // In the second row packet 3 is answered at once, its copy is held for 20 ms, and the GO's 0x15
  // has to queue behind that copy, which gives 00 15. The last row holds back everything: four
  // answers and one copy make five bytes. Without after-ms, as in the fourth row, the extra byte
  // leaves together with the answer.
  const Case cases[] = {
      {"late-at=2,late-ms=20", {{0x00}, {}, {}, {}}, {0x00, 0x00, 0x00}},
      {"dup-at=3,after-ms=20,nak-go", {{0x00}, {0x00}, {0x00}, {}}, {0x00, 0x15}},
      {"stray-after=3,after-ms=20,nak-go", {{0x00}, {0x00}, {0x00}, {}}, {0x00, 0x15}},
      {"stray-after=2,nak-go", {{0x00}, {0x00, 0x00}, {0x00}, {0x15}}, {}},
      {"stray-go=0x00,after-ms=20", {{0x00}, {0x00}, {0x00}, {0x00}}, {0x00}},
      {"dup-at=1,late-at=1,late-ms=20,after-ms=5", {{}, {}, {}, {}}, {0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keys: ") + c.keys);
    BootCode code(keys(c.keys));
    Wire wire(code);
    code.lineOpened();
    // Throws the sync byte away, or it would show up in the answer to packet 1.
    wire.take();
    for (int i = 0; i < 3; ++i) {
      code.feed(data(static_cast<uint32_t>(0x100 * i), {1, 2, 3}));
      EXPECT_EQ(wire.take(), c.now[static_cast<size_t>(i)]) << "packet " << i + 1;
    }
    code.feed(go(3));
    EXPECT_EQ(wire.take(), c.now[3]);
    // Whatever the scheduler does, the bytes come out whole and in order.
    Bytes later;
    // An upper limit for a slow machine, not a fixed wait: the loop ends as soon as the expected
    // number of bytes is in, and does not run at all for the row that expects none.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (later.size() < c.later.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      code.poll();
      const Bytes got = wire.take();
      later.insert(later.end(), got.begin(), got.end());
    }
    // The loop stops at the expected count, so it would miss a surplus byte. Waiting 30 ms, longer
    // than the longest delay of 20 ms in the table, and polling once more lets such a byte come
    // out and fail the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    code.poll();
    const Bytes rest = wire.take();
    later.insert(later.end(), rest.begin(), rest.end());
    EXPECT_EQ(later, c.later);
  }
}

TEST(BootCode, KeepsAcceptedBytesAndChecksFrames) {
  BootCode code;
  Wire wire(code);
  code.lineOpened();
  wire.take();
  // One byte at a time: frames are put together across writes.
  Bytes stream = data(0x12345, {0x11, 0x22, 0x33});
  Bytes damaged = data(0x20, {9, 9});
  // Flipping one bit of the check byte spoils the sum but leaves the length byte intact, so the
  // end of the packet is still found and the whole packet is refused with one 0x15.
  damaged.back() ^= 1;
  stream.push_back(0x77);  // a stray byte between frames
  stream.insert(stream.end(), damaged.begin(), damaged.end());
  // Only the first byte of a GO. It has to be kept until the other three arrive, which is why the
  // next take() shows two answers and not three.
  stream.insert(stream.end(), {0x05});
  for (uint8_t b : stream) code.feed(Bytes{b});
  EXPECT_EQ(wire.take(), (Bytes{0x00, 0x15}));  // the damaged packet is refused
  // The GO announces 1 although two data packets were sent, since the damaged one does not count.
  code.feed(Bytes{0x00, 0x01, 0xFA});            // the rest of GO 1
  EXPECT_EQ(wire.take(), Bytes{0x00});
  // Only bytes from accepted packets are stored: nothing appears at 0x20, where the damaged packet
  // was aimed.
  EXPECT_EQ(code.memory(BootStage::BootLoader),
            (std::map<uint32_t, uint8_t>{{0x12345, 0x11}, {0x12346, 0x22}, {0x12347, 0x33}}));
  EXPECT_EQ(code.strayBytes(), 1u);
  EXPECT_EQ(code.badFrames(), 1u);

  // The RAM loader answers nothing and checks the end packet's count.
  code.feed(data(0x8000, {5, 6}));
  code.feed(end(2));
  EXPECT_TRUE(wire.take().empty());
  EXPECT_EQ(code.memory(BootStage::RamLoader), (std::map<uint32_t, uint8_t>{{0x8000, 5}, {0x8001, 6}}));
  EXPECT_EQ(code.endCount(), std::optional<uint16_t>(2));
  EXPECT_EQ(code.badFrames(), 2u);  // one packet sent, two announced
  EXPECT_TRUE(code.waitEndPacket(std::chrono::milliseconds(0)));
  // Both data packets sent to the boot loader, the GO, the RAM loader's packet and the end packet.
  // A damaged frame is listed too, while the stray 0x77 is only counted.
  EXPECT_EQ(code.frames().size(), 5u);
}

TEST(BootCode, FurtherCommandsJoinTheDispatch) {
  BootCode code;
  Wire wire(code);
  // The first function gives the frame length; with 1, the command byte alone is a whole frame and
  // is answered within the same feed(). The reply goes out exactly as filled in, with no check
  // byte added. A plain BootCode already answers 0x04 with its module ids, so this also shows that
  // a new handler replaces the one in place.
  code.setCommand(BootStage::BootLoader, 0x04,
                  {[](std::span<const uint8_t>) -> size_t { return 1; },
                   [](const BootCode::Frame&, std::vector<uint8_t>& reply) { reply = {0x01, 0x02}; }});
  code.feed(Bytes{0x04});
  EXPECT_EQ(wire.take(), (Bytes{0x01, 0x02}));
  EXPECT_EQ(code.strayBytes(), 0u);
}

TEST(BootCode, OptionKeys) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A switch such as ram takes no value, a key such as nak-at needs one, and a byte value must fit
  // 8 bits, so 0x1FF fails. A trailing comma is harmless.
  for (const Case& c : {Case{"", true}, Case{"ram", true}, Case{"nak-at=3,nak-byte=0x15", true},
                        Case{"more-time-at=2,more-time=4,go-more-time=1,nak-go,silent-go,silent-at=9", true},
                        Case{"sync=0x1FF", false}, Case{"nak-at", false}, Case{"ram=1", false},
                        Case{"nak-at=x", false}, Case{"loud", false}, Case{"no-sync,", true}}) {
    BootCodeOptions o;
    EXPECT_EQ(zym::sim::parseBootCodeOptions(c.text, o), c.ok) << c.text;
  }
  for (const char* bad : {"stray", "stray=0x100", "dup-at", "late-ms=x", "stray-end", "stray-after", "after-ms",
                          "after-ms=x"}) {
    BootCodeOptions o;
    EXPECT_FALSE(zym::sim::parseBootCodeOptions(bad, o)) << bad;
  }
  {
    BootCodeOptions o = keys("stray=0x01,stray-go=0x02,stray-end=0x03,dup-at=4,late-at=5,late-ms=1500");
    EXPECT_EQ(o.strayAfterSync, std::optional<uint8_t>(1));
    EXPECT_EQ(o.strayAfterGo, std::optional<uint8_t>(2));
    EXPECT_EQ(o.strayAfterEnd, std::optional<uint8_t>(3));
    EXPECT_EQ(o.duplicateAt, 4u);
    EXPECT_EQ(o.lateAt, 5u);
    EXPECT_EQ(o.lateMs, std::chrono::milliseconds(1500));
  }
  {
    BootCodeOptions o = keys("stray-after=3,after-ms=12");
    EXPECT_EQ(o.strayAfter, 3u);
    EXPECT_EQ(o.afterMs, std::chrono::milliseconds(12));
  }
  // no-sync does not clear the sync byte: sending is off, yet 0x55 is stored, so the two keys can
  // stand together.
  BootCodeOptions o = keys("ram,no-sync,sync=0x55,nak-at=3,silent-at=4,more-time-at=5,more-time=6");
  EXPECT_EQ(o.startIn, BootStage::RamLoader);
  EXPECT_FALSE(o.sendSync);
  EXPECT_EQ(o.syncByte, 0x55);
  EXPECT_EQ(o.nakAt, 3u);
  EXPECT_EQ(o.silentAt, 4u);
  EXPECT_EQ(o.moreTimeAt, 5u);
  EXPECT_EQ(o.moreTimeCount, 6u);

  const auto* peer = zym::sim::findPeer("boot-code");
  ASSERT_NE(peer, nullptr);
  // Exit status 2 stands for refused arguments: none at all, a port name that is not accepted, and
  // the option key loud, which the parser turned down above.
  EXPECT_EQ(peer->run({}), 2);
  EXPECT_EQ(peer->run({"ttyS0"}), 2);
  EXPECT_EQ(peer->run({"COM3", "loud"}), 2);
}

}  // namespace
