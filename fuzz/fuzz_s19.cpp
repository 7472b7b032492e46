// S-record files and their S020 header come from outside: every byte string
// must parse or be refused without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/crc.h"
#include "support/s0header.h"
#include "support/s19.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  zym::S0Header header;
  zym::CheckS0HeaderText(text, header);
  zym::CheckFirmwareHeaderText(text, header);

  // A small image keeps the runs fast; the bounds are the same relative ones.
  zym::S19 image = zym::S19::FromText(text, 0x10000);
  if (image.Parse()) {
    const auto bytes = image.Image();
    zym::CRC().Calculate(bytes.data(), static_cast<std::size_t>(image.LastUsedAddress() - image.LowestAddress()) % (bytes.size() + 1));
  }

  std::string headerText;
  std::size_t n = 0;
  for (std::string_view line : image.Lines()) {
    if (++n > 64) break;
    zym::S19::RecordType(line);
    zym::S19::CheckRecord(line);
    zym::S19::HeaderText(line, headerText);
    zym::S19::ExecAddress(line);
    image.RecordOffset(line);
    const int length = zym::S19::DataLength(line);
    for (int i = -1; i <= length + 1 && i < 300; ++i) zym::S19::DataByte(line, i);
  }
  return 0;
}
