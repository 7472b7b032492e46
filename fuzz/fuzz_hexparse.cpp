// Intel hex files come from firmware packages: every byte string must be
// read or refused without reading past the buffer, and the merged runs must
// agree with the unmerged count of validation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "intel_hex_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size buffer, so any read past the end is caught by the sanitizer.
  zym::hexparse::IntelHexReader reader(std::vector<uint8_t>(data, data + size));
  const int32_t total = reader.validate();
  int64_t delivered = 0;
  bool ended = false;
  for (int i = 0; i < 100000; ++i) {
    FwRecord record{};
    if (!reader.next(&record)) break;
    if (record.Length == 0) {
      ended = true;
      break;
    }
    delivered += record.Length;
  }
  // A file that validates is delivered whole, to the same count.
  if (total >= 0 && (!ended || delivered != total)) std::abort();
  return 0;
}
