// KRQCOM bound from krqcom.so ("KRQCOM.dll"): the folder of the plug-in's
// interface entry first, then the bare name. All thirteen entry points are
// required, in the order they are fetched.
#pragma once

#include <memory>
#include <string>

#include "carrier_download.h"
#include "zym/fwdl.h"

namespace zym::vrx {

// nullptr when the library or an entry point is missing; a missing entry
// point is told through status first.
std::unique_ptr<Krqcom> BindKrqcom(const std::string& folder, FwdlStatusCallback status);

}  // namespace zym::vrx
