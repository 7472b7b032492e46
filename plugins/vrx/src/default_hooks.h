// What the deliverable binds and shows: krqcom.so, the package database's
// extraction, the serial port class with the boot-monitor dialogue, and the
// target dialog.
#pragma once

#include "vrx_plugin.h"

namespace zym::vrx {

// Installs the deliverable's hooks (tests install their own instead).
void InstallDefaultHooks();

}  // namespace zym::vrx
