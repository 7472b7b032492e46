// Package descriptions come from outside, inside every package imported.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database.h"
#include "description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto description = zym::pkgstore::readDescription(text, "fuzz.fwp");
  // A refused text has no versions to walk. The converters below therefore see only strings that
  // readDescription yielded, and their results are dropped because only the calls matter.
  if (!description) return 0;
  for (const auto& v : description->versions) {
    (void)zym::pkgstore::convertIdText(v.MODULE_ID);
    (void)zym::pkgstore::releaseDateKey(v.RELEASE_DATE);
  }
  return 0;
}
