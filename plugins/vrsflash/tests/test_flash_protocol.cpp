// The mailbox flash protocol against a fake VRS_ layer: which mails go out,
// in which order, with which words, and how failures show.
#include <gtest/gtest.h>

#include <map>

#include "fake_module_access.h"
#include "flash_mails.h"
#include "flash_step.h"
#include "platform/clock.h"
#include "platform/ui_testing.h"
#include "srec_text.h"
#include "support/crc.h"

namespace vrsflash::test {
namespace {

// A plain function pointer carries no context, so the status texts land in a global that SetUp
// empties for each test.
std::vector<std::string> g_status;
void ZYM_CALL recordStatus(const char* text) { g_status.emplace_back(text); }

// An image whose bytes are given per address; window first = F.
FirmwareImage makeImage(const std::map<uint32_t, uint8_t>& bytes, uint32_t first, uint32_t usedEnd,
                        uint32_t start = 0, uint32_t end = 0) {
  zym::S19 s19 = zym::S19::FromText(srecFile(bytes, 0x10000));
  EXPECT_TRUE(s19.Parse());
  AddressWindow w;
  w.first = first;
  w.usedEnd = usedEnd;
  // Zero means not given: the start falls back to first and the end to usedEnd, so a window that
  // starts at 0 cannot be asked for together with another first address.
  w.start = start ? start : first;
  w.end = end ? end : usedEnd;
  FirmwareImage image(std::move(s19), w);
  // The CRC begins one address after the window start. ChecksumMailBytes relies on the same
  // offset: start 0x10400 is reported as 0x10401.
  image.setCrc(image.CrcOver(static_cast<uint64_t>(w.start) + 1, w.end));
  return image;
}

// Years count from 1900 and months from 0, so this is 5 March 2024, 14:07:09. A fixed time makes
// the stamp in the checksum mail comparable.
std::tm fixedTime() {
  std::tm t{};
  t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 5, t.tm_hour = 14, t.tm_min = 7, t.tm_sec = 9;
  return t;
}

class FlashProtocol : public ::testing::Test {
 protected:
  // With the fake clock installed the 30000 ms erase delay passes without real waiting. The clock
  // pointer is global, so TearDown takes it back before the fixture's clock is destroyed.
  void SetUp() override {
    g_status.clear();
    zym::setClock(&clock);
    link.vrs = &vrs;
    link.handle = vrs.handle();
    link.status = &recordStatus;
    link.eraseDelayMs = 30000;
    link.localTime = fixedTime;
  }
  void TearDown() override { zym::setClock(nullptr); }

  // Runs the image source to its end; returns the last step result.
  int runAll(ImageFlash& flash, int limit = 100000) {
    // The limit ends a flash that would step forever; the result is then still kFlashStepDone,
    // which the callers' checks for kFlashComplete reject.
    int r = kFlashStepDone;
    for (int i = 0; i < limit && r == kFlashStepDone; ++i) r = flash.Step(link);
    return r;
  }

  zym::FakeClock clock{1000};
  zym::ui::ScriptedBackend ui;
  FakeModuleAccess vrs;
  FlashLink link;
  // ImageFlash takes the counter by reference and moves it on, so ids run on from one download to
  // the next.
  uint16_t msgId = 0;
};

TEST_F(FlashProtocol, SequenceHeadersAndStatusTexts) {
  const uint32_t F = 0x10400;
  // The used end lies 301 bytes after F, one more than the last data byte's offset, which gives
  // two blocks of 256. The byte at F + 300 falls into the second block at index 44.
  FirmwareImage image = makeImage({{F, 0x11}, {F + 300, 0x22}}, F, F + 301);
  ImageFlash flash(msgId);
  flash.Start(image);
  ASSERT_EQ(runAll(flash), kFlashComplete);
  EXPECT_UI_CLEAN(ui);

  struct Expected { uint16_t info, command, size, count, number; uint32_t offset; bool direct; };
  const std::vector<Expected> table = {
      {0x4006, 1, 0, 1, 1, 0, false},      // preparation 1
      {0x4006, 2, 0, 1, 1, 0, false},      // preparation 2
      {0x4006, 3, 0, 1, 1, 0, false},      // erase
      {0x4004, 1, 8, 1, 1, 0, false},      // program start
      {0x4004, 2, 256, 2, 1, F, false},    // block 1
      {0x4004, 2, 256, 2, 2, F + 256, false},
      {0x4004, 3, 2, 1, 1, 0, true},       // checksum, straight into the mailbox
  };
  ASSERT_EQ(vrs.log.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    const MailHeader& h = vrs.log[i].mail.Header;
    // The fixture's counter starts at 0 and each mail takes one id, so the id equals the log
    // index.
    EXPECT_EQ(h.MsgId, i);
    EXPECT_EQ(h.MsgInfo, table[i].info);
    EXPECT_EQ(h.Command, table[i].command);
    EXPECT_EQ(h.DataSize, table[i].size);
    EXPECT_EQ(h.FrameCount, table[i].count);
    EXPECT_EQ(h.FrameNumber, table[i].number);
    EXPECT_EQ(static_cast<uint32_t>(h.OffsetHigh) << 16 | h.OffsetLow, table[i].offset);
    for (uint16_t e : h.Extended) EXPECT_EQ(e, 0);
    EXPECT_EQ(vrs.log[i].direct, table[i].direct);
  }
  EXPECT_EQ(vrs.log[4].mail.Data[0], 0x11);
  EXPECT_EQ(vrs.log[5].mail.Data[300 - 256], 0x22);
  // Addresses without data read as 0xFF, the erased state, and are sent as such to fill the block.
  EXPECT_EQ(vrs.log[5].mail.Data[0], 0xFF);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(vrs.log[3].mail.Data[i], 0);
  EXPECT_EQ(g_status, (std::vector<std::string>{"Erasing flash", "Programming flash", "Calculating checksum",
                                                 "Programming ready"}));
  // The count includes the fill bytes: two full blocks are 512, though the image spans 301.
  EXPECT_EQ(flash.progress().bytesSent, 512u);
}

TEST_F(FlashProtocol, ErasedBlocksAreSkippedExceptTheTwoBeforeTheLast) {
  const uint32_t F = 0x4400;
  // Five blocks; only blocks 1 and 5 hold data.
  FirmwareImage image = makeImage({{F + 5, 0x01}, {F + 4 * 256 + 10, 0x05}}, F, F + 4 * 256 + 11);
  ASSERT_EQ(image.BlockCount(), 5);
  ImageFlash flash(msgId);
  flash.Start(image);
  ASSERT_EQ(runAll(flash), kFlashComplete);
  const auto blocks = vrs.blocks();
  ASSERT_EQ(blocks.size(), 4u);
  // Block 2 is blank and drops out, but the others keep their position in the image as frame
  // number, and the frame count stays 5. Block 3 therefore has offset 0x4400 + 2 * 256 = 0x4600.
  const uint16_t numbers[] = {1, 3, 4, 5};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(blocks[i].Header.FrameNumber, numbers[i]);
    EXPECT_EQ(blocks[i].Header.FrameCount, 5);
    EXPECT_EQ(blocks[i].Header.OffsetLow, static_cast<uint16_t>(F + (numbers[i] - 1) * 256));
  }
  // The skipped block takes no message id.
  EXPECT_EQ(blocks[1].Header.MsgId, blocks[0].Header.MsgId + 1);
  // Blocks 3 and 4 go out with their 0xFF bytes.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(blocks[1].Data[k], 0xFF);
  EXPECT_EQ(flash.progress().bytesSent, 4u * 256);
}

TEST_F(FlashProtocol, BlockCountFollowsTheUsedEnd) {
  const uint32_t F = 0x10400;
  // The block count is the span divided by 256, rounded up: 0x6FC00 / 256 is exactly 1788, and one
  // byte more opens block 1789. The data byte sits on the last used address.
  for (auto [span, count] : std::vector<std::pair<uint32_t, uint16_t>>{{0x6FC00, 1788}, {0x6FC01, 1789}, {1, 1}, {256, 1}, {257, 2}}) {
    FirmwareImage image = makeImage({{F + span - 1, 0}}, F, F + span);
    EXPECT_EQ(image.BlockCount(), count) << std::hex << span;
  }
}

TEST_F(FlashProtocol, MessageIdsContinueAcrossDownloadsAndWrap) {
  FirmwareImage image = makeImage({{0x10400, 1}}, 0x10400, 0x10401);
  // A one-block image sends six mails: three preparations, the program start, the block and the
  // checksum. From 0xFFFE the ids run 0xFFFE, 0xFFFF, 0, 1, 2, 3, so the counter ends at 4.
  msgId = 0xFFFE;
  ImageFlash flash(msgId);
  flash.Start(image);
  ASSERT_EQ(runAll(flash), kFlashComplete);
  EXPECT_EQ(vrs.log.front().mail.Header.MsgId, 0xFFFE);
  EXPECT_EQ(vrs.log[2].mail.Header.MsgId, 0);
  const uint16_t next = msgId;
  flash.Start(image);
  ASSERT_EQ(runAll(flash), kFlashComplete);
  // Both downloads send the same number of mails, so the middle of the log is the first mail of
  // the second one.
  EXPECT_EQ(vrs.log[vrs.log.size() / 2].mail.Header.MsgId, next);
}

TEST_F(FlashProtocol, RefusalsAndTransferFailures) {
  struct Case {
    const char* name;
    uint16_t replyInfo;        // reply MsgInfo to the program start
    VrsResult sendResult;      // of the program start
    VrsResult receiveResult;
    const char* message;       // empty: accepted
  };
  // Bit 14 or 15 in the reply refuses the command. For transfer errors, result 8 gets the time-out
  // text, while the other failures tried here, 7 and even 4097, get the general one.
  const Case cases[] = {
      {"bit 15 refuses", 0x8004, 0, 0, "Mailbox error. \nCommand: 0x0001\nMessage:  0x8004"},
      {"bit 14 refuses", 0x4004, 0, 0, "Mailbox error. \nCommand: 0x0001\nMessage:  0x4004"},
      {"bits 8-11 accepted here", 0x0F04, 0, 0, ""},
      {"plain answer accepted", 0x0004, 0, 0, ""},
      {"send result 8", 0x0004, 8, 0, "Firmware download timed out!"},
      {"receive result 8", 0x0004, 0, 8, "Firmware download timed out!"},
      {"send time-out of the library", 0x0004, 4097, 0, "Firmware download failed!"},
      {"receive other failure", 0x0004, 0, 7, "Firmware download failed!"},
  };
  FirmwareImage image = makeImage({{0x10400, 1}}, 0x10400, 0x10401);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModuleAccess module;
    zym::ui::ScriptedBackend box;
    // Module and handle have to change together, as the handle comes from the module it belongs
    // to. A fresh module per case also starts the send and receive counts at 0.
    link.vrs = &module;
    link.handle = module.handle();
    // Sends 0-2 are the preparation mails, 3 the program start; receives
    // 0-1 answer the first two (the erase has none).
    module.sendResult = [&](size_t i) { return i == 3 ? c.sendResult : 0; };
    module.receiveResult = [&](size_t i) { return i == 2 ? c.receiveResult : 0; };
    module.reply = [&](const Mail& r) {
      Mail m = FakeModuleAccess::defaultReply(r);
      if (r.Header.MsgInfo == 0x4004 && r.Header.Command == 1) m.Header.MsgInfo = c.replyInfo;
      return m;
    };
    if (*c.message) box.expectBox("Error", c.message, zym::ui::Answer::Ok);
    ImageFlash flash(msgId);
    flash.Start(image);
    int r = kFlashStepDone;
    for (int i = 0; i < 4; ++i) r = flash.Step(link);
    EXPECT_EQ(r, *c.message ? kFlashFailed : kFlashStepDone);
    // A failed exchange leaves the state where it was.
    EXPECT_EQ(flash.progress().state, *c.message ? kStateProgramStart : kStateBlocks);
    EXPECT_UI_CLEAN(box);
  }
}

TEST_F(FlashProtocol, ChecksumMailBytes) {
  const uint32_t F = 0x10400;
  FirmwareImage image = makeImage({{F, 0xAB}}, F, F + 1, 0x10400, 0x7FFFF);
  ImageFlash flash(msgId);
  flash.Start(image);
  ASSERT_EQ(runAll(flash), kFlashComplete);
  const LoggedMail& last = vrs.log.back();
  ASSERT_TRUE(last.direct);
  // 32 header bytes and a 38-byte block: CRC in 2, first address in 4, last address in 4, time
  // stamp in 28, the numbers with the high byte first.
  ASSERT_EQ(last.raw.size(), 70u);
  // Header words big-endian: MsgInfo 0x4004, Command 3, DataSize 2.
  EXPECT_EQ(last.raw[2], 0x40);
  EXPECT_EQ(last.raw[3], 0x04);
  EXPECT_EQ(last.raw[5], 0x03);
  EXPECT_EQ(last.raw[7], 0x02);
  const uint8_t* d = last.raw.data() + 32;
  EXPECT_EQ(d[0] << 8 | d[1], image.crc());
  const uint32_t from = static_cast<uint32_t>(d[2] << 24 | d[3] << 16 | d[4] << 8 | d[5]);
  const uint32_t to = static_cast<uint32_t>(d[6] << 24 | d[7] << 16 | d[8] << 8 | d[9]);
  EXPECT_EQ(from, 0x10401u);
  EXPECT_EQ(to, 0x7FFFFu);
  const std::string stamp(reinterpret_cast<const char*>(d + 10), 28);
  EXPECT_EQ(stamp.substr(0, stamp.find('\0')), TimeStampText(fixedTime()).substr(0, 28));
  // The app register's bit 7 was toggled once to hand the mail over.
  EXPECT_EQ(vrs.log.size(), 6u);
}

TEST_F(FlashProtocol, ChecksumBlockTimeStampIsCutAndPadded) {
  // One text is shorter than the 28-byte field and one longer. The 27 characters fill bytes 10 to
  // 36 and leave a zero at 37, while the longer text is cut and leaves no room for a zero.
  const std::string s27(27, 'x'), s30 = "Updated: 0123456789012345678901";
  auto b27 = ChecksumBlock(0x1234, 0x8400, 0x9FFFF, s27);
  EXPECT_EQ(b27[0], 0x12);
  EXPECT_EQ(b27[1], 0x34);
  EXPECT_EQ(b27[36], 'x');
  EXPECT_EQ(b27[37], 0);
  auto b30 = ChecksumBlock(0, 0, 0, s30);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b30.data() + 10), 28), s30.substr(0, 28));
  std::tm midnight{};
  midnight.tm_year = 124, midnight.tm_mday = 1;
  EXPECT_EQ(TimeStampText(midnight).find(' ', 9), std::string::npos);  // the date alone
  EXPECT_NE(TimeStampText(fixedTime()).find(' ', 9), std::string::npos);
}

TEST_F(FlashProtocol, DirectWriteWaitsAtMostTheSendTimeOut) {
  vrs.mailboxNeverEmpties = true;
  FirmwareImage image = makeImage({{0x10400, 1}}, 0x10400, 0x10401);
  ImageFlash flash(msgId);
  flash.Start(image);
  // No reply exists at this point, so the message shows the request's own MsgInfo, 0x4004.
  ui.expectBox("Error", "Mailbox error. \nCommand: 0x0003\nMessage:  0x4004", zym::ui::Answer::Ok);
  const uint64_t before = clock.nowMs();
  int r = kFlashStepDone;
  while (r == kFlashStepDone && flash.progress().state != kStateChecksum) r = flash.Step(link);
  const uint64_t atChecksum = clock.nowMs();
  r = flash.Step(link);
  EXPECT_EQ(r, kFlashFailed);
  EXPECT_GE(clock.nowMs() - atChecksum, kMailTimeoutMs);
  EXPECT_LT(clock.nowMs() - atChecksum, kMailTimeoutMs + 100);
  EXPECT_GE(atChecksum - before, link.eraseDelayMs);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(FlashProtocol, EraseWaitLastsTheDelayAndSwallowsStrayMails) {
  FirmwareImage image = makeImage({{0x10400, 1}}, 0x10400, 0x10401);
  ImageFlash flash(msgId);
  flash.Start(image);
  for (uint32_t delay : {70000u, 1000u}) {
    link.eraseDelayMs = delay;
    // Start puts the flash back to the first preparation mail, although the pass before stopped
    // after the program start.
    flash.Start(image);
    ASSERT_EQ(flash.Step(link), kFlashStepDone);
    ASSERT_EQ(flash.Step(link), kFlashStepDone);
    Mail stray = MakeMail(99, 0x8006, 3);  // would refuse the program start if taken for its answer
    // The stray mails are queued after the two answered preparations, so the erase wait is the
    // first to meet them.
    vrs.stray.assign(3, stray);
    const uint64_t before = clock.nowMs();
    ASSERT_EQ(flash.Step(link), kFlashStepDone);  // the erase: no reply read
    EXPECT_GE(clock.nowMs() - before, delay);
    EXPECT_LT(clock.nowMs() - before, delay + 10);
    EXPECT_TRUE(vrs.stray.empty());
    EXPECT_EQ(flash.Step(link), kFlashStepDone);  // program start answered properly
  }
  EXPECT_UI_CLEAN(ui);
}

TEST_F(FlashProtocol, ImageReadsAreWindowedAndTheCrcMatchesTheSupportLibrary) {
  std::map<uint32_t, uint8_t> bytes;
  for (uint32_t i = 0; i < 1000; ++i) bytes[0x20000 + i] = static_cast<uint8_t>(i * 7 + 3);
  FirmwareImage image = makeImage(bytes, 0x20000, 0x20000 + 1000);
  EXPECT_EQ(image.ByteAt(0x1FFFF), 0xFF);
  EXPECT_EQ(image.ByteAt(0x20001), 10);
  EXPECT_EQ(image.ByteAt(0x20000ull + 0x400000), 0xFF);  // one past the image
  EXPECT_EQ(image.ByteAt(0xFFFFFFFFull), 0xFF);
  // Ranges that cross the image's ends, checked against the CRC class over
  // the same bytes laid out flat.
  zym::CRC crc;
  // The ranges cover an overlap at either end, one inside the image, and one that ends on its
  // first byte. In the last one first is greater than last, so flat stays empty and CrcOver must
  // give the CRC of no bytes.
  for (auto [first, last] : std::vector<std::pair<uint64_t, uint64_t>>{
           {0x1FF00, 0x20100}, {0x20001, 0x203E7}, {0x203E0, 0x20500}, {0x1F000, 0x20000}, {0x10, 0x5}}) {
    std::vector<uint8_t> flat;
    for (uint64_t a = first; a <= last; ++a) flat.push_back(image.ByteAt(a));
    EXPECT_EQ(image.CrcOver(first, last), crc.Calculate(flat.data(), flat.size())) << std::hex << first;
  }
  // Far beyond the image: the 0xFF run is added without walking it.
  std::vector<uint8_t> tail(0x420000 - 0x20000 + 1 + 0x1000, 0xFF);
  for (uint32_t i = 0; i < 1000; ++i) tail[i] = bytes[0x20000 + i];
  EXPECT_EQ(image.CrcOver(0x20000, 0x420000 + 0x1000), crc.Calculate(tail.data(), tail.size()));
  EXPECT_NO_FATAL_FAILURE(image.CrcOver(1, 0xFFFFFFFFull));
  // Sum: 255 per address below the base.
  const uint32_t belowBase = (255u * 0x20000u) & 0xFFFF;
  EXPECT_EQ(image.SumThrough(0x1FFFF), belowBase);
  EXPECT_EQ(image.SumThrough(0x20001), static_cast<uint16_t>(belowBase + 3 + 10));
}

TEST(FlashPacing, ProgressNeverReaches100BeforeTheEnd) {
  for (uint32_t blocks = 1; blocks <= 16384; ++blocks) {
    // One increment comes after every spp steps. For 16384 blocks spp is 16389 / 99 + 1 = 166, and
    // 16388 / 166 gives 98 increments, so the display ends at 99. The arithmetic is written out
    // here and does not call the flash code, so a change of the pacing must be carried over to
    // this test.
    const uint32_t spp = (blocks + 5) / 99 + 1;
    // Steps that return 0: four before the blocks, one per block.
    const uint32_t increments = (blocks + 4) / spp;
    ASSERT_LE(1 + increments, 99u) << blocks;
  }
}

// ---- record source ----

std::deque<FwRecord> g_records;
bool g_recordFails = false;
uint8_t ZYM_CALL nextRecord(FwRecord* r) {
  // Failure and an empty queue both return 0, so the caller must ask for no more records than it
  // announced in Start.
  if (g_recordFails || g_records.empty()) return 0;
  *r = g_records.front();
  g_records.pop_front();
  return 1;
}

TEST_F(FlashProtocol, RecordSourceSendsEveryRecordAndAZeroChecksum) {
  g_records.clear();
  g_recordFails = false;
  for (uint32_t i = 0; i < 3; ++i) {
    FwRecord r{};
    r.Address = 0x8000 + 16 * i;
    r.Length = static_cast<uint8_t>(i == 2 ? 5 : 16);
    std::memset(r.Data, i == 1 ? 0xFF : 0x30 + i, r.Length);
    g_records.push_back(r);
  }
  uint16_t recordId = 7;
  RecordFlash flash(recordId);
  flash.Start(3, &nextRecord);
  int r = kFlashStepDone;
  for (int i = 0; i < 20 && r == kFlashStepDone; ++i) r = flash.Step(link);
  ASSERT_EQ(r, kFlashComplete);
  EXPECT_EQ(vrs.log.front().mail.Header.MsgId, 7);
  const auto blocks = vrs.blocks();
  ASSERT_EQ(blocks.size(), 3u);  // the all-0xFF record too
  EXPECT_EQ(blocks[2].Header.DataSize, 5);
  EXPECT_EQ(blocks[2].Header.FrameCount, 3);
  EXPECT_EQ(blocks[2].Header.FrameNumber, 3);
  EXPECT_EQ(blocks[2].Header.OffsetLow, 0x8020);
  const LoggedMail& checksum = vrs.log.back();
  // This source sends its checksum mail through the normal send path with a zero value, and
  // reports no separate status for the step.
  EXPECT_FALSE(checksum.direct);
  EXPECT_EQ(checksum.mail.Header.Command, 3);
  EXPECT_EQ(checksum.mail.Header.DataSize, 2);
  EXPECT_EQ(checksum.mail.Data[0], 0);
  EXPECT_EQ(checksum.mail.Data[1], 0);
  EXPECT_EQ(flash.progress().bytesSent, 37u);
  EXPECT_EQ(g_status, (std::vector<std::string>{"Erasing flash", "Programming flash", "Programming ready"}));
  EXPECT_UI_CLEAN(ui);
}

TEST_F(FlashProtocol, RecordSourceFailureTexts) {
  struct Case { const char* name; int failSend; int failReceive; bool recordFails; uint16_t refuse; const char* text; };
  const Case cases[] = {
      {"send", 3, -1, false, 0, "Error while sending mail. \nCommand: 0x0001\nMessage:  0x4004"},
      {"receive", -1, 0, false, 0, "Error during reception of mail. \nCommand: 0x0001\nMessage:  0x4006"},
      {"refusal", -1, -1, false, 0x8004, "Mailbox error. \nCommand: 0x0001\nMessage:  0x8004"},
      {"record", -1, -1, true, 0, "Error when getting next firmware record. \nStatus: 0x0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModuleAccess module;
    zym::ui::ScriptedBackend box;
    link.vrs = &module;
    link.handle = module.handle();
    // The index -1 matches no mail, so it switches the failure off. Send 3 is the program start
    // and receive 0 the answer to the first preparation, which is why the texts name 0x4004 and
    // 0x4006.
    module.sendResult = [&](size_t i) { return static_cast<int>(i) == c.failSend ? 1 : 0; };
    module.receiveResult = [&](size_t i) { return static_cast<int>(i) == c.failReceive ? 1 : 0; };
    module.reply = [&](const Mail& r) {
      Mail m = FakeModuleAccess::defaultReply(r);
      if (c.refuse && r.Header.MsgInfo == 0x4004) m.Header.MsgInfo = c.refuse;
      return m;
    };
    g_records.assign(1, FwRecord{0x100, 1, {0}});
    g_recordFails = c.recordFails;
    box.expectBox("Error", c.text, zym::ui::Answer::Ok);
    uint16_t id = 0;
    RecordFlash flash(id);
    flash.Start(1, &nextRecord);
    int r = kFlashStepDone;
    for (int i = 0; i < 20 && r == kFlashStepDone; ++i) r = flash.Step(link);
    EXPECT_EQ(r, kFlashFailed);
    EXPECT_UI_CLEAN(box);
  }
  // SetUp does not reset this switch, so it must not stay on for a later test.
  g_recordFails = false;
}

}  // namespace
}  // namespace vrsflash::test
