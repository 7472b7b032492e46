// setupapi.so: the setup library's INF copy, as far as drvsetup needs it.
//
// The driver store is a folder: $ZYM_DRIVER_STORE, else the common
// application-data folder + "ZYM/DriverStore/". An INF is kept there, unread
// and unexecuted, under the lowest free name oem<N>.inf. The name is taken
// with O_EXCL | O_NOFOLLOW, so an entry already there (a symlink included) is
// never followed or overwritten, and two installers at once never share a
// name. A copy that fails part-way is removed again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/files.h"
#include "zym/drvsetup.h"

namespace {

// An INF is a text file of a few kilobytes; anything larger is not one.
constexpr size_t kMaxInfBytes = 1u << 20;
// Enough names for any store; the bound only keeps a broken folder from
// being probed for ever.
constexpr unsigned long kMaxStoreEntries = 1000000;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kInfMode = 0644;

void report(const std::string& text) { zym::debug::output("setupapi: " + text); }

std::string errnoText(int err) { return std::strerror(err); }

std::string storeFolder() {
  const char* env = std::getenv("ZYM_DRIVER_STORE");
  std::string folder = (env != nullptr && env[0] != '\0') ? std::string(env)
                                                          : zym::fs::appDataFolder() + "ZYM/DriverStore/";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Creates the folder and any missing parents, each new one with kFolderMode.
bool makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), kFolderMode) == 0) {
      // mkdir leaves out what the umask takes away; the store is for everyone to read.
      ::chmod(part.c_str(), kFolderMode);
      continue;
    }
    const int err = errno;
    if (err == EEXIST && zym::fs::isDirectory(part)) continue;
    report("cannot create the driver store folder \"" + part + "\": " + errnoText(err));
    return false;
  }
  return true;
}

std::optional<std::string> readInf(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    report(std::string("cannot read \"") + path + "\": " + errnoText(errno));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    report(std::string("\"") + path + "\" is not a file");
    return std::nullopt;
  }
  auto data = zym::fs::readFile(path, kMaxInfBytes);
  if (!data) report(std::string("cannot read \"") + path + "\" (at most 1 MiB is taken)");
  return data;
}

// Stores data under the lowest free oem<N>.inf; returns the full path.
std::optional<std::string> storeInf(const std::string& folder, const std::string& data) {
  for (unsigned long n = 0; n < kMaxStoreEntries; ++n) {
    const std::string path = folder + "oem" + std::to_string(n) + ".inf";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kInfMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      report("cannot create \"" + path + "\": " + errnoText(errno));
      return std::nullopt;
    }
    bool ok = ::fchmod(fd, kInfMode) == 0 && zym::fs::writeAll(fd, data) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      report("cannot write \"" + path + "\": " + errnoText(err));
      ::unlink(path.c_str());
      return std::nullopt;
    }
    return path;
  }
  report("the driver store \"" + folder + "\" has no free oem<N>.inf name left");
  return std::nullopt;
}

}  // namespace

// The media location and type name where the driver's other files come from;
// this store keeps only the INF, so they are not used. Copy styles other than
// 0 ask for checks and side effects that this store does not make, so they
// are refused rather than ignored.
extern "C" ZYM_EXPORT int32_t ZYM_CALL SetupCopyOEMInfA(const char* sourceInfFileName,
                                                        const char* /*oemSourceMediaLocation*/,
                                                        uint32_t /*oemSourceMediaType*/, uint32_t copyStyle,
                                                        char* destinationInfFileName,
                                                        uint32_t destinationInfFileNameSize, uint32_t* requiredSize,
                                                        char** destinationInfFileNameComponent) {
  try {
    if (sourceInfFileName == nullptr || sourceInfFileName[0] == '\0') {
      report("no INF file given");
      return 0;
    }
    if (copyStyle != 0) {
      report("copy style " + std::to_string(copyStyle) + " is not supported");
      return 0;
    }
    const auto data = readInf(sourceInfFileName);
    if (!data) return 0;
    const std::string folder = storeFolder();
    if (!makeFolders(folder)) return 0;
    const auto stored = storeInf(folder, *data);
    if (!stored) return 0;

    const size_t needed = stored->size() + 1;
    if (requiredSize != nullptr) *requiredSize = static_cast<uint32_t>(needed);
    if (destinationInfFileName != nullptr) {
      if (destinationInfFileNameSize < needed) {
        // The caller could not learn where its INF went; keep nothing it cannot find.
        report("the buffer for the stored name is too small (" + std::to_string(needed) + " bytes needed)");
        ::unlink(stored->c_str());
        return 0;
      }
      std::memcpy(destinationInfFileName, stored->c_str(), needed);
      if (destinationInfFileNameComponent != nullptr)
        *destinationInfFileNameComponent = destinationInfFileName + stored->rfind('/') + 1;
    }
    report("stored \"" + std::string(sourceInfFileName) + "\" as \"" + *stored + "\"");
    return 1;
  } catch (...) {
    return 0;
  }
}

static_assert(std::is_same_v<decltype(&SetupCopyOEMInfA), SetupCopyOEMInfAFn>);
