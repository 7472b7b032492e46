// CRC-16/XMODEM against its check value and against Boost's independent
// implementation of the same parameters.
#include <gtest/gtest.h>

#include <boost/crc.hpp>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "support/crc_xmodem.h"

using zym::XmodemCRC;

namespace {

std::uint16_t boostXmodem(const std::vector<std::uint8_t>& v) {
  // Boost's crc_xmodem_type is a reflected variant; spell the parameters out.
  boost::crc_optimal<16, 0x1021, 0, 0, false, false> c;
  c.process_bytes(v.data(), v.size());
  return static_cast<std::uint16_t>(c.checksum());
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(XmodemCRC, KnownValues) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint16_t crc;
  } cases[] = {
      {"check string", bytes("123456789"), 0x31C3},
      {"empty", {}, 0x0000},
      {"one zero byte", {0x00}, 0x0000},
      {"letter A", bytes("A"), 0x58E5},
  };
  XmodemCRC crc;
  for (const auto& c : cases) EXPECT_EQ(crc.Calculate(c.data), c.crc) << c.name;
}

TEST(XmodemCRC, TableIsTheStandardOne) {
  const auto& t = XmodemCRC::Table();
  EXPECT_EQ(t[0], 0x0000);
  EXPECT_EQ(t[1], 0x1021);
  EXPECT_EQ(t[2], 0x2042);
  EXPECT_EQ(t[255], 0x1EF0);
}

TEST(XmodemCRC, AgreesWithBoostOnBlocks) {
  XmodemCRC crc;
  // A block of 128 characters '1' as one data field of an XMODEM block.
  std::vector<std::uint8_t> ones(128, 0x31);
  EXPECT_EQ(crc.Calculate(ones), boostXmodem(ones));
  std::mt19937 rng(7);
  for (std::size_t len : {1u, 127u, 128u, 1024u, 4099u}) {
    std::vector<std::uint8_t> v(len);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(crc.Calculate(v), boostXmodem(v)) << len;
  }
}
