// The S020 header record at the top of a firmware image: where each value
// stands in the line, and the two checks that read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zym {

// Values of an S020 header line. Each value is parsed into its own field with
// that field's width.
struct S0Header {
  std::uint8_t Present = 0;  // 1 when the first line begins with "S020"
  std::uint8_t Hdr1 = 0;
  std::uint8_t Hdr2 = 0;
  std::uint8_t Hdr3 = 0;
  std::uint8_t DecimalA = 0;  // boot-loader version bytes
  std::uint8_t DecimalB = 0;
  std::uint8_t Hdr4 = 0;  // read by the download tool's check only
  std::uint8_t HwFuncId = 0;
  std::uint16_t ModuleId = 0;
  std::uint16_t NetworkId = 0;
  std::uint32_t StartAddress = 0;
  std::uint32_t EndAddress = 0;
  char FileType[4] = {};  // family tag in ASCII, zero-terminated when shorter than 4

  // The tag as text, up to its terminating zero (at most four characters).
  std::string_view Tag() const;
};

enum class HeaderCheck {
  Usable,      // no header, or a header this check accepts
  Refused,     // a header of a family this check does not accept
  Unreadable,  // the file cannot be read or holds no line: not a firmware file
};

// The support library's check: usable without a header or with a header of
// family "VRS" or "VRC"; refused for any other family, whose fields other than
// Present and FileType stay zero. The "VRS" boot-loader bytes read as decimal
// digits and a "VRC" module id as two digits.
HeaderCheck CheckS0HeaderText(std::string_view fileText, S0Header& header);
HeaderCheck CheckS0Header(const std::string& fileName, S0Header& header);

// The download tool's fuller check: reads "VRS" and "VRM" headers in full
// (the boot-loader bytes as hexadecimal, Hdr4 as well), a "VRC" module id as
// four digits, and judges nothing: the result is Usable or Unreadable.
HeaderCheck CheckFirmwareHeaderText(std::string_view fileText, S0Header& header);
HeaderCheck CheckFirmwareHeader(const std::string& fileName, S0Header& header);

// The one header record of the deliverable this library is compiled into,
// filled by the check below and read by its callers until the next check.
S0Header& SharedS0Header();

// The boolean form: true when the file may be used; false for a refused
// header and for an unreadable file (the caller shows its own file error).
bool CheckS0Header(const std::string& fileName);

}  // namespace zym
