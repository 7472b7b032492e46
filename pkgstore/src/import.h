// Importing a firmware package into a database.
#pragma once

#include <functional>
#include <string>

#include "cab_extract.h"
#include "database.h"

namespace zym::pkgstore {

// Unpacks the cabinet into folder, merges every description member (a name
// ending exactly in ".xml") into db, saves it after each description and
// deletes the unpacked files again. True only when the cabinet unpacked
// completely, at least one description loaded and every record merged. A
// cabinet refused for a member name imports nothing. pump runs once after
// each PackageItem read.
bool importPackage(PackageDatabase& db, const CabinetSource& cabinet, const std::string& cabinetName,
                   const std::string& folder, const std::function<void()>& pump);

// The extension of a path: from its last '.' after the last '/', '\' or ':'.
std::string_view extensionOf(std::string_view path);

}  // namespace zym::pkgstore
