/*
 * Runs each provider library through the same set of tests, driven by its ProviderSpec. SetUp
 * loads the library, resolves its exports and starts the peer, if the spec has one; the tests then
 * call the exports through api and compare configuration blocks byte by byte. Objects made with
 * newPath are recorded in paths and destroyed in TearDown, while the library is still loaded and
 * the peer still alive.
 */
#include "provider_contract.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace zym::contract {

// Test names may not contain dots, so the text stops at the first one and other odd characters
// become underscores: "serialpath.so" gives "serialpath".
std::string specName(const ::testing::TestParamInfo<ProviderSpec>& info) {
  std::string name;
  for (char c : info.param.library) {
    if (c == '.') break;
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

void ProviderContract::SetUp() {
  const ProviderSpec& spec = GetParam();
  std::string error;
  auto lib = dynlib::Library::load(spec.library, &error);
  if (!lib) GTEST_SKIP() << "provider not built: " << error;
  api.lib = std::move(*lib);
  // One extra reference for the process: providers that link Qt would
  // otherwise unload it after every test, and Qt leaves a few bytes behind
  // at each unload.
  static std::set<std::string> kept;
  if (kept.insert(spec.library).second) (void)dynlib::Library::load(spec.library)->release();
// The member name doubles as the export name and its type as the function type, so a field of
// ProviderApi must be spelled exactly like the export.
#define GET(n) api.n = api.lib.function<decltype(api.n)>(#n)
  GET(CreatePath); GET(SetConfig); GET(DestroyPath); GET(GetConfig); GET(UserConfig);
  GET(ProviderSpecificCommand); GET(ParallelOpen); GET(ParallelClose); GET(ParallelWrite); GET(ParallelRead);
  GET(ParallelVerifyWrite); GET(ParallelVerifyRead); GET(SerialOpen); GET(SerialClose); GET(SerialWrite);
  GET(SerialRead); GET(SerialGetInAmount); GET(SerialGetOutAmount);
#undef GET
  // A failure here leaves SetUp before the peer starts, and the test body does not run.
  ASSERT_TRUE(api.CreatePath && api.SetConfig && api.DestroyPath && api.GetConfig && api.UserConfig &&
              api.ProviderSpecificCommand)
      << "a provider needs CreatePath, SetConfig, DestroyPath, GetConfig, UserConfig, ProviderSpecificCommand";
  if (spec.startPeer) peer = spec.startPeer();
}

// Also runs after a skipped or failed SetUp; paths is empty then, so a null DestroyPath is not
// called.
void ProviderContract::TearDown() {
  for (void* p : paths) api.DestroyPath(p);
  paths.clear();
}

// Uses EXPECT because the ASSERT macros need a function returning void; a caller may therefore get
// null after a recorded failure.
void* ProviderContract::newPath() {
  void* p = nullptr;
  EXPECT_EQ(api.CreatePath(&p), 0);
  EXPECT_NE(p, nullptr);
  if (p) paths.push_back(p);
  return p;
}

// Returns a copy, so a block taken before a SetConfig can be compared with one taken after it.
std::vector<uint8_t> ProviderContract::block(void* path) {
  PathConfigBlock* b = nullptr;
  EXPECT_EQ(api.GetConfig(path, &b), 0);
  if (!b) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(b);
  return {bytes, bytes + b->Size};
}

ProviderResult ProviderContract::setConfig(void* path, const std::vector<uint8_t>& b) {
  return api.SetConfig(path, reinterpret_cast<const PathConfigBlock*>(b.data()));
}

TEST_P(ProviderContract, ExportsWhatTheRouterNeedsForEachServedType) {
  for (int32_t type : GetParam().pathTypes) {
    if (type == PATH_TYPE_PARALLEL) {
      EXPECT_TRUE(api.ParallelOpen && api.ParallelClose && api.ParallelWrite && api.ParallelRead &&
                  api.ParallelVerifyWrite && api.ParallelVerifyRead);
    }
    if (type == PATH_TYPE_SERIAL) {
      EXPECT_TRUE(api.SerialOpen && api.SerialClose && api.SerialWrite && api.SerialRead && api.SerialGetInAmount &&
                  api.SerialGetOutAmount);
    }
  }
}

TEST_P(ProviderContract, NewObjectHoldsTheDefaultBlock) {
  void* p = newPath();
  EXPECT_EQ(block(p).size(), GetParam().blockSize);
}

TEST_P(ProviderContract, RefusedBlocksLeaveTheObjectAsItWas) {
  void* p = newPath();
  const auto before = block(p);
  // The size word matches the real length, so only the unexpected size can be the cause of
  // refusal. For a blockSize of 8 the block has 10 bytes and starts with 0A 00.
  std::vector<uint8_t> longer(GetParam().blockSize + 2u, 0);
  longer[0] = static_cast<uint8_t>(longer.size());
  longer[1] = static_cast<uint8_t>(longer.size() >> 8);
  for (const auto& refused : {std::vector<uint8_t>{2, 0}, longer}) {
    EXPECT_EQ(setConfig(p, refused), PR_CONFIG);
    EXPECT_EQ(block(p), before);
  }
}

TEST_P(ProviderContract, AcceptedBlockIsHandedBack) {
  void* p = newPath();
  const auto valid = GetParam().validBlock(peer);
  ASSERT_EQ(valid.size(), GetParam().blockSize);
  EXPECT_EQ(setConfig(p, valid), 0);
  EXPECT_EQ(block(p), valid);
}

TEST_P(ProviderContract, ObjectsAreIndependent) {
  void* a = newPath();
  void* b = newPath();
  // Taken before the other object is configured, so a provider that keeps its configuration in
  // shared state fails the comparison.
  const auto defaults = block(b);
  ASSERT_EQ(setConfig(a, GetParam().validBlock(peer)), 0);
  EXPECT_EQ(block(b), defaults);
}

TEST_P(ProviderContract, NoConfigurationWhileOpen) {
  void* p = newPath();
  ASSERT_EQ(setConfig(p, GetParam().validBlock(peer)), 0);
  ASSERT_EQ(GetParam().openChannel(api, p), 0);
  // While the channel is open, a second open, SetConfig and UserConfig must all answer
  // PR_OPEN_FAILED; once it is closed, the same block must be accepted again.
  EXPECT_EQ(GetParam().openChannel(api, p), PR_OPEN_FAILED);
  EXPECT_EQ(setConfig(p, GetParam().validBlock(peer)), PR_OPEN_FAILED);
  EXPECT_EQ(api.UserConfig(p, GetParam().pathTypes[0]), PR_OPEN_FAILED);
  EXPECT_EQ(GetParam().closeChannel(api, p), 0);
  EXPECT_EQ(setConfig(p, GetParam().validBlock(peer)), 0);
}

TEST_P(ProviderContract, DestroyEndsAnOpenChannel) {
  void* p = nullptr;
  // Created directly rather than through newPath, since the test destroys it itself and TearDown
  // would destroy it a second time.
  ASSERT_EQ(api.CreatePath(&p), 0);
  ASSERT_EQ(setConfig(p, GetParam().validBlock(peer)), 0);
  ASSERT_EQ(GetParam().openChannel(api, p), 0);
  api.DestroyPath(p);
  // What the first object held is free again for the next.
  void* q = newPath();
  ASSERT_EQ(setConfig(q, GetParam().validBlock(peer)), 0);
  EXPECT_EQ(GetParam().openChannel(api, q), 0);
  EXPECT_EQ(GetParam().closeChannel(api, q), 0);
}

TEST_P(ProviderContract, CommandsOutsideTheTableAnswer1) {
  if (GetParam().passesCommandsOn) GTEST_SKIP() << "a remote party answers";
  void* p = newPath();
  ASSERT_EQ(setConfig(p, GetParam().validBlock(peer)), 0);
  ASSERT_EQ(GetParam().openChannel(api, p), 0);
  // Code carries the command in and the answer out, so a fresh block is built for each round.
  for (uint32_t code : {0u, 4u, 6u, 99u, 0x08000000u}) {
    PscBlock b{};
    b.Code = code;
    EXPECT_NE(api.ProviderSpecificCommand(p, &b), 0) << code;
    EXPECT_EQ(b.Code, 1u) << code;
  }
  // Here only the answer in Code is checked, not the return value.
  if (GetParam().cannotWait) {
    PscBlock b{};
    b.Code = PSC_WAIT_INDICATION;
    b.Length = 2;
    b.Data[0] = 10;
    api.ProviderSpecificCommand(p, &b);
    EXPECT_EQ(b.Code, 1u);
  }
  GetParam().closeChannel(api, p);
}

}  // namespace zym::contract
