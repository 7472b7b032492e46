// Qt views of the trace window and the progress window, made only when an
// application object exists.
#pragma once

namespace zym::vrcwire {
void installViews();
}
