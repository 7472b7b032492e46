// Package descriptions come from outside: any byte string parses or is
// refused, and every id text it yields converts or is refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/package_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zym::PackageDescription d;
  zym::ParsePackageDescription(text, d);
  for (const auto& item : d.Items) {
    for (const std::string* id : {&item.ModuleId, &item.NetworkId, &item.HardwareFuncId}) {
      zym::CNumberValue(*id);
      zym::WholeNumberValue(*id);
    }
  }
  zym::CNumberValue(text.substr(0, 64));
  zym::WholeNumberValue(text.substr(0, 64));
  return 0;
}
