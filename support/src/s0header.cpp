/*
 * Reads module and address fields from the S020 record on the first line of a firmware text and
 * decides whether the file may be used. The file functions read the start of the file and pass it
 * to the matching text check, which clears the record, reads the type tag and then picks the
 * column layout by that tag. The two checks differ in the tags they accept and in how they read
 * some columns. A first line without an S020 header is still usable, with Present left at 0.
 */
#include "support/s0header.h"

#include <cstring>

#include "support/lines.h"
#include "support/s19.h"

namespace zym {
namespace {

// The fields end at character 65; a little more than one header line is all
// that has to be read.
constexpr std::size_t kHeaderReadBytes = 4096;

// Leading hexadecimal digits of line[pos, pos + width); characters missing at
// the end of a short line count as no digits.
std::uint32_t hexField(std::string_view line, std::size_t pos, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < width && pos + k < line.size(); ++k) {
    int d = S19::HexValue(line[pos + k]);
    // A bad digit ends the field but keeps what came before it: "1G" gives 1, and "G1" gives 0.
    if (d < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

// Leading decimal digits ("12" gives twelve).
std::uint32_t decField(std::string_view line, std::size_t pos, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < width && pos + k < line.size(); ++k) {
    char c = line[pos + k];
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// Clears the record and reads Present and FileType. False when the first line
// is no S020 header (Present stays 0).
bool readCommon(std::string_view line, S0Header& h) {
  h = S0Header{};
  if (line.substr(0, 4) != "S020") return false;
  h.Present = 1;
  // Four digit pairs from character 58 give the tag: "56525300" becomes "VRS" and a zero byte.
  for (std::size_t k = 0; k < 4; ++k) h.FileType[k] = static_cast<char>(hexField(line, 58 + 2 * k, 2));
  return true;
}

void readAddressWindow(std::string_view line, S0Header& h) {
  h.Hdr1 = static_cast<std::uint8_t>(hexField(line, 12, 2));
  h.Hdr2 = static_cast<std::uint8_t>(hexField(line, 14, 2));
  h.Hdr3 = static_cast<std::uint8_t>(hexField(line, 16, 2));
  h.ModuleId = static_cast<std::uint16_t>(hexField(line, 18, 4));
  h.NetworkId = static_cast<std::uint16_t>(hexField(line, 22, 4));
  h.StartAddress = hexField(line, 42, 8);
  h.EndAddress = hexField(line, 50, 8);
}

HeaderCheck fromFile(const std::string& fileName, S0Header& header,
                     HeaderCheck (*check)(std::string_view, S0Header&)) {
  auto text = ReadFileText(fileName, kHeaderReadBytes);
  if (!text) {
    // Cleared here because the check that would otherwise do it is not reached.
    header = S0Header{};
    return HeaderCheck::Unreadable;
  }
  return check(*text, header);
}

}  // namespace

// The tag may fill the whole array without a zero byte, so the length is bounded by the array
// size.
std::string_view S0Header::Tag() const { return std::string_view(FileType, strnlen(FileType, sizeof FileType)); }

HeaderCheck CheckS0HeaderText(std::string_view fileText, S0Header& header) {
  header = S0Header{};
  if (fileText.empty()) return HeaderCheck::Unreadable;
  std::string_view line = FirstLine(fileText);
  if (!readCommon(line, header)) return HeaderCheck::Usable;
  if (header.Tag() == "VRS") {
    readAddressWindow(line, header);
    // These two columns are read as decimal here but as hexadecimal in CheckFirmwareHeaderText:
    // "12" gives 12 here and 18 there.
    header.DecimalA = static_cast<std::uint8_t>(decField(line, 26, 2));
    header.DecimalB = static_cast<std::uint8_t>(decField(line, 28, 2));
    header.HwFuncId = static_cast<std::uint8_t>(hexField(line, 32, 2));
    return HeaderCheck::Usable;
  }
  if (header.Tag() == "VRC") {
    header.Hdr1 = static_cast<std::uint8_t>(hexField(line, 4, 2));
    header.Hdr2 = static_cast<std::uint8_t>(hexField(line, 6, 2));
    header.ModuleId = static_cast<std::uint16_t>(hexField(line, 10, 2));
    return HeaderCheck::Usable;
  }
  // An S020 header with another tag is refused, though Present and FileType stay filled in for the
  // caller.
  return HeaderCheck::Refused;
}

HeaderCheck CheckFirmwareHeaderText(std::string_view fileText, S0Header& header) {
  header = S0Header{};
  if (fileText.empty()) return HeaderCheck::Unreadable;
  std::string_view line = FirstLine(fileText);
  if (!readCommon(line, header)) return HeaderCheck::Usable;
  if (header.Tag() == "VRS" || header.Tag() == "VRM") {
    readAddressWindow(line, header);
    header.DecimalA = static_cast<std::uint8_t>(hexField(line, 26, 2));
    header.DecimalB = static_cast<std::uint8_t>(hexField(line, 28, 2));
    header.Hdr4 = static_cast<std::uint8_t>(hexField(line, 30, 2));
    header.HwFuncId = static_cast<std::uint8_t>(hexField(line, 32, 2));
  } else if (header.Tag() == "VRC") {
    header.Hdr1 = static_cast<std::uint8_t>(hexField(line, 4, 2));
    header.Hdr2 = static_cast<std::uint8_t>(hexField(line, 6, 2));
    header.ModuleId = static_cast<std::uint16_t>(hexField(line, 10, 4));
  }
  // Unlike CheckS0HeaderText, an unknown tag is accepted here; only Present and FileType are then
  // set.
  return HeaderCheck::Usable;
}

HeaderCheck CheckS0Header(const std::string& fileName, S0Header& header) {
  return fromFile(fileName, header, &CheckS0HeaderText);
}

HeaderCheck CheckFirmwareHeader(const std::string& fileName, S0Header& header) {
  return fromFile(fileName, header, &CheckFirmwareHeaderText);
}

// One record for the whole process: each call of the one-argument CheckS0Header overwrites it, so
// copy what must outlast the next check.
S0Header& SharedS0Header() {
  static S0Header header;
  return header;
}

bool CheckS0Header(const std::string& fileName) {
  // Unreadable and Refused both become false; the shared record's Present tells them apart, 0 for
  // the first and 1 for the second.
  return CheckS0Header(fileName, SharedS0Header()) == HeaderCheck::Usable;
}

}  // namespace zym
