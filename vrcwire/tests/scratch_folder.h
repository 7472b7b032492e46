// A fresh folder for the files of one test process, made with mkdtemp (no
// name another program could guess) and removed with everything in it when
// the process ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vrcwire_test {

inline const std::filesystem::path& scratchFolder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "vrcwire-test-XXXXXX").string();
      if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace vrcwire_test
