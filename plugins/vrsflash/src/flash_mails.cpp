/*
 * Builds request mails and the data of the checksum mail, and turns a mail into mailbox bytes. A
 * Mail holds its header as words in host order; MailboxBytes writes each word high byte first, so
 * the wire form doesn't depend on the host.
 */
#include "flash_mails.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vrsflash {

Mail MakeMail(uint16_t msgId, uint16_t msgInfo, uint16_t command, uint16_t dataSize, uint16_t frameCount,
              uint16_t frameNumber, uint32_t offset) {
  Mail m{};
  m.Header.MsgId = msgId;
  m.Header.MsgInfo = msgInfo;
  m.Header.Command = command;
  m.Header.DataSize = dataSize;
  m.Header.FrameCount = frameCount;
  m.Header.FrameNumber = frameNumber;
  // The offset is split over two words: 0x00012345 gives 0x0001 and 0x2345.
  m.Header.OffsetHigh = static_cast<uint16_t>(offset >> 16);
  m.Header.OffsetLow = static_cast<uint16_t>(offset & 0xFFFF);
  return m;
}

std::string TimeStampText(const std::tm& local) {
  char date[64] = {};
  char time[64] = {};
  std::strftime(date, sizeof date, "%x", &local);
  std::string text = "Updated: ";
  text += date;
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
    std::strftime(time, sizeof time, "%X", &local);
    text += ' ';
    text += time;
  }
  return text;
}

std::array<uint8_t, kChecksumBlockBytes> ChecksumBlock(uint16_t crc, uint32_t windowStart, uint32_t windowEnd,
                                                       std::string_view stamp) {
  std::array<uint8_t, kChecksumBlockBytes> b{};
  b[0] = static_cast<uint8_t>(crc >> 8);
  b[1] = static_cast<uint8_t>(crc);
  // A windowStart of 0x3FFF gives 0x4000, stored in bytes 2 to 5 as 00 00 40 00.
  const uint32_t from = windowStart + 1;
  for (int i = 0; i < 4; ++i) {
    b[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(from >> (24 - 8 * i));
    b[6 + static_cast<size_t>(i)] = static_cast<uint8_t>(windowEnd >> (24 - 8 * i));
  }
  // The stamp starts at byte 10, and 10 + 28 fills the 38 bytes exactly. A shorter stamp leaves
  // the zeros of the initialised array behind it.
  const size_t n = std::min(stamp.size(), kTimeStampBytes);
  std::memcpy(b.data() + 10, stamp.data(), n);
  return b;
}

std::vector<uint8_t> MailboxBytes(const Mail& mail, size_t dataBytes) {
  std::vector<uint8_t> out(32 + dataBytes);
  uint16_t words[16];
  std::memcpy(words, &mail.Header, sizeof words);
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(words[i]);
  }
  // The copy stops at the size of mail.Data; bytes asked for beyond it stay 0.
  std::memcpy(out.data() + 32, mail.Data, std::min(dataBytes, sizeof mail.Data));
  return out;
}

std::string MailText(const char* lead, uint16_t command, uint16_t msgInfo) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s \nCommand: 0x%04X\nMessage:  0x%04X", lead, command, msgInfo);
  return buf;
}

}  // namespace vrsflash
