// MBM: builds the mails of the mailbox flash protocol as the C-family flash
// loader takes them: three erase mails, program start, one mail per 256-byte
// block, the checksum. Pure data work; the mailbox phase sends what it builds.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "zym/vrs.h"

namespace zym::vrcwire {

// Steps of the mailbox phase.
enum MailStep : int { kErase1 = 0, kErase2 = 1, kErase3 = 2, kProgramStart = 3, kDataBlock = 4, kChecksum = 5, kDone = 6 };

constexpr uint32_t kBlockBytes = 256;

// What a download tells the builder about its image.
struct MailImage {
  uint32_t start = 0;      // address of the first data block
  uint32_t crcEnd = 0;     // last address the CRC covers
  uint16_t crc = 0;        // as CRC::Calculate returns it
  uint16_t blockCount = 0;
};

// The 256 bytes at address of an image whose byte 0 holds address base;
// bytes outside the image read as erased flash (0xFF).
std::array<uint8_t, kBlockBytes> imageBlock(std::span<const uint8_t> image, uint32_t base, uint32_t address);

// Blocks from start up to end (one past the last used byte), rounded up.
uint16_t blockCountOf(uint32_t start, uint32_t end);

class MBM {
 public:
  // msgId is the library-wide message counter: every built mail, also a
  // skipped block, takes its value and raises it.
  MBM(const MailImage& image, std::atomic<uint16_t>& msgId);

  // Builds the mail of step; for a data block, bytes are the block's image
  // bytes. Nothing for an erased block that need not be sent.
  std::optional<Mail> BuildMail(int step, const std::array<uint8_t, kBlockBytes>* bytes);

  // The mail last built (sent again, unchanged, after an error answer).
  const Mail& mail() const { return mail_; }
  // Address of the block the next data mail carries.
  uint32_t nextBlockAddress() const { return blockAddress_ + kBlockBytes; }
  uint32_t blockAddress() const { return blockAddress_; }
  uint16_t blockCount() const { return image_.blockCount; }
  uint16_t frameNumber() const { return frameNumber_; }
  // Answers whose CRC did not match; kept for the trace.
  uint16_t mismatches() const { return mismatches_; }
  void countMismatch() { ++mismatches_; }
  void resetMismatches() { mismatches_ = 0; }

  // The checksum mail's time stamp; the local clock unless a test sets it.
  void setTimeStamp(std::function<std::string()> stamp) { stamp_ = std::move(stamp); }
  static std::string localTimeStamp();

 private:
  void header(uint16_t info, uint16_t command, uint16_t dataSize, uint16_t frameCount, uint16_t frameNumber,
              uint32_t offset);

  MailImage image_;
  std::atomic<uint16_t>& msgId_;
  Mail mail_{};
  uint32_t blockAddress_;
  uint16_t frameNumber_ = 0;
  uint16_t mismatches_ = 0;
  std::function<std::string()> stamp_;
};

}  // namespace zym::vrcwire
