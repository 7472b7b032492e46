// Firmware files for the download tests: S-records with an optional S020
// header of the C family ("VRC", module id in data byte 1) or the S family.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "srec_text.h"
#include "test_scratch.h"

namespace vrcwire_test {

inline std::string vrcHeader(uint8_t moduleId) {
  std::vector<uint8_t> h(29, 0);
  h[1] = moduleId;
  h[25] = 'V', h[26] = 'R', h[27] = 'C';
  return e2e::srec(0, 0, h);
}

// A pattern that never repeats within a block, with an all-0xFF block at
// erasedBlock (none when negative).
inline std::vector<uint8_t> pattern(size_t size, int erasedBlock = -1) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256 + 3);
  for (size_t i = 0; i < size; ++i)
    if (b[i] == 0xFF) b[i] = 0xFE;
  if (erasedBlock >= 0)
    for (size_t i = static_cast<size_t>(erasedBlock) * 256; i < (static_cast<size_t>(erasedBlock) + 1) * 256 && i < size; ++i)
      b[i] = 0xFF;
  return b;
}

inline std::string firmwareText(const std::string& header, uint32_t address, const std::vector<uint8_t>& bytes,
                                uint32_t exec) {
  return header + e2e::dataRecords(address, bytes) + e2e::srec(7, exec, {});
}

// The files live in one scratch folder of the test program, removed when it ends.
inline std::string writeFile(const std::string& name, const std::string& text) {
  static const zym::testing::ScratchFolder dir("vrcwire-fw");
  const auto path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace vrcwire_test
