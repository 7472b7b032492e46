// Without Qt the dialog is closed unchanged.
#include "vrxcomport/vrxcomport.h"

namespace zym::serialboot {
ui::ViewRunner baudFormView() {
  return [](ui::DialogLogic&) { return TBaudForm::mrCancel; };
}
}  // namespace zym::serialboot
