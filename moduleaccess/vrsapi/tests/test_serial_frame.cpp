// The serial mail frames as bytes: goldens for the requests, and every way a
// reply from the far end can be broken.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "serial_frame.h"

using namespace zym::vrsapi;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the high byte first. The second cast keeps only the low byte, so 0x1234 becomes 12 34.
void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A reply as a well-behaved far end builds it.
Bytes reply(uint16_t status, const Bytes& payload) {
  // Six bytes of length, complement and status come before the payload and two of CRC after it, so
  // an empty payload gives 8 bytes and a two-byte one gives 10.
  Bytes f(6 + payload.size() + 2);
  putBe16(f.data(), static_cast<uint16_t>(f.size()));
  // The complement is taken at the width of size_t and then cut to 16 bits: a size of 8 gives
  // 0xFFF7.
  putBe16(f.data() + 2, static_cast<uint16_t>(~f.size()));
  putBe16(f.data() + 4, status);
  std::copy(payload.begin(), payload.end(), f.begin() + 6);
  // Must come last, because the CRC covers every byte before its own two.
  putBe16(f.data() + f.size() - 2, Crc16Modbus(std::span<const uint8_t>(f.data(), f.size() - 2)));
  return f;
}

// Makes the CRC right again after a test has altered a field, so that a refusal comes from that
// field and not from the checksum.
void reCrc(Bytes& f) { putBe16(f.data() + f.size() - 2, Crc16Modbus(std::span<const uint8_t>(f.data(), f.size() - 2))); }

// The two sizes are separate so that the header can claim more than the frame carries, such as 300
// with 256 bytes or 10 with 4.
Bytes mailPayload(uint16_t dataSize, size_t dataBytes) {
  Bytes p(32 + dataBytes);
  // Header word i holds i in both bytes, so a word decoded from the wrong offset shows: word 1 is
  // 0x0101 and word 15 is 0x0F0F.
  for (int i = 0; i < 16; ++i) putBe16(p.data() + 2 * i, static_cast<uint16_t>(0x0100 * i + i));
  // Byte 6 is word 3, DataSize; this replaces the 0x0303 of the pattern.
  putBe16(p.data() + 6, dataSize);
  for (size_t i = 0; i < dataBytes; ++i) p[32 + i] = static_cast<uint8_t>(i ^ 0xA5);
  return p;
}

TEST(SerialFrameCrc, NineDigitsGive4B37) {
  const std::string digits = "123456789";
  EXPECT_EQ(Crc16Modbus(std::span(reinterpret_cast<const uint8_t*>(digits.data()), digits.size())), 0x4B37);
}

TEST(SerialFrameRequests, Goldens) {
  EXPECT_EQ(EncodeOpenRequest(), (Bytes{0x00, 0x08, 0xFF, 0xF7, 0x00, 0x11, 0x30, 0xA0}));
  const Bytes receive = EncodeReceiveMailRequest(0x1234);
  ASSERT_EQ(receive.size(), 10u);
  // The time-out travels in bytes 6 and 7. The CRC is left to the check below.
  EXPECT_EQ(Bytes(receive.begin(), receive.begin() + 8), (Bytes{0x00, 0x0A, 0xFF, 0xF5, 0x00, 0x26, 0x12, 0x34}));
  EXPECT_TRUE(FrameCrcOk(receive));
}

TEST(SerialFrameRequests, SendMailCarriesAtMost256DataBytesAndTheFilesDataSize) {
  struct Case {
    uint16_t dataSize;
    // 42 is 6 bytes of head, 2 of time-out, 32 of mail header and 2 of CRC. Data adds up to 256,
    // hence 298 for 300 and 0xFFFF too.
    size_t length;
  } cases[] = {{0, 42}, {1, 43}, {256, 298}, {300, 298}, {0xFFFF, 298}};
  for (const Case& c : cases) {
    Mail m{};
    m.Header.MsgId = 0x0102;
    m.Header.DataSize = c.dataSize;
    m.Header.Extended[7] = 0xBEEF;
    for (int i = 0; i < 256; ++i) m.Data[i] = static_cast<uint8_t>(i);
    const Bytes f = EncodeSendMailRequest(m, 10000);
    ASSERT_EQ(f.size(), c.length) << c.dataSize;
    EXPECT_EQ(f[0] << 8 | f[1], static_cast<int>(c.length));
    EXPECT_EQ(static_cast<uint16_t>(f[2] << 8 | f[3]), static_cast<uint16_t>(~c.length));
    EXPECT_EQ(f[4] << 8 | f[5], 0x002A);
    EXPECT_EQ(f[6] << 8 | f[7], 10000);
    EXPECT_EQ(f[8] << 8 | f[9], 0x0102);                       // MsgId, big-endian
    EXPECT_EQ(f[14] << 8 | f[15], c.dataSize);                 // DataSize as the caller gave it
    EXPECT_EQ(f[38] << 8 | f[39], 0xBEEF);                     // last extended word
    if (c.length > 42) {
      // Data starts at byte 40 and each byte equals its index, so the last one before the CRC
      // tells how many were sent: for length 298, byte 295 holds 255.
      EXPECT_EQ(f[c.length - 3], static_cast<uint8_t>(c.length - 43));
    }
    EXPECT_TRUE(FrameCrcOk(f));
  }
}

TEST(SerialFrameReplies, Open) {
  struct Case {
    const char* name;
    Bytes frame;
    VrsResult expected;
  };
  Bytes goodOpen = reply(0, {0x00, 0x01});
  Bytes badComplement = goodOpen;
  badComplement[3] ^= 1;
  // Without this the frame would fail on its CRC as well, and the complement check would go
  // untested.
  reCrc(badComplement);
  Bytes badCrc = goodOpen;
  badCrc[9] ^= 0xFF;
  const Case cases[] = {
      {"offered", goodOpen, VRS_OK},
      {"value 2: no mail service", reply(0, {0x00, 0x02}), VRS_NOT_AVAILABLE},
      {"value 0", reply(0, {0x00, 0x00}), VRS_NOT_AVAILABLE},
      {"far end's status", reply(0x0042, {0x00, 0x01}), 0x0042},
      {"complement", badComplement, VRS_PROTOCOL_ERROR},
      {"crc", badCrc, VRS_PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    // The fixed-size span below needs exactly this many bytes, so a frame of another size must
    // stop the test here.
    ASSERT_EQ(c.frame.size(), kOpenReplyBytes);
    EXPECT_EQ(DecodeOpenReply(std::span<const uint8_t, kOpenReplyBytes>(c.frame.data(), kOpenReplyBytes)), c.expected)
        << c.name;
  }
}

TEST(SerialFrameReplies, SendMail) {
  Bytes lengthTen = reply(0, {});
  putBe16(lengthTen.data(), 10);
  // Complement and CRC both agree with the false 10, which leaves the length word as the only
  // fault.
  putBe16(lengthTen.data() + 2, static_cast<uint16_t>(~10));
  reCrc(lengthTen);
  Bytes badCrc = reply(0, {});
  badCrc[7] ^= 1;
  struct Case {
    const char* name;
    Bytes frame;
    VrsResult expected;
  } const cases[] = {
      {"delivered", reply(0, {}), VRS_OK},
      {"far end's status", reply(0x1234, {}), 0x1234},
      {"length word not 8", lengthTen, VRS_PROTOCOL_ERROR},
      {"crc", badCrc, VRS_PROTOCOL_ERROR},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeSendMailReply(std::span<const uint8_t, kStatusReplyBytes>(c.frame.data(), 8)), c.expected) << c.name;
}

TEST(SerialFrameReplies, ReceiveMail) {
  struct Case {
    const char* name;
    Bytes frame;
    VrsResult expected;
  };
  Bytes badCrc = reply(0, mailPayload(4, 4));
  badCrc.back() ^= 1;
  Bytes lengthLies = reply(0, mailPayload(4, 4));
  // The frame has 44 bytes and claims 45, with complement and CRC made to match the claim.
  putBe16(lengthLies.data(), static_cast<uint16_t>(lengthLies.size() + 1));
  putBe16(lengthLies.data() + 2, static_cast<uint16_t>(~(lengthLies.size() + 1)));
  reCrc(lengthLies);
  const Case cases[] = {
      {"mail with data", reply(0, mailPayload(4, 4)), VRS_OK},
      {"mail of 256 bytes", reply(0, mailPayload(256, 256)), VRS_OK},
      {"DataSize 300 with 256 bytes", reply(0, mailPayload(300, 256)), VRS_OK},
      {"no mail: far end's status", reply(8, {}), 8},
      {"status 0 without a header", reply(0, {}), VRS_PROTOCOL_ERROR},
      {"header cut short", reply(0, Bytes(20, 0)), VRS_PROTOCOL_ERROR},
      {"fewer data bytes than DataSize", reply(0, mailPayload(10, 4)), VRS_PROTOCOL_ERROR},
      {"crc", badCrc, VRS_PROTOCOL_ERROR},
      {"length word not the frame's", lengthLies, VRS_PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    Mail m{};
    // A filler that shows which data bytes the decoder wrote.
    std::memset(m.Data, 0xEE, sizeof m.Data);
    EXPECT_EQ(DecodeMailReply(c.frame, &m), c.expected) << c.name;
    if (c.expected != VRS_OK) {
      EXPECT_EQ(m.Header.MsgId, 0) << c.name << ": a refused reply leaves the record alone";
      continue;
    }
    EXPECT_EQ(m.Header.MsgId, 0x0000) << c.name;
    EXPECT_EQ(m.Header.MsgInfo, 0x0101) << c.name;
    EXPECT_EQ(m.Header.Extended[7], 0x0F0F) << c.name;
    // DataSize keeps the sender's 300 while only 256 bytes are carried, so the comparison is
    // capped.
    const size_t n = std::min<size_t>(m.Header.DataSize, 256);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(m.Data[i], static_cast<uint8_t>(i ^ 0xA5)) << c.name << " byte " << i;
    // A full mail leaves no untouched byte to look at.
    if (n < 256) {
      EXPECT_EQ(m.Data[n], 0xEE) << c.name << ": bytes beyond the mail's data stay";
    }
  }
}

}  // namespace
