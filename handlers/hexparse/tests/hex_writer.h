// Intel hex files for tests and benchmarks: single records with their
// checksum, random files with gaps and extended-address records together with
// the bytes they hold, and what srec_cat extracts from a file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zymtest {

// ":" count address type data checksum, upper-case, with CR LF.
std::string hexRecord(uint8_t type, uint16_t address, std::span<const uint8_t> data = {});
std::string hexRecord(uint8_t type, uint16_t address, std::initializer_list<uint8_t> data);
inline std::string hexEnd() { return ":00000001FF\r\n"; }

struct HexFile {
  std::string text;
  std::map<uint32_t, uint8_t> bytes;  // address -> byte
  uint64_t dataBytes = 0;
  uint32_t records = 0;               // data records written
};

struct HexFileShape {
  uint32_t dataBytes = 4096;   // about this many data bytes
  uint32_t addressSpan = 0x40000;  // all addresses lie below
  unsigned maxRecord = 32;     // data bytes per record, 1..255
  bool gaps = true;
  bool extendedRecords = true; // 02 and 04 records (and 03/05 start records)
};

HexFile randomHexFile(uint32_t seed, const HexFileShape& shape = {});

// Writes text to path; false on failure.
bool writeText(const std::string& path, const std::string& text);

// The bytes srec_cat finds in an Intel hex file (converted to binary twice,
// gaps filled with 0x00 and with 0xFF, so a gap is told from a data byte).
// nullopt when srec_cat is missing or fails; *why then says which.
std::optional<std::map<uint32_t, uint8_t>> srecCatBytes(const std::string& hexPath, uint32_t addressSpan,
                                                        std::string* why);

}  // namespace zymtest
