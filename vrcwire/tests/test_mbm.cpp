// The mail builder and the two loaders, on the library object alone.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware_files.h"
#include "firmware_load.h"
#include "loader_fixture.h"
#include "mbm.h"
#include "platform/ui_testing.h"

namespace {

using namespace zym::vrcwire;
using vrcwire_test::firmwareText;
using vrcwire_test::pattern;
using vrcwire_test::vrcHeader;
using vrcwire_test::writeFile;

// Callers pass the block by address to BuildMail, so the returned array has to be kept in a named
// variable for as long as it is used.
std::array<uint8_t, kBlockBytes> filled(uint8_t v) {
  std::array<uint8_t, kBlockBytes> b;
  b.fill(v);
  return b;
}

// One builder makes all eight mails in download order, because the block address, the frame number
// and the message id carry over from one BuildMail call to the next. Running the rows in another
// order would change the expected values.
TEST(MBM, MailsOfEveryStep) {
  std::atomic<uint16_t> msgId{40};
  // The four values are start address, end address, checksum and block count. They return below as
  // the first data offset, as bytes of the checksum mail and as FrameCount 3.
  MBM mbm({0x10400, 0x10FFF, 0xBEEF, 3}, msgId);
  mbm.setTimeStamp([] { return std::string("2026-12-17 10:11:12 and far too long to fit"); });
  struct Row {
    int step;
    uint16_t info, command, dataSize, frameCount, frameNumber;
    uint32_t offset;
  };
  const auto data = filled(0x11);
  // Only data blocks use the real frame count and an address. Each block moves the offset on by
  // 0x100, so frame 3 lies at 0x10400 + 2 * 0x100 = 0x10600. The other steps are single frames
  // with offset 0.
  const Row rows[] = {
      {kErase1, 0x4006, 1, 0, 1, 1, 0},       {kErase2, 0x4006, 2, 0, 1, 1, 0},
      {kErase3, 0x4006, 3, 0, 1, 1, 0},       {kProgramStart, 0x4004, 1, 8, 1, 1, 0},
      {kDataBlock, 0x4004, 2, 256, 3, 1, 0x10400}, {kDataBlock, 0x4004, 2, 256, 3, 2, 0x10500},
      {kDataBlock, 0x4004, 2, 256, 3, 3, 0x10600}, {kChecksum, 0x4004, 3, 2, 1, 1, 0},
  };
  uint16_t expectedId = 40;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    auto m = mbm.BuildMail(r.step, &data);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Header.MsgId, expectedId++);
    EXPECT_EQ(m->Header.MsgInfo, r.info);
    EXPECT_EQ(m->Header.Command, r.command);
    EXPECT_EQ(m->Header.DataSize, r.dataSize);
    EXPECT_EQ(m->Header.FrameCount, r.frameCount);
    EXPECT_EQ(m->Header.FrameNumber, r.frameNumber);
    EXPECT_EQ(static_cast<uint32_t>(m->Header.OffsetHigh) << 16 | m->Header.OffsetLow, r.offset);
    for (uint16_t e : m->Header.Extended) EXPECT_EQ(e, 0);
    if (r.step == kDataBlock) {
      EXPECT_EQ(0, std::memcmp(m->Data, data.data(), 256));
    }
    // Every step is handed the block of 0x11 bytes, so a zero here shows that the start mail does
    // not carry the caller's data.
    if (r.step == kProgramStart) {
      EXPECT_EQ(m->Data[0], 0);
    }
  }
  // The builder keeps the mail it built last, here the checksum mail from the final row.
  const Mail& c = mbm.mail();
  // High byte first: the checksum 0xBEEF, then 0x00010401, which is the start address plus one,
  // then the end address 0x00010FFF.
  const uint8_t head[10] = {0xBE, 0xEF, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01, 0x0F, 0xFF};
  EXPECT_EQ(0, std::memcmp(c.Data, head, sizeof head));
  // The prefix takes 9 characters and the time stamp is cut to 20, so the text fills bytes 10 to
  // 38 and zeros follow. DataSize stays 2 and does not count the addresses or the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.Data + 10), 29), "Updated: 2026-12-17 10:11:12 ");
  for (int i = 39; i < 256; ++i) EXPECT_EQ(c.Data[i], 0) << i;
  EXPECT_EQ(msgId.load(), expectedId);
}

// A block of nothing but 0xFF yields an empty optional instead of a mail, so a caller must be
// ready to send nothing for a block. The address still advances: frame 3 is at 0x4400 + 0x200 =
// 0x4600.
TEST(MBM, ErasedBlocksAreSkippedExceptTheOneBeforeTheLast) {
  std::atomic<uint16_t> msgId{0};
  MBM mbm({0x4400, 0x5000, 0, 4}, msgId);
  const auto erased = filled(0xFF);
  ASSERT_TRUE(mbm.BuildMail(kProgramStart, nullptr));
  EXPECT_FALSE(mbm.BuildMail(kDataBlock, &erased));  // frame 1
  EXPECT_FALSE(mbm.BuildMail(kDataBlock, &erased));  // frame 2
  auto third = mbm.BuildMail(kDataBlock, &erased);   // frame 3 = count - 1
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Header.FrameNumber, 3);
  EXPECT_EQ(third->Header.OffsetLow, 0x4600);
  // Skipped blocks still took their message ids.
  EXPECT_EQ(third->Header.MsgId, 3);
}

// Counting a mismatch does not step the builder back: the block after 0x4400 is still built for
// 0x4500.
TEST(MBM, BlockAddressMovesWithTheDataAfterADamagedAnswer) {
  std::atomic<uint16_t> msgId{0};
  MBM mbm({0x4400, 0x5000, 0, 4}, msgId);
  const auto data = filled(1);
  mbm.BuildMail(kProgramStart, nullptr);
  mbm.BuildMail(kDataBlock, &data);
  mbm.countMismatch();
  auto second = mbm.BuildMail(kDataBlock, &data);
  EXPECT_EQ(second->Header.OffsetLow, 0x4500);
  EXPECT_EQ(mbm.mismatches(), 1);
}

TEST(MBM, ImageBlockReadsErasedFlashOutsideTheImage) {
  const std::vector<uint8_t> image{1, 2, 3, 4};
  // The block begins two bytes before the image, so image byte 0 lands at index 2, byte 3 at index
  // 5, and index 6 is already past the end.
  auto b = imageBlock(image, 0x1000, 0x1000 - 2);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[5], 4);
  EXPECT_EQ(b[6], 0xFF);
  // A block here runs over the top of the 32-bit address range, and must still read as erased
  // rather than wrap into the image.
  EXPECT_EQ(imageBlock(image, 0x1000, 0xFFFFFF80)[0], 0xFF);
  // The end is exclusive and a started block counts whole: 0x200 bytes make 2 blocks, 0x201 make
  // 3. An end at or below the start gives 0, not a huge unsigned difference.
  EXPECT_EQ(blockCountOf(0x4400, 0x4600), 2);
  EXPECT_EQ(blockCountOf(0x4400, 0x4601), 3);
  EXPECT_EQ(blockCountOf(0x4400, 0x4400), 0);
  EXPECT_EQ(blockCountOf(0x4400, 0x4000), 0);
}

using Loader = vrcwire_test::LoaderTest;

TEST_F(Loader, CFamilyWindowsByExecutionAddress) {
  struct Case {
    const char* name;
    std::string header;
    uint32_t address;
    size_t size;
    uint32_t exec;
    const char* box;  // nullptr: loads
    int result;
    uint32_t start, end;
  };
  // Without a header, or with a VRC one, the result is the number of whole 256-byte blocks plus
  // one: 0x280 bytes give 2 + 1. The VRS window of 0x300 bytes gives plain 3. The end is start
  // plus size. The last three rows return 0 without showing a box.
  const Case cases[] = {
      {"low exec", "", 0x4400, 0x300, 0x6000, nullptr, 3 + 1, 0x4400, 0x4700},
      {"exec at 0x10000", "", 0x4400, 0x100, 0x10000, nullptr, 1 + 1, 0x4400, 0x4500},
      {"high exec", "", 0x10400, 0x280, 0x20000, nullptr, 2 + 1, 0x10400, 0x10680},
      {"exec 0x40000", "", 0x10400, 0x100, 0x40000, "This file is not supported by this Trelvo", 0, 0, 0},
      {"below the window", "", 0x1000, 0x100, 0x6000, "This is not an ZYM firmware file", 0, 0, 0},
      {"VRC module 1", vrcHeader(1), 0x4400, 0x200, 0x6000, nullptr, 3, 0x4400, 0x4600},
      {"VRC module 2", vrcHeader(2), 0x4400, 0x200, 0x6000, "Mismatch between filetype and target", 0, 0, 0},
      {"VRS window", e2e::headerRecord("VRS", 0x0101, 0x10400, 0x10FFF), 0x10400, 0x300, 0x10000, nullptr, 3,
       0x10400, 0x10700},
      {"VRS other module", e2e::headerRecord("VRS", 0x0102, 0x10400, 0x10FFF), 0x10400, 0x300, 0x10000,
       "Mismatch between filetype and target", 0, 0, 0},
      {"VRS window under 256 bytes", e2e::headerRecord("VRS", 0x0101, 0x10400, 0x10FFF), 0x10400, 0xFF, 0x10000,
       nullptr, 0, 0, 0},
      {"header start above the data", e2e::headerRecord("VRS", 0x0101, 0x20000, 0x20FFF), 0x10400, 0x300, 0x10000,
       nullptr, 0, 0, 0},
      {"CRC end below start", e2e::headerRecord("VRS", 0x0101, 0x10400, 0x10000), 0x10400, 0x300, 0x10000, nullptr,
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer must be queued first, because the box comes up inside the load call.
    if (c.box) ui.expectBox("Error", c.box, zym::ui::Answer::Ok);
    const auto path = writeFile("c.s19", firmwareText(c.header, c.address, pattern(c.size), c.exec));
    TFwDlForm record;
    EXPECT_EQ(LoadFirmwareImage(*lib, record, path), c.result);
    if (c.result > 0) {
      EXPECT_EQ(record.start, c.start);
      EXPECT_EQ(record.end, c.end);
    }
  }
}

// An unknown header tag gives -1 from both loaders, which sets it apart from the 0 of the other
// refusals.
TEST_F(Loader, ForeignHeaderIsRefused) {
  std::string header = e2e::headerRecord("VRX", 1, 0, 0);
  const auto path = writeFile("x.s19", firmwareText(header, 0x4400, pattern(0x200), 0x6000));
  TFwDlForm c;
  EXPECT_EQ(LoadFirmwareImage(*lib, c, path), -1);
  TFwDlVrsForm s;
  EXPECT_EQ(LoadVrsFirmwareImage(*lib, s, path), -1);
}

TEST_F(Loader, PathsLongerThan259CharactersAreRefusedWhole) {
  TFwDlForm record;
  EXPECT_EQ(LoadFirmwareImage(*lib, record, "/tmp/" + std::string(300, 'a')), 0);
}

TEST_F(Loader, SFamilyWindowsByExecutionAddress) {
  struct Case {
    const char* name;
    std::string header;
    uint32_t address;
    size_t size;
    uint32_t exec;
    const char* box;
    int result;
    uint32_t start, firstBlock;
  };
  // Here the result is the block count rounded up, with nothing added: 0x2480 bytes give 0x25 and
  // 0x301 give 4. With execution address 0x8400, start takes that address while the blocks still
  // begin at 0x6000, so the two fields must not be swapped.
  const Case cases[] = {
      {"exec 0x4000..0x7FFF", "", 0x4400, 0x300, 0x6000, nullptr, 3, 0x4400, 0x4400},
      {"exec 0x8400", "", 0x6000, 0x2480, 0x8400, nullptr, 0x25, 0x8400, 0x6000},
      {"exec above 0x10000", "", 0x10400, 0x100, 0x20000, nullptr, 1, 0x10400, 0x10400},
      {"exec above 0x3FFFF", "", 0x10400, 0x100, 0x40000, "This file is not supported by this Trelvo", 0, 0, 0},
      {"beyond the limit", "", 0x1F000, 0x2000, 0x6000, "This file is not supported by Trelvo", 0, 0, 0},
      {"below the first block", "", 0x1000, 0x100, 0x6000, "This is not an ZYM firmware file", 0, 0, 0},
      {"VRS window", e2e::headerRecord("VRS", 0x0101, 0x10400, 0x10FFF), 0x10400, 0x301, 0x10000, nullptr, 4,
       0x10400, 0x10400},
      {"VRC header", vrcHeader(1), 0x4400, 0x200, 0x6000, "Mismatch between filetype and target", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.box) ui.expectBox("Error", c.box, zym::ui::Answer::Ok);
    const auto path = writeFile("s.s19", firmwareText(c.header, c.address, pattern(c.size), c.exec));
    TFwDlVrsForm record;
    EXPECT_EQ(LoadVrsFirmwareImage(*lib, record, path), c.result);
    // A refused file is checked by its result alone; the record's fields are compared only after a
    // load.
    if (c.result > 0) {
      EXPECT_EQ(record.start, c.start);
      EXPECT_EQ(record.firstBlock, c.firstBlock);
      // After a load the current block stands at the first one, not at start, which differs in the
      // 0x8400 row.
      EXPECT_EQ(record.currentBlock, c.firstBlock);
    }
  }
}

}  // namespace
