// An S-record firmware image as the S-family plug-in downloads it: the image
// with the address window the module is programmed with, and every read of
// it through one accessor that answers 0xFF outside the image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/s0header.h"
#include "support/s19.h"
#include "zym/fwdl.h"

namespace vrsflash {

// Addresses that fix what is programmed and what the CRC covers.
struct AddressWindow {
  uint32_t start = 0;    // S: the CRC and the checksum mail cover S + 1 .. end
  uint32_t first = 0;    // F: flash address of the first program block
  uint32_t limit = 0;    // M: highest address allowed without a header
  uint32_t end = 0;      // N: last address covered by the CRC
  uint32_t usedEnd = 0;  // L: one past the last byte other than 0xFF (up to 0x3FFFFF)
};

class FirmwareImage {
 public:
  // Image addresses the used end is looked for in.
  static constexpr uint32_t kHighestScannedAddress = 0x3FFFFF;

  FirmwareImage(zym::S19 image, const AddressWindow& window);

  // The image byte of an address; 0xFF for every address outside the image.
  uint8_t ByteAt(uint64_t address) const;
  // count bytes from address (0xFF outside the image).
  void Read(uint64_t address, uint8_t* out, size_t count) const;
  // True when count bytes from address are all 0xFF.
  bool IsErased(uint64_t address, size_t count) const;

  // CRC-16 (the support library's form) over the inclusive address range
  // first..last; an empty range (last < first) gives 0xFFFF. Runs of 0xFF
  // outside the image are added in logarithmic time, so a header may name
  // any 32-bit range.
  uint16_t CrcOver(uint64_t first, uint64_t last) const;
  // 16-bit byte sum over the inclusive address range 0..last.
  uint16_t SumThrough(uint64_t last) const;

  // Number of 256-byte blocks from F up to L, as the flash run counts them.
  uint16_t BlockCount() const;

  const AddressWindow& window() const { return window_; }
  uint32_t base() const { return base_; }
  uint16_t crc() const { return crc_; }
  void setCrc(uint16_t crc) { crc_ = crc; }
  const zym::S19& s19() const { return image_; }

 private:
  zym::S19 image_;
  AddressWindow window_;
  uint32_t base_ = 0;
  uint16_t crc_ = 0;
};

// The plug-in's list of listing lines, handed to the host in InfoLines.
class InfoList {
 public:
  void Assign(std::vector<std::string> lines);
  void Clear() { Assign({}); }
  FwdlInfoLines* block() { return &block_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::vector<const char*> pointers_;
  FwdlInfoLines block_{0, nullptr};
};

// What a firmware load keeps for the preparation and the run. Header and
// image belong together: a load commits both or neither.
struct LoadedFirmware {
  zym::S0Header header;
  std::optional<FirmwareImage> image;
};

// Reads the S020 header record from the first line (at most 255 characters)
// the way this plug-in does: fields after the tag only for "VRS" and "VRM".
zym::S0Header ReadHeaderRecord(std::string_view fileText);

// Loads an S-record firmware file: 0 loaded (Crc, Checksum and the listing
// set), 1 refused after the image was built, 2 the engineer declined a file
// without header, 4 the header names another family or module. Messages go
// through the ui seam. `loaded` is replaced only on success; a refusal after
// the image was built leaves nothing loaded.
int LoadFirmwareImage(const std::string& fileName, FwdlFileInfo* info, InfoList& list, LoadedFirmware& loaded);

}  // namespace vrsflash
