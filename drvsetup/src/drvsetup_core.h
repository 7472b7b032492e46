// The installer's logic, kept apart from the export so that tests can point
// it at libraries of their own.
#pragma once

#include <cstdint>
#include <string>

#include "zym/drvsetup.h"

namespace zym::drvsetup {

// Which libraries to bind. A bare name is looked for first in the folder of
// the object that holds this code (drvsetup.so and the libraries it needs are
// installed side by side), then along the platform's search folders; a name
// with a '/' loads that file.
struct LibraryNames {
  std::string newdev = DRVSETUP_NEWDEV_LIBRARY;
  std::string setupapi = DRVSETUP_SETUPAPI_LIBRARY;
};

// Installs the driver in infPath for hardwareId (null or empty: none) and
// returns a DriverInstallResult. Each library is unloaded again after its call.
int32_t install(const char* infPath, const char* hardwareId, const LibraryNames& names);

}  // namespace zym::drvsetup
