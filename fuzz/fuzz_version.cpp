// Feeds arbitrary bytes to the version-note reader as if they were a library file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  (void)zym::version::fromImage(std::span<const uint8_t>(data, size), &error);
  return 0;
}
