/*
 * Feeds raw input to the CDATFile parser, then runs the listing over whatever it left.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "datfile/datfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDATFile file;
  file.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  datListingLines(file);
  return 0;
}
