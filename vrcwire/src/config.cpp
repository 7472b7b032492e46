/*
 * Loads, saves and edits a fixed-size image in memory, and computes checksums over a caller's
 * bytes. Values are read from and patched into the image as big-endian byte pairs, and a save
 * writes whatever the image holds at that moment. The checksum function shares no state with the
 * image.
 */
#include "config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/crc.h"

namespace zym::vrcwire {

bool CONFIG::load(const std::string& path, long long* length) {
  *length = -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  *length = size;
  // Refused before the read, so a file of another size leaves the image as it was.
  if (static_cast<size_t>(size) != kImageSize) return false;
  in.seekg(0);
  in.read(reinterpret_cast<char*>(image_.data()), static_cast<std::streamsize>(kImageSize));
  return static_cast<size_t>(in.gcount()) == kImageSize;
}

bool CONFIG::save(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(image_.data(), 1, kImageSize, f) == kImageSize;
  // Closing flushes buffered bytes, so it can fail even after a full fwrite.
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

int16_t CONFIG::value(int offset) const {
  if (offset < 0 || offset > kLastValueOffset) return 0;
  return static_cast<int16_t>(image_[static_cast<size_t>(offset)] << 8 | image_[static_cast<size_t>(offset) + 1]);
}

void CONFIG::setValue(int offset, int value) {
  if (offset < 0 || offset > kLastValueOffset) return;
  image_[static_cast<size_t>(offset)] = static_cast<uint8_t>((value >> 8) & 0xFF);
  image_[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(value & 0xFF);
}

int calculateChecksum(const uint8_t* data, const uint8_t* end, uint8_t type, uint8_t* width, bool hasCrc) {
  if (width == nullptr) return 0;
  *width = 0;
  if (data == nullptr || end == nullptr) return 0;
  switch (type) {
    case 1:
      if (!hasCrc) return 0;
      *width = 2;
      return CRC().Calculate(data, end);
    case 2: {
      uint8_t sum = 0;
      for (const uint8_t* p = data; p < end; ++p) sum = static_cast<uint8_t>(sum + *p);
      // The negated sum is split into nibbles, one per result byte: sum 0x4C gives 0xB4, returned
      // as 0x0B04.
      const uint8_t n = static_cast<uint8_t>(-sum);
      *width = 2;
      return (n >> 4) * 256 + (n & 0x0F);
    }
    case 3: {
      // Starts from the first byte, so the range must hold at least one.
      uint8_t x = *data;
      for (const uint8_t* p = data + 1; p < end; ++p) x ^= *p;
      *width = 1;
      return x;
    }
    default:
      return 0;
  }
}

}  // namespace zym::vrcwire
