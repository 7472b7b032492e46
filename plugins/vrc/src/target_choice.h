// The target dialog, shown with the current choice selected; writes the
// choice into targetName and returns 0 when the engineer confirmed, else 1.
#pragma once

#include <string>

namespace vrc {

int ChooseTarget(std::string& targetName);

}  // namespace vrc
