// The eight exports of pkgstore and the state they share.
//
// One extraction or import runs at a time per process. An import handles
// pending window messages once per PackageItem; a call that reaches pkgstore
// from such a message while the import runs is answered with failure (null,
// false or nothing) rather than let in, except the two free functions, which
// touch only the caller's list. No lock is held while messages are handled.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "cab_extract.h"
#include "database.h"
#include "import.h"
#include "lists.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "zym/pkgstore.h"

struct PackageDb {
  std::unique_ptr<zym::pkgstore::PackageDatabase> db;
};

namespace zym::pkgstore {
namespace {

struct ModuleState {
  std::mutex mutex;
  // Where imports, and extractions without a destination, unpack; "" (the
  // current folder) until a database is opened or SetTempDir is called.
  std::string tempFolder;
  // Set while tempFolder is the default one below the program's folder,
  // which is only made (or replaced) when it is first needed.
  bool tempIsDefault = false;
  std::string extractionFolder;
  bool importing = false;
};

ModuleState& state() {
  static ModuleState s;
  return s;
}

// A folder text as pkgstore keeps it: with a trailing '/', a trailing '\'
// taken as one.
std::string asFolder(std::string text) {
  if (text.back() == '\\') text.back() = '/';
  if (text.back() != '/') text += '/';
  return text;
}

// Our own private folder in the system's temporary folder, for when the
// program's folder takes no "Temp" folder; "" when it cannot be had safely.
std::string privateTempFolder() {
  const std::string folder = fs::tempFolder() + "pkgstore-" + std::to_string(geteuid()) + "/";
  mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (lstat(folder.substr(0, folder.size() - 1).c_str(), &st) != 0) return {};
  // Another user's folder, or a link, in a shared temporary folder is never used.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return {};
  return folder;
}

// Makes the default temporary folder when it is about to be used; when that
// cannot be made, switches to the private one. Called with the lock held.
void settleTempFolder(ModuleState& s) {
  if (!s.tempIsDefault) return;
  s.tempIsDefault = false;
  const std::string wanted = s.tempFolder;
  mkdir(wanted.c_str(), 0700);
  if (fs::isDirectory(wanted) && access(wanted.c_str(), W_OK | X_OK) == 0) return;
  const std::string fallback = privateTempFolder();
  if (fallback.empty()) return;
  if (s.extractionFolder == s.tempFolder) s.extractionFolder = fallback;
  s.tempFolder = fallback;
}

// Clears the import mark however the import ends.
struct ImportMark {
  ModuleState& s;
  ~ImportMark() {
    std::lock_guard lock(s.mutex);
    s.importing = false;
  }
};

}  // namespace
}  // namespace zym::pkgstore

using namespace zym::pkgstore;

ZYM_EXTERN_C ZYM_EXPORT PackageDbHandle ZYM_CALL OpenXmlDatabase(const char* databasePath) {
  try {
    if (databasePath == nullptr || *databasePath == '\0') return nullptr;
    ModuleState& s = state();
    {
      std::lock_guard lock(s.mutex);
      if (s.importing) return nullptr;
      s.tempFolder = zym::fs::programFolder() + "Temp/";
      s.tempIsDefault = true;
      s.extractionFolder = s.tempFolder;
    }
    auto db = PackageDatabase::open(databasePath);
    if (!db) return nullptr;
    return new PackageDb{std::move(db)};
  } catch (...) {
    return nullptr;
  }
}

ZYM_EXTERN_C ZYM_EXPORT void ZYM_CALL CloseXmlDatabase(PackageDbHandle handle) {
  try {
    if (handle == nullptr) return;
    ModuleState& s = state();
    {
      std::lock_guard lock(s.mutex);
      if (s.importing) return;
    }
    if (handle->db) handle->db->save();
    delete handle;
  } catch (...) {
  }
}

ZYM_EXTERN_C ZYM_EXPORT void ZYM_CALL SetTempDir(const char* folder) {
  try {
    if (folder == nullptr || *folder == '\0') return;
    ModuleState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.importing) return;
    s.tempFolder = asFolder(folder);
    s.tempIsDefault = false;
    s.extractionFolder = s.tempFolder;
  } catch (...) {
  }
}

ZYM_EXTERN_C ZYM_EXPORT uint8_t ZYM_CALL ImportFirmwarePackage(PackageDbHandle handle, const char* cabinetPath) {
  try {
    if (handle == nullptr || !handle->db || cabinetPath == nullptr || *cabinetPath == '\0') return 0;
    ModuleState& s = state();
    std::string folder;
    {
      std::lock_guard lock(s.mutex);
      if (s.importing) return 0;
      s.importing = true;
      settleTempFolder(s);
      folder = s.extractionFolder;
    }
    ImportMark mark{s};
    const bool ok = importPackage(*handle->db, CabinetSource{cabinetPath, {}}, cabinetPath, folder,
                                  [] { zym::ui::processMessages(); });
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ZYM_EXTERN_C ZYM_EXPORT FeasibleFwEntry* ZYM_CALL FetchFeasibleFirmware(PackageDbHandle handle, int16_t moduleId,
                                                                        int16_t networkId, int16_t hardwareFuncId) {
  try {
    if (handle == nullptr || !handle->db) return nullptr;
    {
      ModuleState& s = state();
      std::lock_guard lock(s.mutex);
      if (s.importing) return nullptr;
    }
    return newFeasibleList(handle->db->fetch(moduleId, networkId, hardwareFuncId));
  } catch (...) {
    return nullptr;
  }
}

ZYM_EXTERN_C ZYM_EXPORT void ZYM_CALL FreeFeasibleFwList(FeasibleFwEntry** list) {
  try {
    if (list == nullptr || *list == nullptr) return;
    freeFeasibleList(*list);
    *list = nullptr;
  } catch (...) {
  }
}

ZYM_EXTERN_C ZYM_EXPORT ExtractedFileEntry* ZYM_CALL ExtractCabArchive(const char* cabinetPath,
                                                                      const char* destination) {
  try {
    if (cabinetPath == nullptr || *cabinetPath == '\0') return nullptr;
    // An empty destination names no folder (with a separator added it would
    // be the root folder).
    if (destination != nullptr && *destination == '\0') return nullptr;
    ModuleState& s = state();
    std::string folder;
    {
      std::lock_guard lock(s.mutex);
      if (s.importing) return nullptr;
      if (destination != nullptr) {
        s.extractionFolder = asFolder(destination);
      } else {
        settleTempFolder(s);
        s.extractionFolder = s.tempFolder;
      }
      folder = s.extractionFolder;
    }
    const ExtractResult result = extractCabinet(CabinetSource{cabinetPath, {}}, folder);
    if (result.status != ExtractStatus::Ok) {
      zym::debug::output("pkgstore: " + result.error);
      undoExtraction(result);
      return nullptr;
    }
    try {
      return newExtractedList(result.files);
    } catch (...) {
      undoExtraction(result);
      return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}

ZYM_EXTERN_C ZYM_EXPORT void ZYM_CALL FreeExtractedCabArchiveList(ExtractedFileEntry** list, uint8_t deleteFiles) {
  try {
    if (list == nullptr || *list == nullptr) return;
    freeExtractedList(*list, deleteFiles != 0);
    *list = nullptr;
  } catch (...) {
  }
}
