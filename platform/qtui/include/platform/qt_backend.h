// The Qt back end of the ui seam (platform/ui.h). Window programs create their
// QApplication, then call installQtBackend() once; from then on message boxes,
// prompts and dialogs of every loaded library show as Qt windows, and posted
// functions run on the application's thread through its event loop.
#pragma once

#include <string>

#include "zym/platform.h"

class QWidget;

namespace zym::ui {

// Needs a QApplication; installed until that application is destroyed.
ZYM_EXPORT void installQtBackend();

// Renders the widget (shown or not) and writes it as a PNG file.
ZYM_EXPORT bool saveScreenshot(QWidget* widget, const std::string& path);

}  // namespace zym::ui
