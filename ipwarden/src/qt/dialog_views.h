// Qt views of the configure, Settings and About dialogs. Each runs modally
// over its logic object and returns kIdOk or kIdCancel. Widgets carry object
// names so that offscreen tests can reach them.
#pragma once

#include "platform/ui.h"

namespace ipwarden {

int runConfigureView(zym::ui::DialogLogic& logic);
int runSettingsView(zym::ui::DialogLogic& logic);
int runAboutView(zym::ui::DialogLogic& logic);

}  // namespace ipwarden
