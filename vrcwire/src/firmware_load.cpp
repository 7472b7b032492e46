#include "firmware_load.h"

#include "mbm.h"
#include "support/s0header.h"
#include "support/window_sums.h"

namespace zym::vrcwire {
namespace {

constexpr const char* kMismatch = "Mismatch between filetype and target";
constexpr const char* kNotSupportedThis = "This file is not supported by this Trelvo";
constexpr const char* kNotSupported = "This file is not supported by Trelvo";
constexpr const char* kNotFirmware = "This is not an ZYM firmware file";
constexpr uint16_t kVrsModuleId = 257;
constexpr uint16_t kVrcModuleId = 1;
constexpr int32_t kExecTooHigh = 0x40000;

void errorBox(Library& lib, const char* text) { lib.workerBox("Error", text, ui::Icon::Error); }

bool hasWindow(const S0Header& h) { return h.Present && h.StartAddress != 0 && h.EndAddress != 0; }

// CRC over the image bytes at addresses from..to, both included; bytes
// outside the image count as erased flash. The caller has checked the range
// with crcFits; an empty range gives the value of no bytes.
uint16_t crcOver(const S19& image, uint32_t from, uint32_t to) {
  const auto sums = SumImageWindow(image, from, to);
  return sums ? sums->crc : 0xFFFF;
}

// The CRC range start + 1 .. crcEnd comes from the header: one that reaches
// beyond the 2 MB image is refused before any CRC work, with the box of a
// file this library does not support.
bool crcFits(Library& lib, std::unique_ptr<S19>& image, uint32_t start, uint32_t crcEnd) {
  if (WindowAfterBaseFitsImage(*image, start, crcEnd)) return true;
  errorBox(lib, kNotSupportedThis);
  image.reset();
  return false;
}

// Header check and image; 0 or -1 when the file cannot be used, 1 when the
// image is built and parsed.
int readFile(Library& lib, const std::string& path, S0Header& header, std::unique_ptr<S19>& image,
             bool (*typeFits)(const S0Header&)) {
  if (path.size() > kMaxPathLength) {
    lib.trace("CONFIG: Path too long.");
    return 0;
  }
  switch (CheckS0Header(path, header)) {
    case HeaderCheck::Refused: return -1;
    case HeaderCheck::Unreadable: return 0;
    case HeaderCheck::Usable: break;
  }
  if (header.Present && !typeFits(header)) {
    errorBox(lib, kMismatch);
    return 0;
  }
  image = std::make_unique<S19>(path, kFirmwareImageSize);
  if (!image->Parse()) {
    image.reset();
    return 0;
  }
  return 1;
}

}  // namespace

uint16_t imageSum(const S19& image, uint32_t last) {
  const auto img = image.Image();
  uint16_t sum = 0;
  for (uint64_t i = 0; i <= last && i < img.size(); ++i) sum = static_cast<uint16_t>(sum + img[static_cast<size_t>(i)]);
  return sum;
}

int LoadFirmwareImage(Library& lib, TFwDlForm& record, const std::string& path) {
  record.path = path;
  S0Header header;
  const int read = readFile(lib, path, header, record.image, [](const S0Header& h) {
    return (h.Tag() == "VRS" && h.ModuleId == kVrsModuleId) || (h.Tag() == "VRC" && h.ModuleId == kVrcModuleId);
  });
  if (read <= 0) return read;
  S19& image = *record.image;

  if (hasWindow(header)) {
    record.start = header.StartAddress;
    record.checkFrom = image.LowestAddress();
    record.end = image.LastUsedAddress();
    record.crcEnd = header.EndAddress;
    record.hasChecksumLimit = false;
    if (!crcFits(lib, record.image, record.start, record.crcEnd)) return 0;
  } else {
    if (image.ExecAddress() >= kExecTooHigh) {
      errorBox(lib, kNotSupportedThis);
      record.image.reset();
      return 0;
    }
    record.end = image.LastUsedAddress();
    record.crcEnd = image.EndAddress();
    record.hasChecksumLimit = true;
    if (image.ExecAddress() <= 0x10000) {
      record.start = record.checkFrom = 0x4400;
      record.checksumLimit = 0x1FFFF;
    } else {
      record.start = record.checkFrom = 0x10400;
      record.checksumLimit = 0x7FFFF;
    }
  }
  if (record.end < record.checkFrom) {
    errorBox(lib, kNotFirmware);
    record.image.reset();
    return 0;
  }
  // A window that holds no byte to send, or a CRC range that ends before it
  // begins, would send nothing useful or wrap the sums: refused like a file
  // that cannot be loaded.
  if (record.end <= record.start || record.crcEnd < record.start) {
    lib.trace("CONFIG: The file holds no data for its address window.");
    record.image.reset();
    return 0;
  }

  if (!crcFits(lib, record.image, record.start, record.crcEnd)) return 0;
  // The CRC covers what the checksum mail announces: start + 1 up to the
  // CRC end, so the module's own CRC over that range can match it.
  record.crc = crcOver(image, record.start + 1, record.crcEnd);
  image.SetCrc(record.crc);
  lib.tracef("CONFIG: Program CRC: %04x", record.crc);
  lib.tracef("CONFIG: FLASH checksum: %04x", imageSum(image, record.hasChecksumLimit ? record.checksumLimit : 0));

  const int size = static_cast<int>((record.end - record.start) / 256) + (record.hasChecksumLimit ? 1 : 0);
  return size;
}

int LoadVrsFirmwareImage(Library& lib, TFwDlVrsForm& record, const std::string& path) {
  record.stepTimerExpired = false;
  S0Header header;
  const int read = readFile(lib, path, header, record.image,
                            [](const S0Header& h) { return h.Tag() == "VRS" && h.ModuleId == kVrsModuleId; });
  if (read <= 0) return read;
  record.path = path;
  S19& image = *record.image;

  if (hasWindow(header)) {
    record.start = header.StartAddress;
    record.firstBlock = image.LowestAddress();
    record.end = image.LastUsedAddress();
    record.crcEnd = header.EndAddress;
    record.hasLimit = false;
    if (!crcFits(lib, record.image, record.start, record.crcEnd)) return 0;
  } else if (image.IsPackage()) {
    record.start = record.firstBlock = image.LowestAddress();
    record.end = record.limit = image.LastUsedAddress();
    record.crcEnd = image.EndAddress();
    record.hasLimit = true;
  } else {
    const int32_t exec = image.ExecAddress();
    if (exec > 0x3FFFF) {
      errorBox(lib, kNotSupportedThis);
      record.image.reset();
      return 0;
    }
    record.end = image.LastUsedAddress();
    record.crcEnd = image.EndAddress();
    record.hasLimit = true;
    if (exec >= 0x4000 && exec <= 0x7FFF) {
      record.start = record.firstBlock = 0x4400;
      record.limit = 0x1FFFF;
    } else if (exec <= 0x10000) {
      record.start = 0x8400;
      record.firstBlock = 0x6000;
      record.limit = 0x9FFFF;
    } else {
      record.start = record.firstBlock = 0x10400;
      record.limit = 0x7FFFF;
    }
  }
  record.currentBlock = record.firstBlock;
  if (record.end < record.firstBlock) {
    errorBox(lib, kNotFirmware);
    record.image.reset();
    return 0;
  }
  if (!header.Present && record.limit < record.end) {
    errorBox(lib, kNotSupported);
    record.image.reset();
    return 0;
  }
  if (record.end <= record.firstBlock || record.end <= record.start || record.crcEnd < record.start) {
    lib.trace("CONFIG: The file holds no data for its address window.");
    record.image.reset();
    return 0;
  }
  if (!crcFits(lib, record.image, record.start, record.crcEnd)) return 0;
  record.crc = crcOver(image, record.start + 1, record.crcEnd);
  image.SetCrc(record.crc);
  lib.tracef("CONFIG: Program CRC: %04x", record.crc);
  record.blockCount = blockCountOf(record.firstBlock, record.end);
  record.step = 0;
  return record.blockCount;
}

}  // namespace zym::vrcwire
