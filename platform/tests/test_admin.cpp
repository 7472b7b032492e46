// Administrator test: uid 0, or write access to the machine hive (or to its
// folder while the hive does not exist), failing closed; the override wins.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "helper_child.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases are answered by a child that runs as nobody: their files
    // live in a folder made for it.
    dir_ = zym::testing::makeChildFolder("zymadmin", &why_);
    zym::setAdminOverride(std::nullopt);
  }
  void TearDown() override {
    zym::setAdminOverride(std::nullopt);
    if (dir_.empty()) return;
    std::error_code ec;
    fs::permissions(dir_, fs::perms::all, ec);
    fs::permissions(dir_ / "etc", fs::perms::all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::string why_;
};

TEST_F(Admin, OverrideWins) {
  zym::setAdminOverride(false);
  EXPECT_FALSE(zym::isUserAdmin());
  zym::setAdminOverride(true);
  ::setenv("ZYM_REGISTRY_MACHINE", "/nonexistent/zym/machine.reg", 1);
  EXPECT_TRUE(zym::isUserAdmin());
}

TEST_F(Admin, RootIsAdmin) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ::setenv("ZYM_REGISTRY_MACHINE", "/nonexistent/zym/machine.reg", 1);
  EXPECT_TRUE(zym::isUserAdmin());
}

// The answers for an ordinary user; as root they are taken in a child that
// runs as nobody.
TEST_F(Admin, WriteAccessToTheMachineHive) {
  const bool root = ::geteuid() == 0;
  if (!root) GTEST_SKIP() << "the cases need files owned by another user";
  if (dir_.empty()) GTEST_SKIP() << why_;
  struct Case {
    const char* name;
    const char* hive;   // relative to the test folder
    int folderMode;     // of "etc"; 0: no folder
    int fileMode;       // 0: no file
    bool admin;
  };
  const Case cases[] = {
      {"hive writable by all", "etc/machine.reg", 0755, 0666, true},
      {"hive read-only for others", "etc/machine.reg", 0777, 0644, false},
      {"no hive, writable folder", "etc/machine.reg", 0777, 0, true},
      {"no hive, read-only folder", "etc/machine.reg", 0755, 0, false},
      {"no hive, no folder", "etc/machine.reg", 0, 0, false},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir_ / "etc";
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (c.folderMode) {
      fs::create_directory(folder);
      if (c.fileMode) {
        std::ofstream(folder / "machine.reg") << "";
        ASSERT_EQ(::chmod((folder / "machine.reg").c_str(), c.fileMode), 0);
      }
      ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    }
    ::setenv("ZYM_REGISTRY_MACHINE", (dir_ / c.hive).c_str(), 1);
    int rc = zym::testing::runInChild([] { return zym::isUserAdmin() ? 1 : 0; }, true);
    EXPECT_EQ(rc, c.admin ? 1 : 0) << c.name;
  }
}

}  // namespace
