#include "drvsetup_core.h"

#include <optional>

#include "platform/dynlib.h"
#include "platform/files.h"

namespace zym::drvsetup {

namespace {

// Any object in this library will do to ask the loader where it lives.
const char ownAddressAnchor = 0;

std::optional<dynlib::Library> loadSetupLibrary(const std::string& name, std::string* error) {
  if (dynlib::isBareName(name)) {
    // The caller is an installer whose program folder may be anywhere, so the
    // libraries installed beside drvsetup come before the general search.
    const std::string ownFolder = dynlib::folderOfAddress(&ownAddressAnchor);
    if (!ownFolder.empty()) {
      const std::string besideUs = ownFolder + dynlib::mapLibraryName(name);
      if (fs::fileExists(besideUs)) return dynlib::Library::load(besideUs, error);
    }
  }
  return dynlib::Library::load(name, error);
}

void report(const std::string& text) { debug::output("drvsetup: " + text); }

// The plug-and-play update. Returns the result when it installed the driver,
// nullopt when the INF must be copied instead.
std::optional<int32_t> updateDevices(const char* infPath, const char* hardwareId, const std::string& library) {
  std::string error;
  auto lib = loadSetupLibrary(library, &error);
  if (!lib) {
    report(error + "; copying the INF instead");
    return std::nullopt;
  }
  auto update = lib->function<UpdateDriverForPlugAndPlayDevicesAFn>("UpdateDriverForPlugAndPlayDevicesA", &error);
  if (update == nullptr) {
    report(error + "; copying the INF instead");
    return std::nullopt;
  }
  int32_t restartNeeded = 0;
  const int32_t updated = update(nullptr, hardwareId, infPath, INSTALLFLAG_FORCE, &restartNeeded);
  lib->unload();
  if (updated == 0) {
    report(std::string("the driver update for \"") + hardwareId + "\" failed; copying the INF instead");
    return std::nullopt;
  }
  return restartNeeded != 0 ? DRVSETUP_INSTALLED_RESTART : DRVSETUP_INSTALLED;
}

}  // namespace

int32_t install(const char* infPath, const char* hardwareId, const LibraryNames& names) {
  // Without an INF there is nothing to install; no setup function is asked.
  if (infPath == nullptr) {
    report("no INF file given");
    return DRVSETUP_COPY_FAILED;
  }
  if (hardwareId != nullptr && hardwareId[0] != '\0') {
    if (auto result = updateDevices(infPath, hardwareId, names.newdev)) return *result;
  }

  std::string error;
  auto lib = loadSetupLibrary(names.setupapi, &error);
  if (!lib) {
    report(error);
    return DRVSETUP_NO_SETUP_LIBRARY;
  }
  auto copy = lib->function<SetupCopyOEMInfAFn>("SetupCopyOEMInfA", &error);
  if (copy == nullptr) {
    report(error);
    return DRVSETUP_NO_COPY_FUNCTION;
  }
  const int32_t copied = copy(infPath, nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr);
  lib->unload();
  if (copied == 0) {
    report(std::string("copying \"") + infPath + "\" into the driver store failed");
    return DRVSETUP_COPY_FAILED;
  }
  return DRVSETUP_INSTALLED;
}

}  // namespace zym::drvsetup
