// Loading a firmware file for the two downloads: the header record check,
// the 2 MB image, the address window and the CRC. Message boxes and traces
// go through the library, so a worker can call these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "library.h"
#include "support/s19.h"

namespace zym::vrcwire {

// The image of the C-family library: 2 MB of flash, erased to 0xFF.
constexpr uint32_t kFirmwareImageSize = 0x200000;
// Paths longer than this are refused, never cut.
constexpr size_t kMaxPathLength = 259;

// TFwDlForm: one download to the C-family module.
struct TFwDlForm {
  std::string path;
  uint32_t start = 0;      // first data block; the CRC range begins one above it
  uint32_t checkFrom = 0;  // lowest address the used bytes must reach
  uint32_t end = 0;        // one past the last used byte
  uint32_t checksumLimit = 0;
  bool hasChecksumLimit = false;
  uint32_t crcEnd = 0;
  uint16_t crc = 0;
  std::unique_ptr<S19> image;
};

// TFwDlVrsForm: one download to the S-family module behind the C module.
struct TFwDlVrsForm {
  std::string path;
  uint32_t start = 0;       // the CRC range begins one above it
  uint32_t firstBlock = 0;
  uint32_t end = 0;
  uint32_t limit = 0;
  bool hasLimit = false;
  uint32_t crcEnd = 0;
  uint16_t blockCount = 0;
  uint16_t crc = 0;
  uint32_t currentBlock = 0;
  int step = 0;
  bool stepTimerExpired = false;
  std::unique_ptr<S19> image;
};

// -1 header record refused, 0 the file cannot be used (a box was shown
// where the reason is the engineer's to know), else the progress size.
int LoadFirmwareImage(Library& lib, TFwDlForm& record, const std::string& path);
// -1 header record refused, 0 the file cannot be used, else the block count.
int LoadVrsFirmwareImage(Library& lib, TFwDlVrsForm& record, const std::string& path);

// 16-bit sum of image bytes 0..last (indices), clamped to the image.
uint16_t imageSum(const S19& image, uint32_t last);

}  // namespace zym::vrcwire
