// The two frame formats of the C-family serial line: the framed telegram of
// every request and its reply, and the bare 290-byte mail telegram of the
// mailbox phase. Pure byte work, so the receivers can be fuzzed and tested
// without a port.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zym/vrs.h"

namespace zym::vrcwire {

constexpr uint8_t kStx = 0x02;
constexpr size_t kMaxTelegramData = 255;
constexpr size_t kMailTelegramSize = 290;
constexpr size_t kMailSize = 288;

#pragma pack(push, 1)
// The library's one reply record; every reply overwrites it.
struct ReplyRecord {
  uint8_t stx;
  uint8_t command;
  uint8_t length;
  uint8_t data[kMaxTelegramData];
  uint8_t crc1;
  uint8_t crc2;
};
#pragma pack(pop)
static_assert(sizeof(ReplyRecord) == 260);
static_assert(offsetof(ReplyRecord, data) == 3);

// STX, command, length, data, then the CRC-16/MODBUS of command..data with
// the low-order byte of the standard value first (Modbus RTU order).
std::vector<uint8_t> buildTelegram(uint8_t command, std::span<const uint8_t> data);

// Feeds a reply byte by byte into the reply record.
class ReplyAssembler {
 public:
  enum class Step {
    More,         // go on feeding
    Complete,     // a whole reply with a correct CRC is in the record
    CrcMismatch,  // the last CRC byte did not match; a further byte is an overrun
    NotStx,       // the first byte was not STX
    Overrun,      // more bytes than the announced length allows
  };

  explicit ReplyAssembler(ReplyRecord& record) : record_(record) {}
  void reset() {
    index_ = 0;
    dataIndex_ = 0;
  }
  // Some bytes of a reply have been fed since the last reset.
  bool inProgress() const { return index_ > 0; }
  Step feed(uint8_t byte);

 private:
  ReplyRecord& record_;
  size_t index_ = 0;
  size_t dataIndex_ = 0;
};

// The 288 mail bytes (header words big-endian) and the CRC-16/MODBUS over
// them, high-order byte of the standard value first.
std::array<uint8_t, kMailTelegramSize> buildMailTelegram(const Mail& mail);
// Header words to big-endian bytes and back.
std::array<uint8_t, kMailSize> encodeMail(const Mail& mail);
Mail decodeMail(std::span<const uint8_t, kMailSize> bytes);

// Collects mail telegrams by position alone: each poll's bytes are appended
// up to the 290th; a full frame is checked and the position returns to 0
// whatever the outcome. What the read brought beyond that frame starts the
// next one at the next poll: an answer to an earlier mail and the answer to
// the current one can share a read. Of several whole frames behind it only
// the newest is kept (with a frame still arriving behind that one).
class MailFrameReceiver {
 public:
  struct Frame {
    bool crcMatches = false;
    uint16_t computed = 0;  // standard CRC value of bytes 0..287
    uint16_t received = 0;  // bytes 288..289, the first as the high byte
  };

  void reset() {
    position_ = 0;
    rest_.clear();
  }
  // Takes one poll's bytes; a completed frame is returned.
  std::optional<Frame> poll(std::span<const uint8_t> bytes);
  // The receive buffer: the last frame stays here until the next one starts.
  std::array<uint8_t, kMailTelegramSize>& buffer() { return buffer_; }
  uint16_t position() const { return position_; }
  // Bytes wait from an earlier read (poll them even when nothing new came).
  bool hasRest() const { return !rest_.empty(); }

 private:
  std::array<uint8_t, kMailTelegramSize> buffer_{};
  std::vector<uint8_t> rest_;
  uint16_t position_ = 0;
};

}  // namespace zym::vrcwire
