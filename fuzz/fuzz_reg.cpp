// Fuzz target of the .reg hive parser. Beyond not crashing, whatever parses
// must be written back into text that parses to the same hive: the registry
// replaces a hive with what it writes, so a value that cannot be read back
// would lock the hive for good.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zym::registry;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  bool ok = parseHiveText(text, &error);
  for (auto root : {kMachineRoot, kUserRoot}) {
    auto hive = HiveData::parse(text, root, &error);
    if (!hive) continue;
    if (!ok) std::abort();  // the hive-bound parse cannot be looser
    auto back = HiveData::parse(hive->write(root), root, &error);
    if (!back || !(*back == *hive)) std::abort();
  }
  return 0;
}
