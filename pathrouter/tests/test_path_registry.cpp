// Path lookup, id allocation and the bounds of stored configuration blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "helper_child.h"
#include "path_registry.h"
#include "test_helpers.h"

using namespace zym;
using namespace zym::router;
using namespace zym::testing;
using registry::Access;
using registry::Hive;

namespace {

// Tests start with cleared hives and choose the admin state themselves where it matters. TearDown
// drops the override even after a failed assertion.
class PathRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { clearHives(); }
  void TearDown() override { setAdminOverride(std::nullopt); }
};

// One lookup and its expected answer. The type and hive are compared only when a path is found, so
// in the refused and unknown rows they are fillers.
struct FindCase {
  const char* name;
  bool admin;
  Access access;
  uint32_t id;
  TpResult result;
  int32_t type;
  Hive hive;
};

class FindPathKeyTable : public PathRegistryTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindPathKeyTable, Finds) {
  const FindCase& c = GetParam();
  // Id 10001 is stored in both hives to show which one wins, and "0042" is there to show that keys
  // are compared as text and not by their numeric value.
  addPath(Hive::LocalMachine, 1, "1", "m serial", "a.so", fakeBlock(0));
  addPath(Hive::LocalMachine, 2, "2", "m parallel", "a.so", fakeBlock(0));
  addPath(Hive::LocalMachine, 2, "10001", "m parallel 10001", "a.so", fakeBlock(0));
  addPath(Hive::CurrentUser, 1, "10001", "u serial", "a.so", fakeBlock(0));
  addPath(Hive::CurrentUser, 2, "0042", "leading zero", "a.so", fakeBlock(0));
  // The admin state is set after the paths are stored, so it is the lookup that runs under it.
  setAdminOverride(c.admin);
  std::optional<FoundPath> found;
  EXPECT_EQ(findPathKey(c.id, c.access, &found), c.result);
  // The output must be filled exactly when the result is 0. A refusal such as 4 leaves it empty
  // although the path exists.
  EXPECT_EQ(found.has_value(), c.result == 0);
  if (found) {
    EXPECT_EQ(found->pathType, c.type);
    EXPECT_EQ(found->key.hive(), c.hive);
  }
}

// Id 2 is a machine path: Read gives 0, Full gives 0 for an administrator and 4 for a user. Id
// 10001 gives the user's serial path even though the machine hive has a parallel one. Id 42 gives
// 11, since its decimal text "42" is not the key "0042".
INSTANTIATE_TEST_SUITE_P(
    Cases, FindPathKeyTable,
    ::testing::Values(FindCase{"UserSerialBeforeMachineParallel", false, Access::Read, 10001, 0, 1, Hive::CurrentUser},
                      FindCase{"MachineSerialRead", false, Access::Read, 1, 0, 1, Hive::LocalMachine},
                      FindCase{"MachineParallelRead", false, Access::Read, 2, 0, 2, Hive::LocalMachine},
                      FindCase{"MachineFullAsAdmin", true, Access::Full, 2, 0, 2, Hive::LocalMachine},
                      FindCase{"MachineFullAsUserRefused", false, Access::Full, 2, 4, 0, Hive::LocalMachine},
                      FindCase{"UserFullAsUser", false, Access::Full, 10001, 0, 1, Hive::CurrentUser},
                      FindCase{"Unknown", true, Access::Read, 3, 11, 0, Hive::LocalMachine},
                      FindCase{"LeadingZeroNotMatched", true, Access::Read, 42, 11, 0, Hive::LocalMachine}),
    [](const auto& info) { return std::string(info.param.name); });

// An ordinary user cannot write the machine hive, so the lookup for a change
// must not need write access to the lists to tell that a path is machine-wide.
TEST_F(PathRegistryTest, MachinePathInReadOnlyHiveIsAdminHandledForUsers) {
  // As root the lookup runs as nobody, who must reach the hive: it lives in
  // a folder made for that, not under the build tree.
  std::string why;
  // An empty path means that the folder could not be made, and the reason then becomes the skip
  // message.
  const std::filesystem::path dir = makeChildFolder("zympaths", &why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::string before = registry::hivePath(Hive::LocalMachine);
  // A destructor does the clean-up because a failing ASSERT returns from the test at once. Without
  // it, later tests would go on using the temporary machine hive.
  struct Restore {
    std::string hive;
    std::filesystem::path dir;
    ~Restore() {
      ::setenv("ZYM_REGISTRY_MACHINE", hive.c_str(), 1);
      // The error_code form of remove_all reports failures without throwing, which matters inside
      // a destructor.
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } restore{before, dir};
  const std::string file = (dir / "machine.reg").string();
  ::setenv("ZYM_REGISTRY_MACHINE", file.c_str(), 1);
  // This has to come after the environment change, so that the path lands in the temporary file,
  // and before the chmod that makes the file read-only.
  addPath(Hive::LocalMachine, 2, "2", "m parallel", "a.so", fakeBlock(0));
  setAdminOverride(false);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // Root writes whatever the mode says: look the path up as nobody.
  const bool dropped = ::geteuid() == 0 && ::seteuid(65534) == 0;
  std::optional<FoundPath> found;
  // Both results are kept and judged further down, so that no check can leave the test while the
  // process still runs as nobody.
  const TpResult full = findPathKey(2, Access::Full, &found);
  const TpResult read = findPathKey(2, Access::Read, &found);
  if (dropped) {
    // Stopping here is deliberate: the remaining tests cannot rely on their files while the
    // process is still nobody.
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod(file.c_str(), 0644);
  // Asking for Full must report that the path needs an administrator and not that it is unknown,
  // while the Read lookup still finds it.
  EXPECT_EQ(full, PR_CONFIG);
  EXPECT_EQ(read, PR_OK);
}

// Hives that do not exist are no error of their own: the lookup answers just as it does for an
// unknown id.
TEST_F(PathRegistryTest, NoHivesAtAllFindsNothing) {
  std::optional<FoundPath> found;
  EXPECT_EQ(findPathKey(1, Access::Read, &found), PR_INVALID_PATH_ID);
}

// A starting state of one hive and the id the next creation must yield. The same number is
// expected as the new "Last Path ID".
struct AllocCase {
  const char* name;
  Hive hive;
  // With nullopt nothing is written, so prepareLastPathId has to supply the starting value.
  std::optional<uint32_t> last;       // "Last Path ID" before
  std::vector<std::pair<int, std::string>> taken;  // existing path keys in that hive
  uint32_t expected;
};

class AllocationTable : public PathRegistryTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(AllocationTable, AllocatesAndCreates) {
  const AllocCase& c = GetParam();
  if (c.last) {
    // The last argument lets the root key be created, which is needed because the hives are empty
    // at this point.
    auto root = registry::RegKey::open(c.hive, kRootKey, Access::Full, true);
    ASSERT_EQ(root->writeDWord("Last Path ID", *c.last), registry::Status::Ok);
  }
  // The old paths hold block 7, which differs from the block a new path gets, so an overwritten
  // key would show in the last check.
  for (const auto& [type, key] : c.taken) addPath(c.hive, type, key, "old", "old.so", fakeBlock(7));
  ASSERT_TRUE(prepareLastPathId(c.hive));
  std::string error;
  auto id = createPath(c.hive, 1, "new path", "serialpath.so", &error);
  ASSERT_TRUE(id) << error;
  EXPECT_EQ(*id, c.expected);
  auto root = registry::RegKey::open(c.hive, kRootKey, Access::Read);
  // The counter holds the id just given out, skipped ids included, so the next search starts after
  // it.
  EXPECT_EQ(root->readDWord("Last Path ID"), c.expected);
  auto key = registry::RegKey::open(c.hive, pathListKey(1) + "\\" + std::to_string(c.expected), Access::Read);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->readString("User Name"), "new path");
  EXPECT_EQ(key->readString("Transport provider"), "serialpath.so");
  // A new path starts with a size word of 2, low byte first, which counts only itself: there is no
  // configuration yet.
  EXPECT_EQ(key->readBinary("Configuration"), (std::vector<uint8_t>{2, 0}));
  // Existing paths are never overwritten.
  for (const auto& [type, k] : c.taken) EXPECT_EQ(storedConfig(c.hive, type, k), fakeBlock(7));
}

// A missing counter starts at 10000 for the user hive and 0 for the machine hive, giving 10001 and
// 1. Machine ids wrap from 9999 to 0, and a user counter of 5 lies below the range, so the search
// begins at 10000. With 3 as the last id, 4 taken as serial and 5 as parallel, the next is 6,
// because both lists share one set of ids.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationTable,
    ::testing::Values(AllocCase{"UserMissing", Hive::CurrentUser, std::nullopt, {}, 10001},
                      AllocCase{"MachineMissing", Hive::LocalMachine, std::nullopt, {}, 1},
                      AllocCase{"MachineWrapsAt9999", Hive::LocalMachine, 9999, {}, 0},
                      AllocCase{"UserBelowRange", Hive::CurrentUser, 5, {}, 10000},
                      AllocCase{"SkipsTakenInEitherList", Hive::LocalMachine, 3, {{1, "4"}, {2, "5"}}, 6},
                      AllocCase{"SkipsTakenAfterWrap", Hive::LocalMachine, 9999, {{2, "0"}, {1, "1"}}, 2},
                      AllocCase{"UserSkipsTaken", Hive::CurrentUser, std::nullopt, {{2, "10001"}}, 10002}),
    [](const auto& info) { return std::string(info.param.name); });

// The ids 0 to 9999 are filled in the parallel list and the new path is serial, so the refusal
// also shows that a number taken in either list counts. The search has to end after one full round
// instead of circling.
TEST_F(PathRegistryTest, MachineHiveFullReportsFailure) {
  auto root = registry::RegKey::open(Hive::LocalMachine, kRootKey, Access::Full, true);
  ASSERT_EQ(root->writeDWord("Last Path ID", 0), registry::Status::Ok);
  // One transaction gathers the 10000 keys and writes them with a single commit.
  registry::Transaction tx(Hive::LocalMachine);
  ASSERT_EQ(tx.status(), registry::Status::Ok);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(tx.createKey(pathListKey(2) + "\\" + std::to_string(i)), registry::Status::Ok);
  ASSERT_EQ(tx.commit(), registry::Status::Ok);
  std::string error;
  EXPECT_FALSE(createPath(Hive::LocalMachine, 1, "x", "y.so", &error));
  EXPECT_FALSE(error.empty());
}

// The two threads write to different lists but draw from the same counter, so reading it and
// storing the next value must not interleave.
TEST_F(PathRegistryTest, ConcurrentCreationsGetDistinctIds) {
  ASSERT_TRUE(prepareLastPathId(Hive::CurrentUser));
  std::vector<uint32_t> ids[2];
  {
    // The jthreads join at the end of this block, so the vectors are complete before they are
    // read. Each thread fills its own vector and needs no lock.
    std::jthread a([&] {
      // A failed creation is recorded as 0, which lies outside the user range, so the check for 0
      // below catches it.
      for (int i = 0; i < 10; ++i) ids[0].push_back(createPath(Hive::CurrentUser, 1, "a", "a.so").value_or(0));
    });
    std::jthread b([&] {
      for (int i = 0; i < 10; ++i) ids[1].push_back(createPath(Hive::CurrentUser, 2, "b", "b.so").value_or(0));
    });
  }
  std::set<uint32_t> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  EXPECT_EQ(all.size(), 20u);
  EXPECT_EQ(all.count(0), 0u);
  // Twenty different ids with 10020 as the largest: starting from 10000, none was lost or handed
  // out twice.
  EXPECT_EQ(*all.rbegin(), 10020u);
}

TEST_F(PathRegistryTest, InitialisesLastPathIdOnlyWhenMissing) {
  ASSERT_TRUE(prepareLastPathId(Hive::CurrentUser));
  auto root = registry::RegKey::open(Hive::CurrentUser, kRootKey, Access::Full);
  EXPECT_EQ(root->readDWord("Last Path ID"), 10000u);
  ASSERT_EQ(root->writeDWord("Last Path ID", 10033), registry::Status::Ok);
  ASSERT_TRUE(prepareLastPathId(Hive::CurrentUser));
  // A usable counter is left alone, since resetting it would make the search start again among old
  // ids.
  EXPECT_EQ(root->readDWord("Last Path ID"), 10033u);
  // A value of the wrong kind counts as missing and is replaced by the start value 10000.
  ASSERT_EQ(root->writeString("Last Path ID", "junk"), registry::Status::Ok);
  ASSERT_TRUE(prepareLastPathId(Hive::CurrentUser));
  EXPECT_EQ(root->readDWord("Last Path ID"), 10000u);
}

// The first two bytes give the block's size, low byte first and counting themselves. {8, 0, 1, 2}
// claims 8 bytes but has 4, so it becomes {2, 0}. {4, 0, 1, 2, 3} has one byte more than it claims
// and passes unchanged, extra byte included.
TEST(BlockForProvider, BoundsTheStoredValue) {
  const std::vector<uint8_t> unconfigured{2, 0};
  struct Case {
    std::optional<std::vector<uint8_t>> stored;
    std::vector<uint8_t> expected;
  };
  // 65536 bytes is one more than a 16-bit size can express. The size word says 8, which would fit,
  // so it is the total length that gets this value refused.
  std::vector<uint8_t> huge(65536, 0);
  huge[0] = 8;
  const Case cases[] = {
      {std::nullopt, unconfigured},
      {std::vector<uint8_t>{}, unconfigured},
      {std::vector<uint8_t>{8}, unconfigured},
      {std::vector<uint8_t>{8, 0, 1, 2}, unconfigured},
      {huge, unconfigured},
      {std::vector<uint8_t>{2, 0}, unconfigured},
      {std::vector<uint8_t>{4, 0, 1, 2}, {4, 0, 1, 2}},
      {std::vector<uint8_t>{4, 0, 1, 2, 3}, {4, 0, 1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(blockForProvider(c.stored), c.expected);
}

// This test has no fixture, so it drops the override itself at the end.
TEST(HiveForNewPaths, FollowsTheAdminTest) {
  setAdminOverride(true);
  EXPECT_EQ(hiveForNewPaths(), Hive::LocalMachine);
  setAdminOverride(false);
  EXPECT_EQ(hiveForNewPaths(), Hive::CurrentUser);
  setAdminOverride(std::nullopt);
}

}  // namespace
