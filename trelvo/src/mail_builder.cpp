/*
 * Builds the mail due for a download state: the header first, then the image bytes, or the CRC,
 * address range and time stamp. The program-start state resets the address and block number, and
 * every program-block call advances both, so blocks must be built in order after it. The message
 * counter is shared by all builders.
 */
#include "mail_builder.h"

#include <algorithm>
#include <cstring>

namespace trelvo {
namespace {

constexpr uint16_t kInfoPrepare = 0x4006;
constexpr uint16_t kInfoProgram = 0x4004;
constexpr size_t kStampBytes = 29;  // data bytes 10-38

}  // namespace

std::string TimeStampText(const std::tm& local) {
  char date[64] = {};
  char time[64] = {};
  std::strftime(date, sizeof date, "%x", &local);
  std::string text = "Updated: ";
  text += date;
  // At exactly midnight the date stands alone.
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
    std::strftime(time, sizeof time, "%X", &local);
    text += ' ';
    text += time;
  }
  return text;
}

uint16_t& MBM::MessageCounter() {
  static uint16_t counter = 0;
  return counter;
}

std::function<std::tm()>& MBM::LocalTime() {
  static std::function<std::tm()> fn;
  return fn;
}

MBM::MBM(const zym::S19& image, const ImageWindow& window)
    : image_(image), window_(window), blockCount_(BlockCount(window)) {}

Mail MBM::Header(uint16_t msgInfo, uint16_t command, uint16_t dataSize, uint16_t frameCount, uint16_t frameNumber,
                 uint32_t offset) {
  // Bytes beyond the mail's own data go out as zeros.
  Mail m{};
  m.Header.MsgInfo = msgInfo;
  m.Header.Command = command;
  m.Header.DataSize = dataSize;
  m.Header.FrameCount = frameCount;
  m.Header.FrameNumber = frameNumber;
  // The offset travels as two halves: 0x00012300 gives OffsetHigh 0x0001 and OffsetLow 0x2300.
  m.Header.OffsetHigh = static_cast<uint16_t>(offset >> 16);
  m.Header.OffsetLow = static_cast<uint16_t>(offset);
  return m;
}

std::optional<Mail> MBM::Build(int32_t state) {
  Mail m{};
  bool send = true;
  switch (state) {
    case kPrepare1: m = Header(kInfoPrepare, 1, 0); break;
    case kPrepare2: m = Header(kInfoPrepare, 2, 0); break;
    case kErase: m = Header(kInfoPrepare, 3, 0); break;
    case kProgramStart:
      // One block too low on purpose, because kProgramBlocks adds 256 before it uses the address:
      // with check at 0x10000 this holds 0xFF00 and block 1 goes to 0x10000.
      address_ = window_.check - 256;
      k_ = 0;
      m = Header(kInfoProgram, 1, 8);
      break;
    case kProgramBlocks: {
      // Block numbers start at 1 and wrap from 0xFFFF back to 1, so 0 only ever means that no
      // block has been built yet.
      k_ = k_ == 0xFFFF ? 1 : static_cast<uint16_t>(k_ + 1);
      // Every block moves the address on, whatever happened to earlier
      // replies, so data never lands at another block's address.
      address_ += 256;
      m = Header(kInfoProgram, 2, 256, blockCount_, k_, address_);
      bool erased = true;
      for (uint32_t i = 0; i < 256; ++i) {
        m.Data[i] = ImageByte(image_, uint64_t{address_} + i);
        erased = erased && m.Data[i] == 0xFF;
      }
      // A block of nothing but 0xFF is left out unless its number is blockCount_ - 1 or - 2; with
      // 10 blocks those are 9 and 8.
      send = !erased || k_ == static_cast<uint16_t>(blockCount_ - 1) || k_ == static_cast<uint16_t>(blockCount_ - 2);
      if (send) bytesSent_ += 256;
      break;
    }
    case kChecksum: {
      m = Header(kInfoProgram, 3, 2);
      const uint16_t crc = image_.Crc();
      m.Data[0] = static_cast<uint8_t>(crc >> 8);
      m.Data[1] = static_cast<uint8_t>(crc);
      const uint32_t from = window_.base + 1;
      for (int i = 0; i < 4; ++i) {
        m.Data[2 + i] = static_cast<uint8_t>(from >> (24 - 8 * i));
        m.Data[6 + i] = static_cast<uint8_t>(window_.end >> (24 - 8 * i));
      }
      std::tm local{};
      if (LocalTime()) {
        local = LocalTime()();
      } else {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &local);
      }
      const std::string stamp = TimeStampText(local);
      // A longer stamp is cut at 29 bytes; a shorter one is followed by the zeros Header left.
      std::memcpy(m.Data + 10, stamp.data(), std::min(stamp.size(), kStampBytes));
      break;
    }
    default: return std::nullopt;
  }
  uint16_t& counter = MessageCounter();
  m.Header.MsgId = counter++;
  if (!send) return std::nullopt;
  mail_ = m;
  return m;
}

}  // namespace trelvo
