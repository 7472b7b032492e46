// Frames, receivers, the image and the trace, without a port.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config.h"
#include "platform/files.h"
#include "requests.h"
#include "telegram.h"
#include "test_scratch.h"
#include "trace.h"

using namespace zym::vrcwire;

namespace {

// Independent bitwise CRC-16/MODBUS: the standard numeric value.
uint16_t standardCrc(const uint8_t* p, size_t n) {
  uint16_t reg = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int k = 0; k < 8; ++k) reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001) : static_cast<uint16_t>(reg >> 1);
  }
  return reg;
}

TEST(Telegram, FramingGoldens) {
  struct Case {
    const char* name;
    uint8_t command;
    std::vector<uint8_t> data;
    std::vector<uint8_t> frame;
  };
  // Standard CRC of 00 00 is 0xB001, of 20 01 03 is 0x9B31: low byte first.
  const Case cases[] = {
      {"no data: five bytes", 0x00, {}, {0x02, 0x00, 0x00, 0x01, 0xB0}},
      {"one data byte", 0x20, {0x03}, {0x02, 0x20, 0x01, 0x03, 0x31, 0x9B}},
  };
  for (const auto& c : cases) EXPECT_EQ(buildTelegram(c.command, c.data), c.frame) << c.name;
  // 255 data bytes at most: 260 bytes.
  EXPECT_EQ(buildTelegram(0x34, std::vector<uint8_t>(300, 1)).size(), 260u);
}

TEST(Telegram, CrcOrderOfBothFormats) {
  // The nine ASCII digits have the standard CRC 0x4B37.
  EXPECT_EQ(standardCrc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x4B37);
  // A telegram carries its CRC low byte first (37 4B for the digits)...
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const auto t = buildTelegram(0x55, data);
  const uint16_t tc = standardCrc(t.data() + 1, t.size() - 3);
  EXPECT_EQ(t[t.size() - 2], tc & 0xFF);
  EXPECT_EQ(t[t.size() - 1], tc >> 8);
  // ...a mail telegram high byte first (4B 37 for the digits). A zero mail:
  // standard CRC 0xD015.
  Mail m{};
  const auto mt = buildMailTelegram(m);
  ASSERT_EQ(mt.size(), 290u);
  EXPECT_EQ(mt[288], 0xD0);
  EXPECT_EQ(mt[289], 0x15);
  m.Header.MsgId = 7;
  m.Data[255] = 0x42;
  const auto mt2 = buildMailTelegram(m);
  const uint16_t mc = standardCrc(mt2.data(), 288);
  EXPECT_EQ(mt2[288], mc >> 8);
  EXPECT_EQ(mt2[289], mc & 0xFF);
  EXPECT_EQ(mt2[1], 7) << "header words big-endian";
}

TEST(ReplyAssembler, Cases) {
  using Step = ReplyAssembler::Step;
  const auto good = buildTelegram(0x30, std::vector<uint8_t>{1, 2, 3});
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    Step last;
    size_t stepsFed;  // bytes fed when the last step came
  };
  auto badCrc = good;
  badCrc.back() ^= 1;
  auto overrun = badCrc;
  overrun.push_back(0x00);
  const Case cases[] = {
      {"whole reply", good, Step::Complete, good.size()},
      {"first byte not STX", {0x03, 0x30}, Step::NotStx, 1},
      {"bad CRC waits", badCrc, Step::CrcMismatch, badCrc.size()},
      {"byte after bad CRC overruns", overrun, Step::Overrun, overrun.size()},
  };
  for (const auto& c : cases) {
    ReplyRecord r{};
    ReplyAssembler a(r);
    Step step = Step::More;
    size_t fed = 0;
    for (uint8_t b : c.input) {
      step = a.feed(b);
      ++fed;
      if (step == Step::Complete || step == Step::NotStx || step == Step::Overrun) break;
    }
    EXPECT_EQ(step, c.last) << c.name;
    EXPECT_EQ(fed, c.stepsFed) << c.name;
  }
  ReplyRecord r{};
  ReplyAssembler a(r);
  for (uint8_t b : good) a.feed(b);
  EXPECT_EQ(r.command, 0x30);
  EXPECT_EQ(r.length, 3);
  EXPECT_EQ(r.data[2], 3);
}

TEST(MailFrameReceiver, FramesByPositionAlone) {
  Mail m{};
  m.Header.MsgId = 0x1234;
  m.Header.MsgInfo = 0x4004;
  m.Header.Command = 2;
  m.Data[0] = 0xAB;
  const auto frame = buildMailTelegram(m);
  auto enc = encodeMail(m);
  EXPECT_EQ(enc[0], 0x12);
  EXPECT_EQ(enc[1], 0x34);
  EXPECT_EQ(enc[2], 0x40);
  Mail back = decodeMail(std::span<const uint8_t, kMailSize>(enc.data(), kMailSize));
  EXPECT_EQ(back.Header.MsgInfo, 0x4004);
  EXPECT_EQ(back.Data[0], 0xAB);

  MailFrameReceiver rx;
  // Split over three polls.
  EXPECT_FALSE(rx.poll(std::span(frame).first(100)));
  EXPECT_FALSE(rx.poll(std::span(frame).subspan(100, 100)));
  auto f = rx.poll(std::span(frame).subspan(200));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->crcMatches);
  EXPECT_EQ(rx.position(), 0);

  // Two frames in one read: the second comes with the next poll, even one
  // without new bytes; a reset drops it.
  std::vector<uint8_t> two(frame.begin(), frame.end());
  two.insert(two.end(), frame.begin(), frame.end());
  f = rx.poll(two);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->crcMatches);
  EXPECT_TRUE(rx.hasRest());
  f = rx.poll({});
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->crcMatches);
  EXPECT_FALSE(rx.poll({}));
  EXPECT_EQ(rx.position(), 0);
  f = rx.poll(two);
  rx.reset();
  EXPECT_FALSE(rx.hasRest());
  EXPECT_FALSE(rx.poll({}));

  // A damaged frame is reported, and the next starts at position 0.
  auto bad = frame;
  bad[5] ^= 0xFF;
  f = rx.poll(bad);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->crcMatches);
  EXPECT_NE(f->computed, f->received);
  f = rx.poll(frame);
  ASSERT_TRUE(f && f->crcMatches);
}

// Answers come in order: when a read brings two stale answers and then the
// answer to the mail just sent, the last is the one to keep, also with a
// frame still arriving behind it.
TEST(MailFrameReceiver, TheNewestOfSeveralWaitingFramesIsKept) {
  auto frameOf = [](uint16_t msgId) {
    Mail m{};
    m.Header.MsgId = msgId;
    m.Header.MsgInfo = 0x4004;
    m.Header.Command = 2;
    const auto t = buildMailTelegram(m);
    return std::vector<uint8_t>(t.begin(), t.end());
  };
  auto msgIdIn = [](MailFrameReceiver& rx) {
    const Mail m = decodeMail(std::span<const uint8_t, kMailSize>(rx.buffer().data(), kMailSize));
    return m.Header.MsgId;
  };
  struct Case {
    const char* name;
    std::vector<uint16_t> frames;  // whole frames in one read
    size_t partial;                // bytes of one more frame (MsgId 99) behind them
    std::vector<uint16_t> seen;    // MsgIds the polls hand out, in order
  };
  const Case cases[] = {
      {"one behind the first", {1, 2}, 0, {1, 2}},
      {"two stale frames, then the answer", {1, 2, 3}, 0, {1, 3}},
      {"four frames", {1, 2, 3, 4}, 0, {1, 4}},
      {"two stale frames, the answer and part of another", {1, 2, 3}, 100, {1, 3, 99}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> read;
    for (uint16_t id : c.frames) {
      const auto f = frameOf(id);
      read.insert(read.end(), f.begin(), f.end());
    }
    const auto tail = frameOf(99);
    read.insert(read.end(), tail.begin(), tail.begin() + static_cast<long>(c.partial));
    MailFrameReceiver rx;
    std::vector<uint16_t> seen;
    auto f = rx.poll(read);
    for (int polls = 0; f && polls < 10; ++polls) {
      EXPECT_TRUE(f->crcMatches);
      seen.push_back(msgIdIn(rx));
      f = rx.poll({});
    }
    if (c.partial > 0) {
      f = rx.poll(std::span(tail).subspan(c.partial));
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->crcMatches);
      seen.push_back(msgIdIn(rx));
    }
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(Checksum, Table) {
  const uint8_t three[] = {0x10, 0x20, 0x31};
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  struct Case {
    const char* name;
    const uint8_t* data;
    const uint8_t* end;
    uint8_t type;
    bool hasCrc;
    int result;
    uint8_t width;
  };
  const Case cases[] = {
      {"CRC, end included", digits, digits + 8, 1, true, 0x374B, 2},
      {"CRC without the CRC object", digits, digits + 8, 1, false, 0, 0},
      {"two's complement nibbles", three, three + 3, 2, true, 0x090F, 2},
      {"XOR", three, three + 3, 3, true, 0x01, 1},
      {"XOR counts the first byte even for an empty range", three, three, 3, true, 0x10, 1},
      {"unknown type", three, three + 3, 9, true, 0, 0},
      {"null data", nullptr, three, 2, true, 0, 0},
      {"null end", three, nullptr, 3, true, 0, 0},
  };
  for (const auto& c : cases) {
    uint8_t width = 0xEE;
    EXPECT_EQ(calculateChecksum(c.data, c.end, c.type, &width, c.hasCrc), c.result) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
  }
  EXPECT_EQ(calculateChecksum(three, three + 3, 3, nullptr, true), 0) << "null width";
}

TEST(Config, ValuesAndOffsets) {
  CONFIG c;
  c.image()[0] = 0x12;
  c.image()[1] = 0x34;
  EXPECT_EQ(c.value(0), 0x1234);
  c.image()[0] = 0xFF;
  c.image()[1] = 0xFE;
  EXPECT_EQ(c.value(0), -2);
  c.setValue(100, 0x12345);
  EXPECT_EQ(c.image()[100], 0x23);
  EXPECT_EQ(c.image()[101], 0x45);
  c.setValue(16366, 0xABCD);
  EXPECT_EQ(c.value(16366), static_cast<int16_t>(0xABCD));
  // Outside 0..16366 nothing is stored and 0 is read.
  const auto before = c.image();
  for (int offset : {-1, 16367, 16368, 1 << 30}) {
    c.setValue(offset, 0x7777);
    EXPECT_EQ(c.value(offset), 0) << offset;
  }
  EXPECT_EQ(c.image(), before);
}

TEST(Config, FileLengths) {
  const zym::testing::ScratchFolder scratch("vrcwire_cfg");
  const auto dir = scratch.path();
  struct Case {
    size_t length;
    bool ok;
  };
  for (Case c : {Case{16367, false}, Case{16368, true}, Case{16369, false}, Case{0, false}}) {
    const auto path = (dir / "x.cfg").string();
    std::ofstream(path, std::ios::binary) << std::string(c.length, 'a');
    CONFIG cfg;
    long long length = -2;
    EXPECT_EQ(cfg.load(path, &length), c.ok) << c.length;
    EXPECT_EQ(length, static_cast<long long>(c.length));
  }
  CONFIG cfg;
  long long length = 0;
  EXPECT_FALSE(cfg.load((dir / "missing.cfg").string(), &length));
  EXPECT_EQ(length, -1);
  // Saving over a longer file leaves exactly the image.
  const auto path = (dir / "long.cfg").string();
  std::ofstream(path, std::ios::binary) << std::string(20000, 'b');
  cfg.image()[5] = 7;
  ASSERT_TRUE(cfg.save(path));
  EXPECT_EQ(std::filesystem::file_size(path), CONFIG::kImageSize);
  CONFIG again;
  ASSERT_TRUE(again.load(path, &length));
  EXPECT_EQ(again.image()[5], 7);
  EXPECT_FALSE(cfg.save((dir / "no" / "such" / "folder.cfg").string()));
}

TEST(Bcd, InformationBytes) {
  ReplyRecord r{};
  r.length = 26;
  const uint8_t in[6] = {0x09, 0x10, 0x25, 0x99, 0x1A, 0x00};
  std::memcpy(r.data + 18, in, 6);
  r.data[17] = 0x25;
  r.data[24] = 0x25;
  convertInformationBcd(r);
  const uint8_t want[6] = {9, 10, 25, 99, 0x1A, 0};
  EXPECT_EQ(std::memcmp(r.data + 18, want, 6), 0);
  EXPECT_EQ(r.data[17], 0x25) << "only bytes 18..23 are converted";
  EXPECT_EQ(r.data[24], 0x25);
}

TEST(Trace, TrimmingAndDisabledTrace) {
  TDebugForm off(false);
  off.AddLine("never");
  EXPECT_EQ(off.text(), "");

  TDebugForm form(true);
  // Lines of 99 characters plus the line break: 100 each.
  const std::string line(99, 'x');
  for (int i = 0; i < 317; ++i) form.AddLine(line);
  form.AddLine(std::string(43, 'y'));  // 31744 characters exactly
  ASSERT_EQ(form.text().size(), TDebugForm::kTrimAbove);
  form.AddLine("a");
  EXPECT_EQ(form.text().size(), TDebugForm::kTrimAbove + 2) << "exactly 31744 does not trim";
  form.AddLine("b");
  EXPECT_EQ(form.text().size(), TDebugForm::kTrimAbove + 2 - TDebugForm::kTrimCut + 2);
  EXPECT_EQ(form.text().substr(form.text().size() - 4), "a\nb\n");

  // The close button stops the trace for good.
  form.FormClose();
  const auto before = form.text();
  form.AddLine("after close");
  EXPECT_EQ(form.text(), before);
}

TEST(Trace, ProgressWindowLogic) {
  ProgressWindow p;
  p.open("Upload", 3);
  p.open("Other", 9);  // opening while open changes nothing
  EXPECT_EQ(p.title(), "Upload");
  EXPECT_EQ(p.maximum(), 3);
  p.step();
  p.step();
  EXPECT_EQ(p.position(), 2);
  p.close();
  EXPECT_FALSE(p.isOpen());
}

}  // namespace
