/*
 * Builds the one process-wide state on first use and puts it back to its initial values under its
 * mutex.
 */
#include "library_state.h"

namespace zym::vrsgate {

LibraryState& libraryState() {
  static LibraryState state;
  return state;
}

void resetLibraryState() {
  LibraryState& s = libraryState();
  std::lock_guard lock(s.mutex);
  s.request.fill(0);
  s.reply.fill(0);
  s.defaults = GatewayDefaults{};
  s.minTimeout = 0;
  s.links.clear();
}

}  // namespace zym::vrsgate
