// The direct route's pieces on their own: frames, the image window, the mail
// builder, the serial channel over a scripted router, and the file load.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "direct_frame.h"
#include "direct_route.h"
#include "image_window.h"
#include "mail_builder.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "router_table.h"
#include "serial_channel.h"
#include "srec_text.h"
#include "support/crc.h"

using namespace trelvo;
using zym::ui::Answer;

namespace {

using e2e::srec;

std::string records(uint32_t address, const std::vector<uint8_t>& bytes) { return e2e::dataRecords(address, bytes); }

// The S020 header with only the family tag, the module id and the window set.
std::string header(const char* tag, uint16_t moduleId, uint32_t start, uint32_t end) {
  // The zeroed block covers offsets 0 to 28. A three-letter tag fills 25 to 27, so the byte after
  // it stays zero.
  std::vector<uint8_t> h(29, 0);
  h[5] = static_cast<uint8_t>(moduleId >> 8), h[6] = static_cast<uint8_t>(moduleId);
  for (int i = 0; i < 4; ++i) {
    // The shifts run 24, 16, 8, 0, highest byte first: start 0x8400 becomes 00 00 84 00 at offsets
    // 17 to 20, and end follows at 21 to 24.
    h[17 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
    h[21 + i] = static_cast<uint8_t>(end >> (24 - 8 * i));
  }
  for (int i = 0; i < 3 && tag[i]; ++i) h[25 + static_cast<size_t>(i)] = static_cast<uint8_t>(tag[i]);
  return srec(0, 0, h);
}

std::string writeFile(const std::string& name, const std::string& text) {
  // The test's own folder (beside its registry hives), not the shared temp folder.
  const auto dir = std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::CurrentUser)).parent_path() / "files";
  std::filesystem::create_directories(dir);
  const std::string p = (dir / name).string();
  // Opening truncates an older file, so a loop can reuse one name, and the temporary closes here,
  // before the path is handed on.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

TEST(DirectFrame, CrcOfNineDigitsIsStored4B37) {
  Mail m{};
  const Frame f = MakeFrame(m);
  // The CRC class value of "123456789", as the frame stores it.
  std::array<uint8_t, kFrameBytes> probe{};
  std::memcpy(probe.data(), "123456789", 9);
  const uint16_t crc = zym::CRC().Calculate(probe.data(), 9);
  // The value 0x374B stored low byte first gives the 4B 37 of the test's name. The digits go
  // straight to the CRC class; the frame itself is checked as a whole by FrameCrcGood.
  EXPECT_EQ(crc, 0x374B);
  EXPECT_EQ(static_cast<uint8_t>(crc), 0x4B);  // written first
  EXPECT_TRUE(FrameCrcGood(f));
}

TEST(DirectFrame, HeaderWordsBigEndianAndBackToHostOrder) {
  Mail m{};
  // The eight named words fill bytes 0 to 15, two bytes each: MsgId 0x0102 gives 01 02 at the
  // front, and the last word, 0x0600, ends in the 00 at byte 15. The nines in Extended must not
  // reach the frame.
  m.Header = MailHeader{0x0102, 0x4004, 0x0002, 0x0100, 0x0006, 0x0003, 0x0001, 0x0600, {9, 9, 9, 9, 9, 9, 9, 9}};
  for (int i = 0; i < 256; ++i) m.Data[i] = static_cast<uint8_t>(i);
  const Frame f = MakeFrame(m);
  EXPECT_EQ(f[0], 0x01);
  EXPECT_EQ(f[1], 0x02);
  EXPECT_EQ(f[2], 0x40);
  EXPECT_EQ(f[15], 0x00);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(f[static_cast<size_t>(i)], 0) << "words 8-15 travel as zero";
  // Data starts at byte 32, after sixteen header words, so this is its last byte.
  EXPECT_EQ(f[32 + 255], 255);
  const MailHeader back = FrameHeader(f);
  EXPECT_EQ(back.MsgId, 0x0102);
  EXPECT_EQ(back.OffsetLow, 0x0600);
  EXPECT_EQ(back.Extended[0], 0);
}

TEST(DirectFrame, AssemblerTakesOneFrameAndDropsTheRestOfThatRead) {
  Mail m{};
  m.Header.MsgId = 7;
  const Frame good = MakeFrame(m);
  Frame bad = good;
  // Byte 100 lies in the data, which runs from 32 to 287; one flipped bit there must spoil the
  // CRC.
  bad[100] ^= 1;
  FrameAssembler a;
  std::vector<uint8_t> stream(bad.begin(), bad.end());
  // The pieces of 200 and 90 bytes make one whole frame of 290: 32 of header, 256 of data, 2 of
  // CRC. The first call is false because the frame is incomplete, the second because its CRC is
  // wrong, so one error is counted.
  EXPECT_FALSE(a.Append(std::span<const uint8_t>(stream.data(), 200)));
  EXPECT_FALSE(a.Append(std::span<const uint8_t>(stream.data() + 200, 90)));
  EXPECT_EQ(a.crcErrors(), 1);
  std::vector<uint8_t> twice(good.begin(), good.end());
  twice.insert(twice.end(), good.begin(), good.begin() + 20);
  // One read of 310 bytes, a good frame and 20 bytes of another. Accepting it at once shows that
  // the bad frame left nothing behind, and a count of 0 shows that the 20 extra bytes were
  // dropped.
  EXPECT_TRUE(a.Append(twice));
  EXPECT_EQ(a.count(), 0u);
  EXPECT_EQ(FrameHeader(a.frame()).MsgId, 7);
}

TEST(RouterErrors, Texts) {
  EXPECT_STREQ(RouterErrorText(0), "No Error");
  EXPECT_STREQ(RouterErrorText(11), "Invalid transport path id");
  EXPECT_STREQ(RouterErrorText(12), "Attempt to call null-function");
  EXPECT_STREQ(RouterErrorText(42), "Unspecified error condition");
  EXPECT_STREQ(RouterErrorText(-3), "Unspecified error condition");
}

// ---------------------------------------------------------------- windows

struct WindowCase {
  const char* name;
  std::string text;
  bool ok;
  const char* refusal;
  ImageWindow window;
};

TEST(ImageWindowChoice, Cases) {
  std::vector<uint8_t> kb(0x400, 0x11);
  // In accepted rows the last value is the address just past the data: 0x8000 + 0x400 = 0x8400 in
  // the first, 0x6000 + 0x15C00 = 0x1BC00 in the second. The edges are refused too: data from
  // 0x4000 that stops at 0x4400, where the first block would begin, 0x1FF00 + 0x200 = 0x20100 past
  // the limit 0x1FFFF, and a header window whose end equals its start.
  const std::vector<WindowCase> cases = {
      {"header window", header("VRS", 0x0101, 0x8400, 0x9FFF) + records(0x8000, kb) + srec(7, 0x8000, {}), true,
       nullptr, {0x8400, 0x8000, 0, 0x9FFF, 0x8400}},
      {"exec 0x9000: 0x8400 / 0x6000", records(0x6000, std::vector<uint8_t>(0x15C00, 0x22)) + srec(7, 0x9000, {}),
       true, nullptr, {0x8400, 0x6000, 0x9FFFF, 0x1BC00, 0x1BC00}},
      {"exec 0x10000", records(0x10400, kb) + srec(7, 0x10000, {}), true, nullptr,
       {0x10400, 0x10400, 0x7FFFF, 0x10800, 0x10800}},
      {"exec 0x4000", records(0x4400, kb) + srec(7, 0x4000, {}), true, nullptr, {0x4400, 0x4400, 0x1FFFF, 0x4800, 0x4800}},
      {"exec 0x40000", records(0x10400, kb) + srec(7, 0x40000, {}), false, kNotSupported, {}},
      {"no termination record", records(0x10400, kb), false, kNotSupported, {}},
      {"exec 0x80000000 is no small address", records(0x10400, kb) + srec(7, 0x80000000u, {}), false, kNotSupported, {}},
      {"ends before its first block", records(0x4000, std::vector<uint8_t>(0x200, 1)) + srec(7, 0x4000, {}), false,
       kNotZymFirmware, {}},
      {"ends at its first block", records(0x4000, kb) + srec(7, 0x4000, {}), false, kNotZymFirmware, {}},
      {"beyond the limit", records(0x1FF00, std::vector<uint8_t>(0x200, 1)) + srec(7, 0x4000, {}), false,
       kNotSupported, {}},
      {"header window ending below its start", header("VRS", 0x0101, 0x8400, 0x8400) + records(0x8000, kb) +
       srec(7, 0x8000, {}), false, kNotSupported, {}},
  };
  for (const WindowCase& c : cases) {
    zym::S0Header h{};
    // The result is not checked because several rows have no header; h.Present tells the two kinds
    // apart further down.
    zym::CheckFirmwareHeaderText(c.text, h);
    zym::S19 image = zym::S19::FromText(c.text);
    ASSERT_TRUE(image.Parse()) << c.name;
    const WindowChoice w = ChooseImageWindow(h, image);
    EXPECT_EQ(w.ok, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_STREQ(w.refusal, c.refusal) << c.name;
      // A refused row states no window, so the comparisons below would mean nothing for it.
      continue;
    }
    EXPECT_EQ(w.window.base, c.window.base) << c.name;
    EXPECT_EQ(w.window.check, c.window.check) << c.name;
    // The limit is compared only for windows chosen without a header; the 0 in the header row is
    // no expectation.
    if (!h.Present) {
      EXPECT_EQ(w.window.limit, c.window.limit) << c.name;
    }
    EXPECT_EQ(w.window.end, c.window.end) << c.name;
    EXPECT_EQ(w.window.last, c.window.last) << c.name;
  }
}

TEST(ImageWindowChoice, BlockCountRoundsUp) {
  // 0x6FC00 / 256 = 1788 whole blocks, and a single byte more opens block 1789.
  EXPECT_EQ(BlockCount({0, 0x6000, 0, 0, 0x6000 + 0x6FC00}), 1788);
  EXPECT_EQ(BlockCount({0, 0x6000, 0, 0, 0x6000 + 0x6FC01}), 1789);
  // 0x6000..0x1BFFF: (0x1C000 - 0x6000) / 256 blocks exactly.
  EXPECT_EQ(BlockCount({0x8400, 0x6000, 0x9FFFF, 0, 0x1C000}), 0x160);
}

TEST(ImageWindowChoice, CrcAndChecksumReadErasedFlashOutsideTheImage) {
  // Header window 0x8400..0x9FFF with data from 0x8000 to 0x83FF only: the
  // window lies beyond the image and reads as 0xFF.
  const std::string text = header("VRS", 0x0101, 0x8400, 0x9FFF) +
                           records(0x8000, std::vector<uint8_t>(0x400, 0x5A)) + srec(7, 0x8000, {});
  zym::S19 image = zym::S19::FromText(text);
  ASSERT_TRUE(image.Parse());
  const ImageWindow w{0x8400, 0x8000, 0, 0x9FFF, image.LastUsedAddress()};
  // The window's end address is not part of the CRC: 0x9FFF - 0x8400 gives 0x1BFF bytes, the last
  // one at 0x9FFE.
  std::vector<uint8_t> erased(0x9FFF - 0x8400, 0xFF);
  EXPECT_EQ(WindowCrc(image, w), zym::CRC().Calculate(erased.data(), erased.size()));
  // 255 for each of the 0x8000 addresses below the image, 0x5A for each of
  // the 0x400 image bytes, and 0xFF for the one at `last`.
  const uint32_t expected = (0x8000u * 255 + 0x400u * 0x5A + 0xFF) & 0xFFFF;
  // The sum is 8355840 + 92160 + 255 = 8448255, of which the low 16 bits, 0xE8FF, remain.
  EXPECT_EQ(ImageChecksum(image, w.last), expected);
}

// ---------------------------------------------------------------- builder

TEST(MailBuilder, SkipsErasedBlocksButNotTheTwoBeforeTheLast) {
  // Five blocks; only 1 and 5 hold data.
  std::vector<uint8_t> bytes(4 * 256 + 1, 0xFF);
  // Of the 1025 bytes, the first 256 are block 1 and the very last one is block 5 on its own,
  // which leaves blocks 2 to 4 erased. Blocks 3 and 4 are the two before the last, so only block 2
  // may be skipped.
  std::fill(bytes.begin(), bytes.begin() + 256, 0x01);
  bytes.back() = 0x05;
  zym::S19 image = zym::S19::FromText(records(0x10400, bytes) + srec(7, 0x10000, {}));
  ASSERT_TRUE(image.Parse());
  const ImageWindow w{0x10400, 0x10400, 0x7FFFF, 0x10800, image.LastUsedAddress()};
  MBM mbm(image, w);
  ASSERT_EQ(mbm.blockCount(), 5);
  // The counter is static and shared by all builders, so the test sets it rather than depend on
  // earlier tests. Starting at 0xFFFE places the 16-bit wrap inside this run.
  MBM::MessageCounter() = 0xFFFE;
  ASSERT_TRUE(mbm.Build(kProgramStart));
  EXPECT_EQ(mbm.LastMail().Header.DataSize, 8);
  std::vector<uint16_t> sent, ids;
  for (int k = 1; k <= 5; ++k) {
    // A skipped block yields no mail but still uses up its call, hence five calls for four mails.
    if (auto m = mbm.Build(kProgramBlocks)) {
      sent.push_back(m->Header.FrameNumber);
      ids.push_back(m->Header.MsgId);
      EXPECT_EQ(m->Header.FrameCount, 5);
      // The 32-bit address travels as two words: block 5 at 0x10800 has OffsetHigh 1 and OffsetLow
      // 0x0800.
      EXPECT_EQ(static_cast<uint32_t>(m->Header.OffsetHigh << 16 | m->Header.OffsetLow), 0x10400u + 256u * (k - 1));
    }
  }
  EXPECT_EQ(sent, (std::vector<uint16_t>{1, 3, 4, 5}));
  // The counter wrapped after 0xFFFF, and the skipped block 2 took id 0.
  EXPECT_EQ(ids, (std::vector<uint16_t>{0xFFFF, 1, 2, 3}));
  // Whole blocks are counted, including block 5 with its single data byte.
  EXPECT_EQ(mbm.bytesSent(), 4u * 256);
  EXPECT_TRUE(mbm.lastBlock());
}

TEST(MailBuilder, ChecksumMail) {
  zym::S19 image = zym::S19::FromText(records(0x10400, std::vector<uint8_t>(300, 3)) + srec(7, 0x10000, {}));
  ASSERT_TRUE(image.Parse());
  // A fixed value in place of a computed CRC, so the first two data bytes can be foretold: A1 B2,
  // high byte first.
  image.SetCrc(0xA1B2);
  // A fixed time keeps the stamp independent of the day the test runs. In std::tm the year counts
  // from 1900 and the month from 0, so month 11 is December.
  MBM::LocalTime() = [] {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 17, t.tm_hour = 10, t.tm_min = 20, t.tm_sec = 30;
    return t;
  };
  MBM mbm(image, {0x10400, 0x10400, 0x7FFFF, 0x7FFFF, image.LastUsedAddress()});
  auto m = mbm.Build(kChecksum);
  // The hook is static, so it is reset right after Build and before the ASSERT, which could leave
  // the test and carry the fixed time into later ones.
  MBM::LocalTime() = nullptr;
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Header.MsgInfo, 0x4004);
  EXPECT_EQ(m->Header.Command, 3);
  EXPECT_EQ(m->Header.DataSize, 2);
  const uint8_t head[10] = {0xA1, 0xB2, 0x00, 0x01, 0x04, 0x01, 0x00, 0x07, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(m->Data, head, 10), 0);
  // The stamp may take bytes 10 to 38. strnlen stops after those 29 bytes even if no zero follows,
  // and the loop below requires zeros from byte 39 on.
  const std::string stamp(reinterpret_cast<const char*>(m->Data + 10), strnlen(reinterpret_cast<const char*>(m->Data + 10), 29));
  EXPECT_EQ(stamp.rfind("Updated: ", 0), 0u);
  for (int i = 39; i < 256; ++i) ASSERT_EQ(m->Data[i], 0) << i;
}

// ---------------------------------------------------------------- channel

struct ScriptedRouter {
  std::deque<uint16_t> accept;  // bytes each write takes (the rest: all)
  std::vector<std::vector<uint8_t>> writes;
  int32_t writeResult = 0;
  std::deque<uint8_t> line;         // bytes waiting to be read
  std::vector<uint16_t> readAsked;  // the length each read asked for
};
// The table holds plain function pointers, which cannot carry a test object, so the scripted
// functions find the current test's router here.
ScriptedRouter* g_router = nullptr;

int32_t ZYM_CALL scriptedRead(TpPath*, uint8_t* data, uint16_t* count, uint16_t) {
  g_router->readAsked.push_back(*count);
  // The count works both ways: the room on entry, the bytes delivered on return. An empty line
  // gives 0 bytes with result 0 and does not wait.
  uint16_t n = 0;
  while (n < *count && !g_router->line.empty()) {
    data[n++] = g_router->line.front();
    g_router->line.pop_front();
  }
  *count = n;
  return 0;
}

int32_t ZYM_CALL scriptedWrite(TpPath*, const uint8_t* data, uint16_t* count, uint16_t) {
  // A scripted error takes no bytes and leaves no entry in writes.
  if (g_router->writeResult) {
    *count = 0;
    return g_router->writeResult;
  }
  // Each call uses up one entry, and std::min keeps an entry from exceeding the request. Once the
  // entries run out, a write takes everything.
  if (!g_router->accept.empty()) {
    *count = std::min(*count, g_router->accept.front());
    g_router->accept.pop_front();
  }
  // Only the bytes taken are recorded; a call that takes none still adds an empty entry.
  g_router->writes.emplace_back(data, data + *count);
  return 0;
}

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_router = &router;
    table.SerialWrite = scriptedWrite;
    table.SerialRead = scriptedRead;
    zym::setClock(&clock);
  }
  void TearDown() override {
    // The clock and the router are members of this fixture, which is destroyed after the test;
    // pointers left set would lead into a dead object.
    zym::setClock(nullptr);
    g_router = nullptr;
  }
  ScriptedRouter router;
  RouterTable table;
  zym::FakeClock clock;
  zym::ui::ScriptedBackend ui;
};

TEST_F(Channel, APartialWriteIsContinuedWithTheBytesNotWritten) {
  // The scripted functions ignore the path, so a null one will do.
  SER ser(table, nullptr);
  Mail m{};
  for (int i = 0; i < 256; ++i) m.Data[i] = static_cast<uint8_t>(i);
  const Frame f = ser.MakeFrame(m);
  // 100 + 190 is the whole frame of 290 bytes, so exactly two writes are expected, the second
  // starting at byte 100.
  router.accept = {100, 190};
  EXPECT_TRUE(ser.WriteFrame(clock.nowMs() + 5000));
  ASSERT_EQ(router.writes.size(), 2u);
  EXPECT_EQ(router.writes[0], std::vector<uint8_t>(f.begin(), f.begin() + 100));
  EXPECT_EQ(router.writes[1], std::vector<uint8_t>(f.begin() + 100, f.end()));
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Channel, ALineThatTakesNothingIsGivenUpAtTheReplyTimeOut) {
  SER ser(table, nullptr);
  ser.MakeFrame(Mail{});
  // WriteFrame waits 1 ms after each refused write and so makes about 5000 attempts before the
  // deadline. The queue must outlast them, because an empty one would let the next write take the
  // whole frame.
  router.accept = std::deque<uint16_t>(100000, 0);
  const uint64_t start = clock.nowMs();
  EXPECT_FALSE(ser.WriteFrame(start + 5000));
  EXPECT_GE(clock.nowMs(), start + 5000);
  EXPECT_LT(clock.nowMs(), start + 5100);
  // Giving up on a stalled line shows no box, unlike a router error.
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Channel, AReadTakesNoMoreThanAskedForSoTheNextFrameStaysWhole) {
  SER ser(table, nullptr);
  // The reads below take 128 + 34 + 128 + 1 = 291 bytes, so with 300 waiting each one can be
  // filled completely.
  router.line.assign(300, 0x55);
  uint8_t chunk[SER::kChunk];
  struct Case {
    size_t most;
    uint16_t asked;
  };
  // A request for 1000 is cut to 128, the size of the buffer; smaller requests reach the router
  // unchanged.
  for (const Case c : {Case{SER::kChunk, 128}, Case{34, 34}, Case{1000, 128}, Case{1, 1}}) {
    const size_t before = router.line.size();
    EXPECT_EQ(ser.ReadChunk(chunk, 0, c.most), c.asked) << c.most;
    EXPECT_EQ(router.readAsked.back(), c.asked) << c.most;
    EXPECT_EQ(router.line.size(), before - c.asked);
  }
  // A frame already complete asks for nothing.
  const size_t reads = router.readAsked.size();
  EXPECT_EQ(ser.ReadChunk(chunk, 0, 0), 0u);
  EXPECT_EQ(router.readAsked.size(), reads);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Channel, AWriteErrorShowsTheRouterText) {
  SER ser(table, nullptr);
  ser.MakeFrame(Mail{});
  router.writeResult = 10;
  // The first failing write ends WriteFrame without a retry, so one box is expected although the
  // deadline is 5 seconds away.
  ui.expectBox("Transport Error", "Transport path is not open", Answer::Ok);
  EXPECT_FALSE(ser.WriteFrame(clock.nowMs() + 5000));
  EXPECT_UI_CLEAN(ui);
}

// ---------------------------------------------------------------- load

class RecordingHost : public RouteHost {
 public:
  // The load tests judge only what the recording methods below leave in the public fields, so
  // these three do nothing.
  void Pump() override {}
  void ShowStatus(const std::string&) override {}
  void StepProgress() override {}
  void ShowListing(std::vector<std::string> lines) override { listing = std::move(lines); }
  void RefuseFile() override { refused = true; }
  void ShowTitle(const std::string& p) override { title = p; }
  void ShowChecks(uint16_t c, uint16_t s) override { crc = c, checksum = s; }
  void SetProgressRange(int m) override { progressMax = m; }
  void AcceptFile(const std::string& p) override { accepted = p; }
  std::vector<std::string> listing;
  bool refused = false;
  std::string title, accepted;
  uint16_t crc = 0, checksum = 0;
  // Starts at -1 so that a range never set differs from a range of 0.
  int progressMax = -1;
};

TEST(SerialLoad, Refusals) {
  const std::vector<uint8_t> kb(0x400, 0x11);
  // Module 0x0201 is refused here under the tag VRS but accepted under VRM in the next test, so
  // tag and module are judged together. In the last row the data stops at 0x4000 + 0x400 = 0x4400,
  // where the first block would begin.
  struct Case {
    const char* name;
    std::string text;
    const char* caption;
    const char* box;
  } const cases[] = {
      {"another family", header("VRC", 0x0101, 0x8400, 0x9FFF) + records(0x8000, kb) + srec(7, 0x8000, {}), "Error",
       "Mismatch between filetype and target"},
      {"another module", header("VRS", 0x0201, 0x8400, 0x9FFF) + records(0x8000, kb) + srec(7, 0x8000, {}), "Error",
       "Mismatch between filetype and target"},
      {"bad record", "S1FF0000\n", "File Error", "Invalid firmware file"},
      {"exec too high", records(0x10400, kb) + srec(7, 0x40000, {}), "Error", kNotSupported},
      {"no block", records(0x4000, kb) + srec(7, 0x4000, {}), "Error", kNotZymFirmware},
  };
  for (const Case& c : cases) {
    // A new ui, route and host per row, so that no flag or unused box carries over from the row
    // before.
    zym::ui::ScriptedBackend ui;
    ui.expectBox(c.caption, c.box, Answer::Ok);
    DirectRoute route;
    RecordingHost host;
    // A refusal has to show in three ways: result 1, a RefuseFile call and no AcceptFile call.
    EXPECT_EQ(route.LoadSerialFirmwareFile(writeFile("f.s19", c.text), host), 1) << c.name;
    EXPECT_TRUE(host.refused) << c.name;
    EXPECT_TRUE(host.accepted.empty()) << c.name;
    EXPECT_UI_CLEAN(ui);
  }
}

TEST(SerialLoad, AcceptedFileShowsItsChecksAndBlockCount) {
  zym::ui::ScriptedBackend ui;
  const std::string text = header("VRM", 0x0201, 0x10400, 0x10FFF) + records(0x10400, std::vector<uint8_t>(0x301, 0x42)) +
                           srec(7, 0x10000, {});
  DirectRoute route;
  RecordingHost host;
  const std::string path = writeFile("vrm.s19", text);
  EXPECT_EQ(route.LoadSerialFirmwareFile(path, host), 0);
  EXPECT_EQ(host.accepted, path);
  EXPECT_EQ(host.title, path);
  // 0x301 is 769 bytes, three full blocks of 256 and one byte over, so the progress range is 4.
  EXPECT_EQ(host.progressMax, 4);
  EXPECT_FALSE(host.listing.empty());
  EXPECT_EQ(host.crc, route.image()->Crc());
  // Recomputing over the route's own window ties the displayed value to both the image and the
  // chosen window.
  EXPECT_EQ(host.crc, WindowCrc(*route.image(), route.window()));
  EXPECT_UI_CLEAN(ui);
}

TEST(RouterBinding, ALibraryWithoutTheTwelveFunctionsIsRefused) {
  zym::ui::ScriptedBackend ui;
  ui.expectBox("Invalid interface", "Incorrect interface dll!", Answer::Ok);
  DirectRoute route;
  // Without the variable the path starts at the current folder.
  const char* build = std::getenv("ZYM_BUILD_DIR");
  EXPECT_FALSE(route.Bind(std::string(build ? build : ".") + "/lib/zymplatform.so"));
  // The refused library must not leave the route half bound.
  EXPECT_FALSE(route.bound());
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
