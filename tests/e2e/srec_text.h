// S-record text for the end-to-end tests: records with their checksums, and
// the S020 header record of an S-family firmware file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace e2e {

inline std::string hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// type 0, 1 (16-bit address), 3 (32-bit), 7, 8, 9.
inline std::string srec(int type, uint32_t address, const std::vector<uint8_t>& data) {
  const int addrBytes = type == 0 || type == 1 || type == 9 ? 2 : type == 2 || type == 8 ? 3 : 4;
  unsigned sum = static_cast<unsigned>(addrBytes + data.size() + 1);
  std::string line = "S" + std::to_string(type) + hex2(sum);
  for (int i = addrBytes - 1; i >= 0; --i) {
    sum += (address >> (8 * i)) & 0xFF;
    line += hex2(address >> (8 * i));
  }
  for (uint8_t b : data) {
    sum += b;
    line += hex2(b);
  }
  return line + hex2(~sum) + "\n";
}

// Data records of 32 bytes each for bytes placed from address on.
inline std::string dataRecords(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t off = 0; off < bytes.size(); off += 32) {
    const size_t n = std::min<size_t>(32, bytes.size() - off);
    text += srec(3, address + static_cast<uint32_t>(off),
                 std::vector<uint8_t>(bytes.begin() + static_cast<long>(off), bytes.begin() + static_cast<long>(off + n)));
  }
  return text;
}

// S020 header: family tag, module id, fieldbus 5, boot loader 2.3 and the
// window (StartAddress, EndAddress).
inline std::string headerRecord(const char* tag, uint16_t moduleId, uint32_t start, uint32_t end) {
  std::vector<uint8_t> h(29, 0);
  h[5] = static_cast<uint8_t>(moduleId >> 8), h[6] = static_cast<uint8_t>(moduleId);
  h[8] = 0x05, h[9] = 0x02, h[10] = 0x03;
  for (int i = 0; i < 4; ++i) {
    h[17 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
    h[21 + i] = static_cast<uint8_t>(end >> (24 - 8 * i));
  }
  for (int i = 0; i < 3 && tag[i]; ++i) h[25 + static_cast<size_t>(i)] = static_cast<uint8_t>(tag[i]);
  return srec(0, 0, h);
}

}  // namespace e2e
