// What the benchmarks that stand up a path in this process share: a folder of
// their own holding the registry files, and the S-family firmware image they
// flash.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/e2e/srec_text.h"

namespace bench {

// A fresh folder <temp>/<name>-XXXXXX (mkdtemp: no other user can foresee
// it), with the machine and user registry files inside it. The caller
// removes it.
inline std::filesystem::path registryFolder(const std::string& name) {
  std::string templ = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make the folder " + templ);
  const std::filesystem::path dir = templ;
  setenv("ZYM_REGISTRY_MACHINE", (dir / "machine.reg").c_str(), 1);
  setenv("ZYM_REGISTRY_USER", (dir / "user.reg").c_str(), 1);
  return dir;
}

// dir/bench.s19: the header of module 0x0101 (tag "VRS") for the window
// first..first+bytes-1, that window in 32-byte data records of a fixed
// pattern, and the S7 start record.
inline std::string flashImageFile(const std::filesystem::path& dir, uint32_t first, uint32_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  const std::string text = e2e::headerRecord("VRS", 0x0101, first, first + bytes - 1) +
                           e2e::dataRecords(first, data) + e2e::srec(7, 0x10000, {});
  const std::string path = (dir / "bench.s19").string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace bench
