#include "target_choice.h"

#ifdef VRC_HAS_TARGETFORM
#include "target_form.h"
#endif

namespace vrc {

int ChooseTarget(std::string& targetName) {
#ifdef VRC_HAS_TARGETFORM
  return zym::targetform::ShowTargetDialog(targetName);
#else
  // A build without the dialog cannot ask: the choice stays unconfirmed.
  (void)targetName;
  return 1;
#endif
}

}  // namespace vrc
