// Administrator test. On Linux the rights that matter are those over the
// machine hive: whoever may replace it administers the machine-wide paths.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/registry.h"

namespace zym {

namespace {

struct AdminState {
  std::mutex mutex;
  std::optional<bool> override;
};

AdminState& adminState() {
  static AdminState s;
  return s;
}

bool writable(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

}  // namespace

void setAdminOverride(std::optional<bool> answer) {
  AdminState& s = adminState();
  std::lock_guard lock(s.mutex);
  s.override = answer;
}

bool isUserAdmin() {
  {
    AdminState& s = adminState();
    std::lock_guard lock(s.mutex);
    if (s.override) return *s.override;
  }
  try {
    if (::geteuid() == 0) return true;
    const std::string hive = registry::hivePath(registry::Hive::LocalMachine);
    std::error_code ec;
    if (std::filesystem::exists(hive, ec)) return writable(hive);
    if (ec) return false;
    std::filesystem::path folder = std::filesystem::path(hive).parent_path();
    if (folder.empty()) folder = ".";
    return writable(folder.string());
  } catch (...) {
    // Any doubt answers "no": a wrong yes would let a user try machine-wide writes.
    return false;
  }
}

}  // namespace zym
