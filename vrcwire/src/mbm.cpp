/*
 * Turns a download's image data into the successive mails of the flash protocol, all built in one
 * reused buffer. BuildMail is driven step by step: program start rewinds the frame number and
 * block address, each data step then advances both, and the checksum step closes with CRC, address
 * range and time stamp. The caller cuts each block with imageBlock at nextBlockAddress() before
 * asking for its mail, because building it moves the address on.
 */
#include "mbm.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace zym::vrcwire {
namespace {

constexpr uint16_t kInfoPrepare = 0x4006;
constexpr uint16_t kInfoProgram = 0x4004;
constexpr uint16_t kProgramStartSize = 8;
constexpr uint16_t kChecksumSize = 2;
// The stamp follows the CRC (bytes 0-1) and two addresses (2-5 and 6-9). Prefix and local time
// take 9 + 19 = 28 characters, so the 29th byte stays zero.
constexpr size_t kStampOffset = 10;
constexpr size_t kStampBytes = 29;
constexpr const char* kStampPrefix = "Updated: ";

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

std::array<uint8_t, kBlockBytes> imageBlock(std::span<const uint8_t> image, uint32_t base, uint32_t address) {
  std::array<uint8_t, kBlockBytes> out;
  out.fill(0xFF);
  for (uint32_t i = 0; i < kBlockBytes; ++i) {
    // Widened to 64 bits so a block near the top of the address space cannot wrap to low
    // addresses. With base 0x100 and address 0x80, bytes 0-127 stay 0xFF and byte 128 is image[0].
    const uint64_t a = static_cast<uint64_t>(address) + i;
    if (a < base) continue;
    const uint64_t index = a - base;
    if (index < image.size()) out[i] = image[static_cast<size_t>(index)];
  }
  return out;
}

uint16_t blockCountOf(uint32_t start, uint32_t end) {
  if (end <= start) return 0;
  // 0x4000 to 0x4101 is 257 bytes: (257 + 255) / 256 = 2 blocks.
  return static_cast<uint16_t>((static_cast<uint64_t>(end) - start + kBlockBytes - 1) / kBlockBytes);
}

MBM::MBM(const MailImage& image, std::atomic<uint16_t>& msgId)
    : image_(image), msgId_(msgId), blockAddress_(image.start - kBlockBytes) {}

std::string MBM::localTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void MBM::header(uint16_t info, uint16_t command, uint16_t dataSize, uint16_t frameCount, uint16_t frameNumber,
                 uint32_t offset) {
  MailHeader& h = mail_.Header;
  // Takes the old value and raises the shared counter in one atomic step; after 65535 it continues
  // at 0.
  h.MsgId = msgId_.fetch_add(1);
  h.MsgInfo = info;
  h.Command = command;
  h.DataSize = dataSize;
  h.FrameCount = frameCount;
  h.FrameNumber = frameNumber;
  h.OffsetHigh = static_cast<uint16_t>(offset >> 16);
  h.OffsetLow = static_cast<uint16_t>(offset & 0xFFFF);
  std::fill(std::begin(h.Extended), std::end(h.Extended), uint16_t{0});
}

std::optional<Mail> MBM::BuildMail(int step, const std::array<uint8_t, kBlockBytes>* bytes) {
  switch (step) {
    case kErase1:
    case kErase2:
    case kErase3:
      header(kInfoPrepare, static_cast<uint16_t>(step + 1), 0, 1, 1, 0);
      return mail_;
    case kProgramStart:
      mail_.Data[0] = 0;
      frameNumber_ = 0;
      // One block before the start, since the data step adds 256 before use; for a start below 256
      // the unsigned wrap cancels out there.
      blockAddress_ = image_.start - kBlockBytes;
      header(kInfoProgram, 1, kProgramStartSize, 1, 1, 0);
      return mail_;
    case kDataBlock: {
      ++frameNumber_;
      // The address moves with the data whatever came in between: a frame
      // that arrived damaged must not shift every later block in the flash.
      blockAddress_ += kBlockBytes;
      header(kInfoProgram, 2, kBlockBytes, image_.blockCount, frameNumber_, blockAddress_);
      std::array<uint8_t, kBlockBytes> block;
      block.fill(0xFF);
      // Without bytes the block counts as erased.
      if (bytes) block = *bytes;
      std::memcpy(mail_.Data, block.data(), kBlockBytes);
      const bool erased = std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; });
      if (erased && frameNumber_ + 1 != image_.blockCount) return std::nullopt;
      return mail_;
    }
    case kChecksum: {
      header(kInfoProgram, 3, kChecksumSize, 1, 1, 0);
      // Clears what the last data block left in the shared buffer, so the bytes after the stamp go
      // out as zero.
      std::memset(mail_.Data, 0, sizeof mail_.Data);
      mail_.Data[0] = static_cast<uint8_t>(image_.crc >> 8);
      mail_.Data[1] = static_cast<uint8_t>(image_.crc & 0xFF);
      putBe32(mail_.Data + 2, image_.start + 1);
      putBe32(mail_.Data + 6, image_.crcEnd);
      const std::string stamp = kStampPrefix + (stamp_ ? stamp_() : localTimeStamp());
      std::memcpy(mail_.Data + kStampOffset, stamp.data(), std::min(stamp.size(), kStampBytes));
      return mail_;
    }
    default: return std::nullopt;
  }
}

}  // namespace zym::vrcwire
