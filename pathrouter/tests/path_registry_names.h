// Registry names the tests write, spelled out independently of the router's
// own constants so a wrong constant there shows up as a failing test.
#pragma once

#include <string>
#include <string_view>

namespace zym::testing {

inline constexpr std::string_view kProvidersRoot = "\\SOFTWARE\\ZYM\\Transport Providers";
inline std::string pathListPath(int type) {
  return std::string(kProvidersRoot) + (type == 2 ? "\\Paths\\Parallel" : "\\Paths\\Serial");
}

}  // namespace zym::testing
