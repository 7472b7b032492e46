// Where a transport path lives in the registry: shared by the router and by
// the libraries that read or write a path's configuration block themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zym/provider.h"

namespace zym::router {

inline constexpr std::string_view kRootKey = "\\SOFTWARE\\ZYM\\Transport Providers";
inline constexpr std::string_view kConfiguration = "Configuration";

// Machine-wide paths carry ids 0..9999, per-user paths 10000 and up.
inline constexpr uint32_t kFirstUserId = 10000;

// "...\Paths\Serial" or "...\Paths\Parallel".
inline std::string pathListKey(int32_t pathType) {
  return std::string(kRootKey) + (pathType == PATH_TYPE_PARALLEL ? "\\Paths\\Parallel" : "\\Paths\\Serial");
}

// The key name of a path below its list: the id in decimal.
inline std::string pathKeyName(uint32_t id) { return std::to_string(id); }

}  // namespace zym::router
