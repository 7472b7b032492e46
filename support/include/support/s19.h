// An S-record firmware file turned into a memory image, with the listing of
// its address blocks and the addresses the download routes need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/lines.h"
#include "support/s0header.h"

namespace zym {

class S19 {
public:
  // The image of the download tool; the C-family library uses a smaller one.
  static constexpr std::uint32_t kImageSize = 0x400000;
  // The largest S-record file read. This image is the largest any loader
  // takes; filled in S3 records with CRLF line ends it takes about 10 MiB at
  // the usual 32 data bytes a record and 24 MiB even at 4. A larger file
  // holds more records than any image needs and is refused unread.
  static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{kImageSize} * 8;
  // The most lines the listing shows of a file's own records (header texts,
  // column header, blocks, termination records). A firmware file has one
  // termination record and a few blocks; the lines beyond are counted in one
  // closing line instead, and the closing lines (errors, totals) follow.
  static constexpr std::size_t kListingLineLimit = 4096;

  // Reads the file's lines and finds the image base. A name ending in ".fwp"
  // (any case, at least one character before it) is a firmware package and
  // builds its image from the package instead. A file that cannot be read
  // has no lines, which Parse refuses.
  explicit S19(const std::string& fileName, std::uint32_t imageSize = kImageSize);
  // The same for text already in memory (never a package).
  static S19 FromText(std::string_view text, std::uint32_t imageSize = kImageSize);

  S19(S19&&) noexcept = default;
  S19& operator=(S19&&) noexcept = default;
  S19(const S19&) = delete;
  S19& operator=(const S19&) = delete;

  static bool IsPackageName(std::string_view fileName);

  // Fills the image and the listing and sets TotalDataSize, LastUsedAddress
  // and EndAddress; false when a line is invalid, a record would lie outside
  // the image or the file holds no data record. The listing then ends with
  // "Error on line N. " and the reason, and the image may already hold data
  // from earlier lines. A file larger than kMaxFileBytes is false too, with
  // its one listing line saying so.
  bool Parse();

  const std::vector<std::string>& Listing() const { return listing_; }
  const TextLines& Lines() const { return lines_; }

  // Lowest load address of the data records: the image base, image byte i
  // holds address LowestAddress() + i. 0xFFFFFFFF when a line before the
  // first data record is invalid or there is no data record.
  std::uint32_t LowestAddress() const { return lowestAddress_; }
  // One past the highest image byte that is not 0xFF, as an address.
  std::uint32_t LastUsedAddress() const { return lastUsedAddress_; }
  // One past the highest non-0xFF byte at or below the family limit chosen
  // by the execution address, as an address; LowestAddress when none.
  std::uint32_t EndAddress() const { return endAddress_; }
  // Address of the last termination record; 0x7FFFFFFF until one is seen.
  std::int32_t ExecAddress() const { return execAddress_; }
  std::uint32_t TotalDataSize() const { return totalDataSize_; }
  bool IsPackage() const { return isPackage_; }
  // For a package image: the module ids of the package item the image was
  // built from, and FileType "VRS" for a Velmor-S item (Present stays 0).
  // All zero for an S-record file.
  const S0Header& PackageHeader() const { return packageHeader_; }
  // The CRC of the part of the image a caller sends; 0 until it is set.
  std::uint16_t Crc() const { return crc_; }
  void SetCrc(std::uint16_t crc) { crc_ = crc; }

  std::span<const std::uint8_t> Image() const { return image_; }
  std::span<std::uint8_t> Image() { return image_; }
  std::uint32_t ImageSize() const { return static_cast<std::uint32_t>(image_.size()); }

  // Record functions; each takes one line without its line break.
  // 0-15 for a hexadecimal digit of either case, else -1.
  static int HexValue(char c);
  // 0, 1, 2, 3, 5, 7, 8 or 9; -1 when the line does not begin with 'S' or
  // 's'; -2 for any other type digit.
  static int RecordType(std::string_view line);
  // 0 valid; -1 a character after the first is no hexadecimal digit; -3 the
  // byte count does not fit the line length, or is too small for the
  // record's address and checksum; -2 the checksum does not match.
  static int CheckRecord(std::string_view line);
  // The data bytes of an S0 record as text (up to a zero byte).
  static void HeaderText(std::string_view line, std::string& text);
  // Address of an S7, S8 or S9 record; -1 for other types.
  static std::int64_t ExecAddress(std::string_view line);
  // Load address of an S1, S2 or S3 record; -1 for other types.
  static std::int64_t RecordAddress(std::string_view line);
  // RecordAddress - LowestAddress; -1 for other types.
  std::int64_t RecordOffset(std::string_view line) const;
  // Number of data bytes of an S1, S2 or S3 record; -1 for other types.
  static int DataLength(std::string_view line);
  // Data byte i (from 0) of an S1, S2 or S3 record; negative when a digit is
  // no hexadecimal digit or lies beyond the line.
  static int DataByte(std::string_view line, int i);

private:
  S19(TextLines lines, std::uint32_t imageSize);

  void FindLowestAddress();
  std::uint32_t ScanUsedEnd(std::size_t topIndex) const;
  std::uint32_t ScanLastUsedAddress() const;
  std::uint32_t ScanEndAddress() const;
  bool Refuse(std::size_t lineNumber, const char* reason);
  // Adds a line of the file's own records, or counts it once the listing
  // holds kListingLineLimit lines.
  void AddListingLine(std::string line);
  // The line that says how many were counted rather than added, if any.
  void CloseCutListing();
  // Builds the image from a firmware package; false (image untouched or
  // reset to 0xFF) when the package gives none.
  void BuildFromPackage(const std::string& fileName);
  bool LoadPackageImage(const std::string& fileName);

  std::vector<std::uint8_t> image_;
  std::uint16_t crc_ = 0;
  std::int32_t execAddress_ = 0x7FFFFFFF;
  std::uint32_t totalDataSize_ = 0;
  std::uint32_t lastUsedAddress_ = 0;
  std::uint32_t endAddress_ = 0;
  std::uint32_t lowestAddress_ = 0xFFFFFFFF;
  bool hasLowestAddress_ = false;
  bool isPackage_ = false;
  // The file's text, read once; its lines are never copied out one by one.
  TextLines lines_;
  // Size of the file or text the lines come from, also when it was too
  // large to be read.
  std::uint64_t textBytes_ = 0;
  std::vector<std::string> listing_;
  std::size_t linesCut_ = 0;
  S0Header packageHeader_;
};

}  // namespace zym
