/*
 * Loads a firmware file, works out which addresses the download covers, and answers questions
 * about the bytes there. LoadFirmwareImage runs the whole path: header check, S-record parse,
 * address window, then CRC and checksum. The image is treated as part of a larger address space in
 * which each address outside it reads as 0xFF, and the byte, CRC and sum methods all keep to that.
 * InfoList owns the listing text that callers see through raw pointers.
 */
#include "firmware_image.h"

#include <algorithm>
#include <cstring>

#include "crc_run.h"
#include "platform/ui.h"
#include "support/lines.h"

namespace vrsflash {
namespace {

using zym::ui::Buttons;
using zym::ui::Icon;

// Enough of the file for the header line (only 255 characters are read).
constexpr size_t kHeaderReadBytes = 4096;
constexpr size_t kHeaderLineLimit = 255;

// Without both addresses in the header, an execution address from here up is refused.
constexpr uint32_t kFamilyLimitExec = 0x40000;

void error(const char* caption, const char* text) { zym::ui::messageBox(caption, text, Buttons::Ok, Icon::Error); }

}  // namespace

// base_ is read from the member, as the parameter has been moved from; image_ must therefore be
// declared before base_.
FirmwareImage::FirmwareImage(zym::S19 image, const AddressWindow& window)
    : image_(std::move(image)), window_(window), base_(image_.LowestAddress()) {}

uint8_t FirmwareImage::ByteAt(uint64_t address) const {
  // Must come first, because the unsigned subtraction below would wrap for an address under the
  // base.
  if (address < base_) return 0xFF;
  const uint64_t index = address - base_;
  const auto bytes = image_.Image();
  return index < bytes.size() ? bytes[static_cast<size_t>(index)] : 0xFF;
}

// Fills the buffer with 0xFF and then copies the part that overlaps the image. With base 0x1000,
// reading 32 bytes from 0x0FF0 gives 16 bytes of 0xFF and then the first 16 image bytes. Without
// an overlap, from is not below to and the fill stays.
void FirmwareImage::Read(uint64_t address, uint8_t* out, size_t count) const {
  std::memset(out, 0xFF, count);
  const auto bytes = image_.Image();
  const uint64_t imageEnd = static_cast<uint64_t>(base_) + bytes.size();
  const uint64_t from = std::max<uint64_t>(address, base_);
  const uint64_t to = std::min<uint64_t>(address + count, imageEnd);
  if (from < to) std::memcpy(out + (from - address), bytes.data() + (from - base_), static_cast<size_t>(to - from));
}

// Only the overlap with the image needs a look, so a range wholly outside it, or a count of 0, is
// erased.
bool FirmwareImage::IsErased(uint64_t address, size_t count) const {
  const auto bytes = image_.Image();
  const uint64_t imageEnd = static_cast<uint64_t>(base_) + bytes.size();
  const uint64_t from = std::max<uint64_t>(address, base_);
  const uint64_t to = std::min<uint64_t>(address + count, imageEnd);
  for (uint64_t a = from; a < to; ++a)
    if (bytes[static_cast<size_t>(a - base_)] != 0xFF) return false;
  return true;
}

// Both ends are inclusive, and an empty range gives the CRC's start value. The three parts must be
// fed in address order, since a CRC depends on it. With an image from 0x100 to 0x1FF, the range
// 0xF0 to 0x20F feeds 16 erased bytes, 256 image bytes and 16 erased bytes.
uint16_t FirmwareImage::CrcOver(uint64_t first, uint64_t last) const {
  CrcRun crc;
  if (last < first) return crc.Value();
  const auto bytes = image_.Image();
  const uint64_t imageFirst = base_;
  const uint64_t imageLast = static_cast<uint64_t>(base_) + bytes.size() - 1;
  // Before the image, inside it, after it.
  if (first < imageFirst) crc.FeedErased(std::min(last, imageFirst - 1) - first + 1);
  const uint64_t from = std::max(first, imageFirst);
  const uint64_t to = std::min(last, imageLast);
  if (from <= to) crc.Feed(bytes.data() + (from - base_), static_cast<size_t>(to - from + 1));
  // The max covers a range that starts beyond the image: with imageLast 0x1FF, the range 0x300 to
  // 0x3FF feeds 256 bytes and not the gap before it.
  if (last > imageLast) crc.FeedErased(last - std::max(first, imageLast + 1) + 1);
  return crc.Value();
}

// 16-bit sum of all bytes from address 0 through last. The erased ones, below and above the image,
// are only counted and then added as count times 255.
uint16_t FirmwareImage::SumThrough(uint64_t last) const {
  const auto bytes = image_.Image();
  const uint64_t imageFirst = base_;
  const uint64_t imageLast = static_cast<uint64_t>(base_) + bytes.size() - 1;
  uint64_t erased = 0;
  uint32_t sum = 0;
  erased += std::min(last + 1, imageFirst);
  if (last >= imageFirst) {
    const uint64_t to = std::min(last, imageLast);
    for (uint64_t i = 0; i <= to - imageFirst; ++i) sum += bytes[static_cast<size_t>(i)];
    if (last > imageLast) erased += last - imageLast;
  }
  // Taking the count modulo 65536 leaves the low 16 bits of the product unchanged and keeps it
  // within 32 bits: 65535 * 255 is 16711425.
  return static_cast<uint16_t>(sum + static_cast<uint32_t>((erased % 65536) * 255));
}

// Blocks of 256 bytes, rounded up: a span of 0x201 gives 3. Needs usedEnd above first, which
// LoadFirmwareImage checks.
uint16_t FirmwareImage::BlockCount() const {
  const uint32_t span = window_.usedEnd - window_.first;
  return static_cast<uint16_t>(span / 256 + (span % 256 ? 1 : 0));
}

void InfoList::Assign(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  pointers_.clear();
  // Taken only after the strings have reached their final place. Each Assign ends the life of the
  // pointers given out before.
  for (const auto& l : lines_) pointers_.push_back(l.c_str());
  block_.Count = static_cast<int32_t>(pointers_.size());
  block_.Lines = pointers_.empty() ? nullptr : pointers_.data();
}

zym::S0Header ReadHeaderRecord(std::string_view fileText) {
  std::string_view line = zym::FirstLine(fileText);
  if (line.size() > kHeaderLineLimit) line = line.substr(0, kHeaderLineLimit);
  zym::S0Header header;
  zym::CheckFirmwareHeaderText(line.empty() ? std::string_view(" ") : line, header);
  if (header.Present && header.Tag() != "VRS" && header.Tag() != "VRM") {
    // Other families: only the tag is kept.
    zym::S0Header bare;
    bare.Present = 1;
    std::memcpy(bare.FileType, header.FileType, sizeof bare.FileType);
    header = bare;
  }
  return header;
}

// Returns 0 when loaded, 1 for a file that does not parse or fit, 2 when the user cancels and 4
// for a header of another target. With 2 and 4 the firmware loaded earlier stays.
int LoadFirmwareImage(const std::string& fileName, FwdlFileInfo* info, InfoList& list, LoadedFirmware& loaded) {
  const auto headText = zym::ReadFileText(fileName, kHeaderReadBytes);
  const zym::S0Header header = ReadHeaderRecord(headText ? *headText : std::string());

  if (!header.Present) {
    const auto answer = zym::ui::messageBox(
        "Warning",
        "Warning! This file does not contain the ZYM header. It is not possible to compare module and network type "
        "before download. Press OK to proceed anyway or Cancel to abort download.",
        Buttons::OkCancel, Icon::Warning);
    if (answer != zym::ui::Answer::Ok) return 2;
  } else {
    const bool suits = (header.Tag() == "VRS" && header.ModuleId == 0x0101) ||
                       (header.Tag() == "VRM" && header.ModuleId == 0x0201);
    if (!suits) {
      error("Error", "Mismatch between filetype and target");
      return 4;
    }
  }

  // From here on a refusal leaves nothing loaded.
  loaded.image.reset();
  loaded.header = zym::S0Header{};

  zym::S19 s19(fileName);
  bool parsed = s19.Parse();
  const uint32_t base = s19.LowestAddress();
  // Set before the parse result is looked at, so the caller gets the listing of a refused file
  // too.
  list.Assign(s19.Listing());
  if (info) info->InfoLines = list.block();
  // An image base above the scanned addresses would put every address the
  // run reads outside the image.
  if (parsed && base > FirmwareImage::kHighestScannedAddress) parsed = false;
  if (!parsed) {
    zym::ui::messageBox("File Error", "Invalid firmware file", Buttons::Ok, Icon::Error);
    return 1;
  }

  AddressWindow w;
  // L: one past the last byte other than 0xFF at or below 0x3FFFFF.
  {
    const auto bytes = s19.Image();
    // Index of the last byte to look at. The subtraction cannot wrap, because a higher base was
    // refused above.
    const uint64_t top = std::min<uint64_t>(FirmwareImage::kHighestScannedAddress - base, bytes.size() - 1);
    uint64_t i = top + 1;
    while (i > 0 && bytes[static_cast<size_t>(i - 1)] == 0xFF) --i;
    // With base 0x8000 and 0x300 bytes of which the last 0x100 are 0xFF, i stops at 0x200 and
    // usedEnd is 0x8200. An image of nothing but 0xFF gives the base itself.
    w.usedEnd = static_cast<uint32_t>(base + i);
  }
  const uint32_t exec = static_cast<uint32_t>(s19.ExecAddress());
  if (header.Present && header.StartAddress != 0 && header.EndAddress != 0) {
    w.start = header.StartAddress;
    w.end = header.EndAddress;
    w.first = base;
  } else if (exec >= kFamilyLimitExec) {
    error("Error", "This file is not supported by this Trelvo");
    return 1;
  } else {
    w.end = s19.EndAddress();
    // Without header addresses the execution address picks a fixed window; 0x5000, for example,
    // falls in the second range and starts at 0x4400.
    if (exec >= 0x10000) {
      w.start = w.first = 0x10400;
      w.limit = 0x7FFFF;
    } else if (exec >= 0x4000 && exec <= 0x7FFF) {
      w.start = w.first = 0x4400;
      w.limit = 0x1FFFF;
    } else {
      // Takes what is left, below 0x4000 and from 0x8000 to 0xFFFF. Only here does first differ
      // from start: blocks count from 0x6000, while the CRC begins after 0x8400.
      w.start = 0x8400;
      w.first = 0x6000;
      w.limit = 0x9FFFF;
    }
  }
  // A used end at or below the first block address leaves nothing to
  // program (and a block count of 0 would never end the run).
  if (w.usedEnd <= w.first) {
    error("Error", "This is not an ZYM firmware file");
    return 1;
  }
  // usedEnd is one past the last used byte and may not exceed limit itself, so with a limit of
  // 0x1FFFF that byte lies at 0x1FFFE at most.
  if (!header.Present && !(w.usedEnd <= w.limit && w.start <= w.end && w.end <= w.limit)) {
    error("Error", "This file is not supported by Trelvo");
    return 1;
  }

  FirmwareImage image(std::move(s19), w);
  // The CRC leaves out the byte at start and takes in the one at end.
  image.setCrc(image.CrcOver(static_cast<uint64_t>(w.start) + 1, w.end));
  const uint16_t checksum = image.SumThrough(header.Present ? w.usedEnd : w.limit);
  if (info) {
    info->Crc = image.crc();
    info->Checksum = checksum;
  }
  loaded.header = header;
  // Filled only after the last check, so an image is present only if the whole load succeeded.
  loaded.image.emplace(std::move(image));
  return 0;
}

}  // namespace vrsflash
