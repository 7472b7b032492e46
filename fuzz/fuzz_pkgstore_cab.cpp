// Cabinet extraction from memory: every member name and byte of a package
// comes from outside. Each input unpacks into one scratch folder, which is
// emptied again afterwards.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cab_extract.h"
#include "platform/files.h"
#include "support/extraction_folder.h"

namespace {

// Made at the first input, removed with everything in it at exit.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    std::string templ = zym::fs::tempFolder() + "fuzz-pkgstore-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) abort();
    path = templ + "/";
  }
  ~ScratchFolder() { zym::removeTree(path); }
};

const std::string& scratchFolder() {
  static const ScratchFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // an empty span would name a file instead
  const std::string& folder = scratchFolder();
  zym::pkgstore::CabinetSource source{"", std::span<const std::uint8_t>(data, size)};
  const auto result = zym::pkgstore::extractCabinet(source, folder + "out/");
  zym::pkgstore::undoExtraction(result);
  zym::removeTree(folder + "out");
  return 0;
}
