/*
 * Keeps the process-wide list of simulated peers and the stop flag, and checks numeric arguments
 * against a range.
 */
#include "sim/peers.h"

#include <atomic>
#include <cstdio>
#include <charconv>
#include <memory>

#include "platform/registry.h"

namespace zym::sim {
namespace {
std::vector<PeerInfo>& list() {
  // Built on first use, so a registration during another file's static initialisation finds a live
  // vector.
  static std::vector<PeerInfo> all;
  return all;
}
std::atomic<bool> g_stop{false};
}  // namespace

void printMappedHive(const std::string& comName) {
  std::printf("%s is mapped in the machine hive %s\n", comName.c_str(),
              registry::hivePath(registry::Hive::LocalMachine).c_str());
}

void registerPeer(PeerInfo info) { list().push_back(std::move(info)); }
const std::vector<PeerInfo>& peers() { return list(); }
// The first entry wins when names repeat. A later registerPeer() may reallocate the vector and
// invalidate the pointer.
const PeerInfo* findPeer(const std::string& name) {
  for (const auto& p : list())
    if (p.name == name) return &p;
  return nullptr;
}
std::optional<unsigned long> numberArgument(const std::string& text, unsigned long min, unsigned long max,
                                            const std::string& what, std::string* error) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars skips no space or plus sign, and ptr != end rejects a tail: for 1 to 10, "10"
  // passes but "+5" and "5s" fail. Overflow sets ec.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    if (error)
      *error = what + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
               ", not \"" + text + "\"";
    return std::nullopt;
  }
  return value;
}

bool stopRequested() { return g_stop.load(); }
void requestStop() { g_stop = true; }

}  // namespace zym::sim
