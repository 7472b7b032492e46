// The carrier-board description reader, then what a load does with its
// lists: the file kinds and the VERSION split of every version.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "carrier_package.h"
#include "support/extraction_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::vector<zym::vrx::PackageItemEntry> items;
  auto member = [](std::string_view name) -> std::optional<std::string> {
    auto rel = zym::normaliseMemberName(name);
    if (!rel) return std::nullopt;
    return "/extract/" + *rel;
  };
  zym::vrx::ParseCarrierPackageInfo(xml, member, items);
  for (const auto& item : items) {
    for (const auto& version : item.versions) {
      (void)zym::vrx::SplitVersion(version.version);
      for (const auto& file : version.files) {
        (void)zym::vrx::ClassifyFile(file.moduleOptions);
        if (!file.file.empty() && file.file.rfind("/extract/", 0) != 0) __builtin_trap();
      }
    }
  }
  return 0;
}
