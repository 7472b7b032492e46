// CONFIG: the module's configuration image of 16368 bytes, its file form,
// its 16-bit values and the progress window of transfers and downloads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "trace.h"

namespace zym::vrcwire {

class CONFIG {
 public:
  static constexpr size_t kImageSize = 16368;
  // Last offset that holds a whole 16-bit value.
  static constexpr int kLastValueOffset = static_cast<int>(kImageSize) - 2;

  std::array<uint8_t, kImageSize>& image() { return image_; }
  const std::array<uint8_t, kImageSize>& image() const { return image_; }

  // Reads a configuration file; length is the file's length (-1 when it
  // could not be opened). True only for a whole image.
  bool load(const std::string& path, long long* length);
  // Writes the image as the whole content of the file.
  bool save(const std::string& path) const;

  // Big-endian value at offset; offsets outside 0..16366 give 0.
  int16_t value(int offset) const;
  // Stores the low 16 bits big-endian; offsets outside 0..16366 store nothing.
  void setValue(int offset, int value);

  ProgressWindow& progress() { return progress_; }

 private:
  std::array<uint8_t, kImageSize> image_{};
  ProgressWindow progress_;
};

// VRCWIRE_CalculateChecksum over a caller's buffer; hasCrc tells whether
// the library has its CRC object.
int calculateChecksum(const uint8_t* data, const uint8_t* end, uint8_t type, uint8_t* width, bool hasCrc);

}  // namespace zym::vrcwire
