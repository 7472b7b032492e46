/*
 * Builds hex text together with the bytes it should decode to, and obtains a second opinion on
 * those bytes from srec_cat. randomHexFile walks a cursor upwards through the address space, emits
 * each record through hexRecord and notes the same bytes in a map. srecCatBytes turns a file on
 * disk into a map of the same form, so a test can compare both with what a reader returns.
 */
#include "hex_writer.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "tool_runner.h"

namespace zymtest {

// The count field is one byte, so data may hold at most 255 bytes. The checksum is the negated sum
// modulo 256: the end record adds up to 01, which gives FF.
std::string hexRecord(uint8_t type, uint16_t address, std::span<const uint8_t> data) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string out = ":";
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    out += pair;
  }
  return out + "\r\n";
}

std::string hexRecord(uint8_t type, uint16_t address, std::initializer_list<uint8_t> data) {
  return hexRecord(type, address, std::span<const uint8_t>(data.begin(), data.size()));
}

// The cursor only moves up, so no address is written twice and dataBytes equals the size of the
// bytes map. The result may hold fewer bytes than asked for when the address span runs out.
HexFile randomHexFile(uint32_t seed, const HexFileShape& shape) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  HexFile f;
  // Records never cross the 64 KiB window of the base in force, so every
  // reader agrees on their addresses.
  uint32_t base = 0;
  bool startWritten = false;
  uint32_t cursor = shape.gaps ? pick(0, 0x100) : 0;
  // Kept at 1 or more because pick needs lo <= hi, and at 255 or less to fit the count byte.
  const unsigned maxRecord = std::max(1u, std::min(255u, shape.maxRecord));
  while (f.dataBytes < shape.dataBytes) {
    uint32_t len = pick(1, maxRecord);
    if (shape.gaps && pick(0, 7) == 0) cursor += pick(1, 0x2000);
    if (cursor + len > shape.addressSpan) break;
    // cursor >= base comes first, as the unsigned difference would wrap otherwise. With base 0, a
    // record of 0x20 bytes at 0xFFF0 ends at 0x10010 and does not fit.
    const bool fits = cursor >= base && cursor - base + len <= 0x10000;
    if (shape.extendedRecords && (!fits || pick(0, 15) == 0)) {
      // A segment base reaches 1 MiB at most.
      if (cursor < 0xF0000 && pick(0, 1) == 0) {
        // Rounds down to a multiple of 0x8000: cursor 0xFFF0 gives segment 0x0800 and base 0x8000,
        // so at least 0x8000 bytes of the window remain after the cursor.
        const uint16_t segment = static_cast<uint16_t>((cursor & ~0x7FFFu) >> 4);
        f.text += hexRecord(2, 0, {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)});
        base = static_cast<uint32_t>(segment) * 16;
      } else {
        const uint16_t upper = static_cast<uint16_t>(cursor >> 16);
        f.text += hexRecord(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        base = static_cast<uint32_t>(upper) << 16;
      }
      // One start record per file (a second one makes other readers warn).
      if (!startWritten && pick(0, 3) == 0) {
        f.text += hexRecord(pick(0, 1) ? 3 : 5, 0, {0, 0, 1, 0});
        startWritten = true;
      }
    } else if (!fits) {
      // Without extended records everything stays in the first 64 KiB.
      break;
    }
    // A linear base can leave the cursor just below the window's end: at 0xFFF0 with base 0, a
    // length of 0x20 is cut to 0x10.
    len = std::min<uint32_t>(len, 0x10000 - (cursor - base));
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = static_cast<uint8_t>(pick(0, 255));
    f.text += hexRecord(0, static_cast<uint16_t>(cursor - base), data);
    for (uint32_t i = 0; i < len; ++i) f.bytes[cursor + i] = data[i];
    f.dataBytes += len;
    ++f.records;
    cursor += len;
  }
  f.text += hexEnd();
  return f;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::optional<std::map<uint32_t, uint8_t>> srecCatBytes(const std::string& hexPath, uint32_t addressSpan,
                                                        std::string* why) {
  const auto tool = findProgram("srec_cat");
  if (!tool) {
    if (why) *why = "srec_cat is not installed";
    return std::nullopt;
  }
  std::vector<std::vector<uint8_t>> images;
  // A gap reads 0x00 in one image and 0xFF in the other, while a data byte reads the same in both,
  // even if its value is 0x00 or 0xFF.
  for (const char* fill : {"0x00", "0xFF"}) {
    const std::string out = hexPath + ".fill" + fill + ".bin";
    const int rc = runTool(*tool, {hexPath, "-intel", "-fill", fill, "0", std::to_string(addressSpan), "-o", out,
                                   "-binary"});
    if (rc != 0) {
      if (why) *why = "srec_cat failed on " + hexPath + " (exit " + std::to_string(rc) + ")";
      return std::nullopt;
    }
    std::ifstream in(out, std::ios::binary);
    images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(out.c_str());
  }
  // Equal sizes are needed below, where one index runs over both images.
  if (images[0].size() != images[1].size()) {
    if (why) *why = "srec_cat gave images of different sizes";
    return std::nullopt;
  }
  std::map<uint32_t, uint8_t> bytes;
  for (size_t i = 0; i < images[0].size(); ++i)
    if (images[0][i] == images[1][i]) bytes[static_cast<uint32_t>(i)] = images[0][i];
  return bytes;
}

}  // namespace zymtest
