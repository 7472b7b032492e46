// The fake provider keeps the contract too, so tests built on it stand on the
// same ground as the real providers.
#include "provider_contract.h"

namespace zym::contract {
namespace {

ProviderSpec fakeSpec() {
  ProviderSpec s;
  s.library = "fakeprovider.so";
  s.pathTypes = {PATH_TYPE_PARALLEL, PATH_TYPE_SERIAL};
  s.blockSize = 8;
  s.validBlock = [](const std::any&) { return std::vector<uint8_t>{8, 0, 0x46, 0x4B, 5, 0, 0, 0}; };
  s.openChannel = [](const ProviderApi& api, void* p) { return api.ParallelOpen(p, 4096); };
  s.closeChannel = [](const ProviderApi& api, void* p) { return api.ParallelClose(p); };
  s.cannotWait = false;  // it answers commands 1 to 3 as done
  return s;
}

ZYM_PROVIDER_CONTRACT(Fake, fakeSpec());

}  // namespace
}  // namespace zym::contract
