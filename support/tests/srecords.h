// Building S-record lines for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zymtest {

// The count byte covers address, data and checksum, so it holds at most 252 data bytes with a
// two-byte address. Example: type 1, address 0, data AA BB gives 05 00 00 AA BB, sum 0x16A, low
// byte 6A, complement 95, hence "S1050000AABB95".
inline std::string srecord(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  const int addressBytes = (type == 2 || type == 8) ? 3 : (type == 3 || type == 7) ? 4 : 2;
  std::vector<std::uint8_t> bytes;
  bytes.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
  for (int k = addressBytes - 1; k >= 0; --k) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * k)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(~sum));
  std::string line = "S" + std::to_string(type);
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

// Counts up from first and wraps after 255: fill(3, 0xFE) gives FE, FF, 00.
inline std::vector<std::uint8_t> fill(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

}  // namespace zymtest
