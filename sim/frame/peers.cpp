#include "sim/peers.h"

#include <atomic>
#include <memory>

namespace zym::sim {
namespace {
std::vector<PeerInfo>& list() {
  static std::vector<PeerInfo> all;
  return all;
}
std::atomic<bool> g_stop{false};
}  // namespace

void registerPeer(PeerInfo info) { list().push_back(std::move(info)); }
const std::vector<PeerInfo>& peers() { return list(); }
const PeerInfo* findPeer(const std::string& name) {
  for (const auto& p : list())
    if (p.name == name) return &p;
  return nullptr;
}
bool stopRequested() { return g_stop.load(); }
void requestStop() { g_stop = true; }

}  // namespace zym::sim
