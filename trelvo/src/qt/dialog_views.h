// Qt views of the download tool's dialogs.
#pragma once

namespace trelvo {

// Sets dialogViews() to the Qt views.
void installDialogViews();

}  // namespace trelvo
