// Building S-record files for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vrsflash::test {

// Builds S-record text in memory for the tests. srecLine is the base: it writes the type, a count
// covering address, data and checksum, then these in hex, ending with the complement of the byte
// sum. headerLine lays out a fixed block of fields and srecFile splits a byte map into records,
// both going through srecLine, and a finished header line can be passed to srecFile to open the
// file. The count is two hex digits, so a record with a four-byte address holds at most 250 data
// bytes.
inline std::string srecLine(int type, uint32_t address, const uint8_t* data, size_t n) {
  const int addrBytes = type == 0 || type == 1 || type == 5 || type == 9 ? 2 : type == 2 || type == 8 ? 3 : 4;
  std::string line = "S" + std::to_string(type);
  const unsigned count = static_cast<unsigned>(addrBytes + n + 1);
  unsigned sum = count;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", count);
  line += buf;
  for (int i = addrBytes - 1; i >= 0; --i) {
    const unsigned b = (address >> (8 * i)) & 0xFF;
    sum += b;
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
  }
  for (size_t i = 0; i < n; ++i) {
    sum += data[i];
    std::snprintf(buf, sizeof buf, "%02X", data[i]);
    line += buf;
  }
  std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
  line += buf;
  return line;
}

// An S020 header record with the given fields in their character positions.
inline std::string headerLine(const char* tag, uint16_t moduleId, uint16_t networkId, uint8_t bootA, uint8_t bootB,
                              uint32_t start, uint32_t end) {
  // 2 address bytes, 29 data bytes and the checksum make 32, hence the count 20 in S020. Bytes not
  // set below stay zero.
  uint8_t d[29] = {};
  d[2] = 1, d[3] = 2, d[4] = 3;
  d[5] = static_cast<uint8_t>(moduleId >> 8), d[6] = static_cast<uint8_t>(moduleId);
  d[7] = static_cast<uint8_t>(networkId >> 8), d[8] = static_cast<uint8_t>(networkId);
  d[9] = bootA, d[10] = bootB;
  for (int i = 0; i < 4; ++i) {
    d[17 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
    d[21 + i] = static_cast<uint8_t>(end >> (24 - 8 * i));
  }
  for (int i = 0; i < 4 && tag[i]; ++i) d[25 + i] = static_cast<uint8_t>(tag[i]);
  return srecLine(0, 0, d, sizeof d);
}

// S3 records of 32 bytes for every byte in the map, then an S7 terminator.
inline std::string srecFile(const std::map<uint32_t, uint8_t>& bytes, uint32_t exec, const std::string& header = {}) {
  std::string text = header.empty() ? std::string() : header + "\n";
  std::vector<uint8_t> run;
  uint32_t runStart = 0;
  auto flush = [&] {
    for (size_t off = 0; off < run.size(); off += 32) {
      const size_t n = std::min<size_t>(32, run.size() - off);
      text += srecLine(3, runStart + static_cast<uint32_t>(off), run.data() + off, n) + "\n";
    }
    run.clear();
  };
  for (const auto& [a, v] : bytes) {
    // The map iterates in ascending order, so a run breaks only at a gap in the addresses.
    if (!run.empty() && a != runStart + run.size()) flush();
    if (run.empty()) runStart = a;
    run.push_back(v);
  }
  flush();
  text += srecLine(7, exec, nullptr, 0) + "\n";
  return text;
}

}  // namespace vrsflash::test
