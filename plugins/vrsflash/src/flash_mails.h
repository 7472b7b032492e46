// The mails of the S-family mailbox flash protocol and their wire form.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "zym/vrs.h"

namespace vrsflash {

// MsgInfo words of the requests.
inline constexpr uint16_t kInfoPrepare = 0x4006;
inline constexpr uint16_t kInfoProgram = 0x4004;
inline constexpr uint16_t kInfoSoftwareReset = 0x4005;

// Commands under kInfoPrepare and kInfoProgram.
inline constexpr uint16_t kCommandPrepare1 = 1;
inline constexpr uint16_t kCommandPrepare2 = 2;
inline constexpr uint16_t kCommandErase = 3;
inline constexpr uint16_t kCommandModuleInfo = 18;
inline constexpr uint16_t kCommandProgramStart = 1;
inline constexpr uint16_t kCommandProgramBlock = 2;
inline constexpr uint16_t kCommandChecksum = 3;

inline constexpr size_t kBlockSize = 256;
// The checksum mail says DataSize 2 yet the module takes this many bytes.
inline constexpr size_t kChecksumBlockBytes = 38;
inline constexpr size_t kTimeStampBytes = 28;

// A request with FrameCount and FrameNumber 1, offsets 0 and no data unless
// given; the eight extended words are 0.
Mail MakeMail(uint16_t msgId, uint16_t msgInfo, uint16_t command, uint16_t dataSize = 0, uint16_t frameCount = 1,
              uint16_t frameNumber = 1, uint32_t offset = 0);

// A refusal: bit 15 or bit 14 of the reply's MsgInfo.
inline bool IsRefused(uint16_t msgInfo) { return (msgInfo & 0xC000) != 0; }

// "Updated: " and the local date and time (short date, a blank, long time;
// the date alone at exactly midnight), not cut.
std::string TimeStampText(const std::tm& local);

// The 38 data bytes of the image source's checksum mail: the CRC high byte
// first, the window start + 1, the window end (both big-endian), then the
// time stamp cut to 28 characters and padded with zeros.
std::array<uint8_t, kChecksumBlockBytes> ChecksumBlock(uint16_t crc, uint32_t windowStart, uint32_t windowEnd,
                                                       std::string_view stamp);

// The mail as it lies in a mailbox: the 16 header words big-endian, then
// dataBytes data bytes.
std::vector<uint8_t> MailboxBytes(const Mail& mail, size_t dataBytes);

// "Mailbox error. \nCommand: 0x%04X\nMessage:  0x%04X" and its siblings.
std::string MailText(const char* lead, uint16_t command, uint16_t msgInfo);

}  // namespace vrsflash
