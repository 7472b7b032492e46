#include "support/s19.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "support/lines.h"

namespace zym {
namespace {

constexpr std::array<std::int8_t, 256> makeHexTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}
constexpr std::array<std::int8_t, 256> kHex = makeHexTable();

inline int hexDigit(char c) { return kHex[static_cast<unsigned char>(c)]; }

// Byte from the two digits at pos; -1 when one is missing or no digit.
inline int hexByte(std::string_view line, std::size_t pos) {
  if (pos + 1 >= line.size()) return -1;
  int hi = hexDigit(line[pos]);
  int lo = hexDigit(line[pos + 1]);
  return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

// Address of digits hex digits at character 4; -1 when they are not all there.
std::int64_t hexAddress(std::string_view line, int digits) {
  if (line.size() < static_cast<std::size_t>(4 + digits)) return -1;
  std::int64_t value = 0;
  for (int k = 0; k < digits; ++k) {
    int d = hexDigit(line[4 + static_cast<std::size_t>(k)]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Address bytes of each record type (0 for types without a known address).
int addressBytes(int type) {
  switch (type) {
    case 0: case 1: case 5: case 9: return 2;
    case 2: case 8: return 3;
    case 3: case 7: return 4;
    default: return 0;
  }
}

bool isDataRecord(int type) { return type >= 1 && type <= 3; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return {};
  return std::string(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

// End address and size that complete a block line, in the width of a record type.
const char* blockEndFormat(int type) {
  return type == 1 ? "\t$%04lX\t%lu" : type == 2 ? "\t$%06lX\t%lu" : "\t$%08lX\t%lu";
}

const char* reasonFor(int check) {
  switch (check) {
    case -3: return "SRecord length is invalid.";
    case -2: return "SRecord checksum is invalid.";
    default: return "SRecord contains invalid characters.";
  }
}

}  // namespace

S19::S19(TextLines lines, std::uint32_t imageSize) : lines_(std::move(lines)) {
  if (imageSize == 0) throw std::invalid_argument("S19 image size must not be 0");
  image_.assign(imageSize, 0xFF);
  FindLowestAddress();
}

S19::S19(const std::string& fileName, std::uint32_t imageSize) {
  if (imageSize == 0) throw std::invalid_argument("S19 image size must not be 0");
  image_.assign(imageSize, 0xFF);
  if (IsPackageName(fileName)) {
    BuildFromPackage(fileName);
    return;
  }
  // A file larger than the limit is left unread rather than cut, so it is
  // refused as a whole instead of parsing a truncated last line; its size is
  // known before a byte of it is read, where the file system tells it.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
  if (!ec && size > kMaxFileBytes) {
    textBytes_ = size;
  } else if (auto text = ReadFileText(fileName, kMaxFileBytes + 1)) {
    textBytes_ = text->size();
    if (text->size() <= kMaxFileBytes) lines_ = TextLines(std::move(*text));
  }
  FindLowestAddress();
}

S19 S19::FromText(std::string_view text, std::uint32_t imageSize) {
  // Text beyond the limit is refused as a file of that size would be.
  S19 image(text.size() > kMaxFileBytes ? TextLines() : TextLines(std::string(text)), imageSize);
  image.textBytes_ = text.size();
  return image;
}

bool S19::IsPackageName(std::string_view fileName) {
  if (fileName.size() < 5) return false;
  std::string_view ext = fileName.substr(fileName.size() - 4);
  static constexpr char kExt[] = ".fwp";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

int S19::HexValue(char c) { return hexDigit(c); }

int S19::RecordType(std::string_view line) {
  if (line.empty() || (line[0] != 'S' && line[0] != 's')) return -1;
  if (line.size() < 2) return -2;
  switch (line[1]) {
    case '0': case '1': case '2': case '3': case '5': case '7': case '8': case '9': return line[1] - '0';
    default: return -2;
  }
}

int S19::CheckRecord(std::string_view line) {
  for (std::size_t i = 1; i < line.size(); ++i)
    if (hexDigit(line[i]) < 0) return -1;
  if (line.size() < 4) return -3;
  const int count = hexByte(line, 2);
  if (count != static_cast<int>((line.size() - 4) / 2)) return -3;
  // The count covers address, data and checksum: a record too short for its
  // own address would make the address and data functions read the checksum
  // and beyond.
  if (count < addressBytes(RecordType(line)) + 1) return -3;
  unsigned sum = static_cast<unsigned>(count);
  for (int k = 0; k < count - 1; ++k) sum += static_cast<unsigned>(hexByte(line, 4 + 2 * static_cast<std::size_t>(k)));
  const int checksum = hexByte(line, 4 + 2 * static_cast<std::size_t>(count - 1));
  if (static_cast<int>(~sum & 0xFF) != checksum) return -2;
  return 0;
}

void S19::HeaderText(std::string_view line, std::string& text) {
  text.clear();
  if (RecordType(line) != 0) return;
  const int count = hexByte(line, 2);
  for (int i = 0; i < count - 3; ++i) {
    int b = hexByte(line, 8 + 2 * static_cast<std::size_t>(i));
    if (b <= 0) break;
    text.push_back(static_cast<char>(b));
  }
}

std::int64_t S19::ExecAddress(std::string_view line) {
  switch (RecordType(line)) {
    case 7: return hexAddress(line, 8);
    case 8: return hexAddress(line, 6);
    case 9: return hexAddress(line, 4);
    default: return -1;
  }
}

std::int64_t S19::RecordAddress(std::string_view line) {
  switch (RecordType(line)) {
    case 1: return hexAddress(line, 4);
    case 2: return hexAddress(line, 6);
    case 3: return hexAddress(line, 8);
    default: return -1;
  }
}

std::int64_t S19::RecordOffset(std::string_view line) const {
  std::int64_t address = RecordAddress(line);
  if (address < 0) return -1;
  return address - static_cast<std::int64_t>(lowestAddress_);
}

int S19::DataLength(std::string_view line) {
  int type = RecordType(line);
  if (!isDataRecord(type)) return -1;
  int count = hexByte(line, 2);
  if (count < 0) return -1;
  return count - 1 - addressBytes(type);
}

int S19::DataByte(std::string_view line, int i) {
  int type = RecordType(line);
  if (!isDataRecord(type) || i < 0) return -1;
  std::size_t pos = 4 + 2 * static_cast<std::size_t>(addressBytes(type)) + 2 * static_cast<std::size_t>(i);
  return hexByte(line, pos);
}

void S19::FindLowestAddress() {
  hasLowestAddress_ = false;
  lowestAddress_ = 0xFFFFFFFF;
  std::uint32_t lowest = 0;
  for (std::string_view line : lines_) {
    const bool valid = CheckRecord(line) == 0;
    const int type = valid ? RecordType(line) : -1;
    if (!hasLowestAddress_) {
      if (!valid) return;  // an invalid line before the first data record
      if (!isDataRecord(type)) continue;
      lowest = static_cast<std::uint32_t>(RecordAddress(line));
      hasLowestAddress_ = true;
      continue;
    }
    if (!valid || !isDataRecord(type)) continue;
    std::int64_t address = RecordAddress(line);
    if (address <= 0x7FFFFFFF && static_cast<std::uint32_t>(address) < lowest) lowest = static_cast<std::uint32_t>(address);
  }
  if (hasLowestAddress_) lowestAddress_ = lowest;
}

void S19::AddListingLine(std::string line) {
  if (listing_.size() < kListingLineLimit)
    listing_.push_back(std::move(line));
  else
    ++linesCut_;
}

void S19::CloseCutListing() {
  if (linesCut_ == 0) return;
  listing_.push_back(format("Listing cut after %lu lines: %lu more lines not shown.", static_cast<unsigned long>(kListingLineLimit),
                            static_cast<unsigned long>(linesCut_)));
  linesCut_ = 0;
}

bool S19::Refuse(std::size_t lineNumber, const char* reason) {
  CloseCutListing();
  listing_.push_back(format("Error on line %d. ", static_cast<int>(lineNumber)));
  listing_.emplace_back(reason);
  return false;
}

bool S19::Parse() {
  listing_.clear();
  linesCut_ = 0;
  totalDataSize_ = 0;
  if (isPackage_) {
    lastUsedAddress_ = ScanLastUsedAddress();
    endAddress_ = ScanEndAddress();
    totalDataSize_ = lastUsedAddress_ - lowestAddress_;
    return true;
  }
  execAddress_ = 0x7FFFFFFF;
  if (textBytes_ > kMaxFileBytes) {
    listing_.push_back(format("SRecord file is too large: %llu bytes, a firmware file has at most %lu.",
                              static_cast<unsigned long long>(textBytes_), static_cast<unsigned long>(kMaxFileBytes)));
    return false;
  }

  bool seenData = false;
  bool blockOpen = false;
  std::uint64_t blockStart = 0;
  std::uint64_t blockEnd = 0;  // one past the block's last address
  int blockNumber = 1;
  int lastDataType = 0;
  std::string blockLine;
  std::string text;

  std::size_t lineNumber = 0;
  for (std::string_view line : lines_) {
    ++lineNumber;
    if (int check = CheckRecord(line); check != 0) return Refuse(lineNumber, reasonFor(check));
    const int type = RecordType(line);

    if (type == 0) {
      HeaderText(line, text);
      AddListingLine("HEADER string = " + text);
    } else if (isDataRecord(type)) {
      if (!seenData) {
        AddListingLine(type == 3 ? "Record\tType\tStart\t\tEnd\t\tSize\tBlock" : "Record\tType\tStart\tEnd\tSize\tBlock");
        AddListingLine(std::string(53, '-'));
        seenData = true;
      }
      const std::uint64_t address = static_cast<std::uint64_t>(RecordAddress(line));
      const int length = DataLength(line);
      const std::int64_t offset = RecordOffset(line);
      // Nothing is ever written outside the image: a record below the image
      // base or reaching past its end refuses the whole file.
      if (!hasLowestAddress_ || offset < 0 || static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length) > image_.size() ||
          address + static_cast<std::uint64_t>(length) > 0x100000000ull)
        return Refuse(lineNumber, "SRecord data lies outside the firmware image.");
      std::uint8_t* dst = image_.data() + offset;
      // The record has passed CheckRecord, so every digit pair is valid.
      const std::size_t first = 4 + 2 * static_cast<std::size_t>(addressBytes(type));
      for (int k = 0; k < length; ++k) dst[k] = static_cast<std::uint8_t>(hexByte(line, first + 2 * static_cast<std::size_t>(k)));
      totalDataSize_ += static_cast<std::uint32_t>(length);

      if (blockOpen && address == blockEnd) {
        blockEnd += static_cast<std::uint64_t>(length);
      } else {
        if (blockOpen) {
          // The number is written twice when the new block is S1, once otherwise.
          blockLine += format(blockEndFormat(type), static_cast<unsigned long>(static_cast<std::uint32_t>(blockEnd - 1)),
                              static_cast<unsigned long>(blockEnd - blockStart));
          blockLine += type == 1 ? format("\t%d\t%d", blockNumber, blockNumber) : format("\t%d", blockNumber);
          AddListingLine(std::move(blockLine));
          ++blockNumber;
        }
        const unsigned long start = static_cast<unsigned long>(address);
        blockLine = type == 1 ? format("DATA\tS19\t$%04lX", start)
                  : type == 2 ? format("DATA\tS28\t$%06lX", start)
                              : format("DATA\tS37\t$%08lX", start);
        blockOpen = true;
        blockStart = address;
        blockEnd = address + static_cast<std::uint64_t>(length);
      }
      lastDataType = type;
    } else if (type == 7 || type == 8 || type == 9) {
      if (blockOpen) {
        blockLine += format(blockEndFormat(lastDataType), static_cast<unsigned long>(static_cast<std::uint32_t>(blockEnd - 1)),
                            static_cast<unsigned long>(blockEnd - blockStart));
        blockLine += format("\t%d\t%d", blockNumber, blockNumber);
        AddListingLine(std::move(blockLine));
        // Data after a termination record starts a block of its own.
        blockOpen = false;
        ++blockNumber;
      }
      const std::uint32_t exec = static_cast<std::uint32_t>(ExecAddress(line));
      execAddress_ = static_cast<std::int32_t>(exec);
      const unsigned long shown = exec;
      if (type == 7) {
        AddListingLine("TERM\tS37");
        AddListingLine(format("Execution address = $%08lX", shown));
      } else if (type == 8) {
        AddListingLine("TERM\tS28");
        AddListingLine(format("Execution address = $%06lX", shown));
      } else {
        AddListingLine("TERM\tS19");
        AddListingLine(format("Execution address = $%04lX", shown));
      }
    }
    // S5 and any other record type carry nothing for the image.
  }

  if (!seenData) return Refuse(lines_.size() + 1, "SRecord file contains no data record.");

  // What follows closes the listing and is always shown.
  CloseCutListing();
  if (blockOpen) {
    listing_.push_back(format(blockEndFormat(lastDataType), static_cast<unsigned long>(static_cast<std::uint32_t>(blockEnd - 1)),
                              static_cast<unsigned long>(blockEnd - blockStart)));
    listing_.push_back(format("\t%d", blockNumber));
    listing_.emplace_back("ERROR: terminator record not found.");
  }
  listing_.emplace_back(" ");
  listing_.push_back(format("Total data size = %lu bytes", static_cast<unsigned long>(totalDataSize_)));
  listing_.push_back(format("Total number of lines = %lu", static_cast<unsigned long>(lines_.size())));

  lastUsedAddress_ = ScanLastUsedAddress();
  endAddress_ = ScanEndAddress();
  return true;
}

std::uint32_t S19::ScanUsedEnd(std::size_t topIndex) const {
  // One past the highest byte at or below topIndex that is not 0xFF, as an
  // address; words first, since most of a 4 MiB image is usually empty.
  std::size_t i = topIndex + 1;
  const std::uint8_t* p = image_.data();
  while (i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i - 8, 8);
    if (w != ~std::uint64_t{0}) break;
    i -= 8;
  }
  while (i > 0 && p[i - 1] == 0xFF) --i;
  return lowestAddress_ + static_cast<std::uint32_t>(i);
}

std::uint32_t S19::ScanLastUsedAddress() const { return ScanUsedEnd(image_.size() - 1); }

std::uint32_t S19::ScanEndAddress() const {
  std::size_t top = image_.size() - 1;
  if (!isPackage_) {
    // The limits of the module families, chosen by the execution address.
    std::uint32_t limit;
    if (execAddress_ >= 0x10000)
      limit = 0x6FFFF;
    else if (execAddress_ >= 0x4000 && execAddress_ <= 0x7FFF)
      limit = 0x1BFFF;
    else
      limit = 0x1FFFFF;
    if (limit < lowestAddress_) return lowestAddress_;  // no data can lie below the limit
    top = std::min<std::size_t>(top, limit - lowestAddress_);
  }
  return ScanUsedEnd(top);
}

}  // namespace zym
