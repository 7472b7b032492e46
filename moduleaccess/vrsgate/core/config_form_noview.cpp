// Without Qt the dialog takes its default result (Cancel).
#include "config_form.h"

namespace zym::vrsgate {
ui::ViewRunner configFormView() {
  return [](ui::DialogLogic&) { return TConfigForm::mrCancel; };
}
}  // namespace zym::vrsgate
