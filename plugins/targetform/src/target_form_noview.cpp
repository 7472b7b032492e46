// Without Qt the dialog takes its default result (Cancel).
#include "target_form.h"

namespace zym::targetform {
ui::ViewRunner targetFormView() {
  return [](ui::DialogLogic&) { return TTargetForm::mrCancel; };
}
}  // namespace zym::targetform
