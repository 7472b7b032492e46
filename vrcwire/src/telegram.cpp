/*
 * Builds and checks the bytes of both frame formats without touching a port. Outgoing data becomes
 * a finished byte array; incoming bytes pass through an assembler that counts positions, one byte
 * at a time for replies and one read at a time for mails. The two formats send the CRC in opposite
 * byte orders: a standard value of 0xABCD goes out as CD AB in a request telegram and as AB CD in
 * a mail.
 */
#include "telegram.h"

#include <algorithm>
#include <cstring>

#include "support/crc.h"

namespace zym::vrcwire {

std::vector<uint8_t> buildTelegram(uint8_t command, std::span<const uint8_t> data) {
  // The length field is a single byte, so data beyond 255 bytes is cut off.
  const size_t length = std::min(data.size(), kMaxTelegramData);
  std::vector<uint8_t> t;
  t.reserve(length + 5);
  t.push_back(kStx);
  t.push_back(command);
  t.push_back(static_cast<uint8_t>(length));
  t.insert(t.end(), data.begin(), data.begin() + static_cast<long>(length));
  // Starts behind the STX and covers command, length and data, hence length + 2 bytes.
  const uint16_t crc = CRC().Calculate(t.data() + 1, length + 2);
  // CRC::Calculate's high byte is the standard value's low byte.
  t.push_back(static_cast<uint8_t>(crc >> 8));
  t.push_back(static_cast<uint8_t>(crc & 0xFF));
  return t;
}

// The position decides what a byte means. With a length of 2, bytes 0 to 2 are STX, command and
// length, 3 and 4 data, 5 and 6 the CRC, and 7 an overrun. The position advances whatever the
// result, so the caller must reset() before the next reply, also after NotStx.
ReplyAssembler::Step ReplyAssembler::feed(uint8_t byte) {
  const size_t j = index_++;
  if (j == 0) {
    record_.stx = byte;
    return byte == kStx ? Step::More : Step::NotStx;
  }
  if (j == 1) {
    record_.command = byte;
    return Step::More;
  }
  if (j == 2) {
    record_.length = byte;
    return Step::More;
  }
  if (dataIndex_ < record_.length) {
    record_.data[dataIndex_++] = byte;
    return Step::More;
  }
  if (j >= static_cast<size_t>(record_.length) + 5) return Step::Overrun;
  if (j == static_cast<size_t>(record_.length) + 3) {
    record_.crc1 = byte;
    return Step::More;
  }
  record_.crc2 = byte;
  // Relies on the packed record: command, length and data lie next to each other, just as they
  // were sent.
  const uint16_t crc = CRC().Calculate(&record_.command, static_cast<size_t>(record_.length) + 2);
  const uint16_t got = static_cast<uint16_t>(record_.crc1 << 8 | record_.crc2);
  return crc == got ? Step::Complete : Step::CrcMismatch;
}

std::array<uint8_t, kMailSize> encodeMail(const Mail& mail) {
  std::array<uint8_t, kMailSize> out{};
  const uint16_t* words = reinterpret_cast<const uint16_t*>(&mail.Header);
  for (size_t i = 0; i < sizeof(MailHeader) / 2; ++i) {
    uint16_t w;
    std::memcpy(&w, reinterpret_cast<const uint8_t*>(words) + 2 * i, 2);
    // Shifting the value makes the order independent of the host: 0x1234 is written as 0x12 0x34.
    // Only header words are treated so; the mail data is copied unchanged.
    out[2 * i] = static_cast<uint8_t>(w >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(w & 0xFF);
  }
  std::memcpy(out.data() + sizeof(MailHeader), mail.Data, sizeof mail.Data);
  return out;
}

Mail decodeMail(std::span<const uint8_t, kMailSize> bytes) {
  Mail mail{};
  uint8_t* words = reinterpret_cast<uint8_t*>(&mail.Header);
  for (size_t i = 0; i < sizeof(MailHeader) / 2; ++i) {
    const uint16_t w = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    std::memcpy(words + 2 * i, &w, 2);
  }
  std::memcpy(mail.Data, bytes.data() + sizeof(MailHeader), sizeof mail.Data);
  return mail;
}

std::array<uint8_t, kMailTelegramSize> buildMailTelegram(const Mail& mail) {
  std::array<uint8_t, kMailTelegramSize> out{};
  const auto bytes = encodeMail(mail);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  const uint16_t crc = CRC().Calculate(out.data(), kMailSize);
  // The standard value's high byte first: CRC::Calculate's low byte.
  out[kMailSize] = static_cast<uint8_t>(crc & 0xFF);
  out[kMailSize + 1] = static_cast<uint8_t>(crc >> 8);
  return out;
}

std::optional<MailFrameReceiver::Frame> MailFrameReceiver::poll(std::span<const uint8_t> bytes) {
  // Bytes left from the read that completed the last frame come first.
  std::vector<uint8_t> in = std::move(rest_);
  rest_.clear();
  in.insert(in.end(), bytes.begin(), bytes.end());
  // With 200 bytes collected and 100 arriving, 90 complete the frame and 10 wait in rest_ for the
  // next poll.
  const size_t room = kMailTelegramSize - position_;
  const size_t take = std::min(room, in.size());
  std::copy_n(in.data(), take, buffer_.data() + position_);
  position_ = static_cast<uint16_t>(position_ + take);
  if (position_ < kMailTelegramSize) return std::nullopt;
  rest_.assign(in.begin() + static_cast<long>(take), in.end());
  // Answers come in order, so when more than one whole frame waits behind
  // this one the older ones answer earlier mails: only the newest whole
  // frame and a frame still arriving behind it are kept.
  if (rest_.size() > kMailTelegramSize) {
    // Only whole frames are cut, so the rest still begins at a frame start: of 700 bytes the first
    // 290 go and 410 stay, one frame and 120 bytes of the next.
    const size_t older = (rest_.size() / kMailTelegramSize - 1) * kMailTelegramSize;
    rest_.erase(rest_.begin(), rest_.begin() + static_cast<long>(older));
  }
  position_ = 0;
  Frame f;
  const uint16_t crc = CRC().Calculate(buffer_.data(), kMailSize);
  // Shown as the standard value, the way it travels.
  f.computed = static_cast<uint16_t>(crc << 8 | crc >> 8);
  f.received = static_cast<uint16_t>(buffer_[kMailSize] << 8 | buffer_[kMailSize + 1]);
  f.crcMatches = f.computed == f.received;
  return f;
}

}  // namespace zym::vrcwire
