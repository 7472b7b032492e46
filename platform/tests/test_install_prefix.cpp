// An installed copy finds its machine hive and data folder below its own
// prefix; the build tree's copy keeps the system's; the variables win.
#include "../src/install_prefix.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "helper_env.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "test_scratch.h"

namespace {

namespace stdfs = std::filesystem;
namespace install = zym::install;
using zym::testing::ScopedEnv;

std::string buildDir() { return std::getenv("ZYM_BUILD_DIR"); }

TEST(InstallPrefix, PrefixOfALibraryPath) {
  const std::string build = buildDir() + "/lib";
  struct Case {
    std::string library;
    std::string prefix;
  } cases[] = {
      {build + "/zymplatform.so", ""},                      // the build tree
      {buildDir() + "/bin/../lib/zymplatform.so", ""},      // the same, as a program's run path names it
      {"/opt/zym/lib/zymplatform.so", "/opt/zym"},
      {"/opt/zym/bin/../lib/zymplatform.so", "/opt/zym"},
      {"/usr/lib/zymplatform.so", "/usr"},
      {"/opt/zym/lib64/zymplatform.so", ""},                // not where the install puts it
      {"/opt/zym/testlib/zymplatform.so", ""},
      {"zymplatform.so", ""},                               // no folder known
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(install::prefixOf(c.library, build), c.prefix) << c.library;
}

TEST(InstallPrefix, DefaultsOfAPrefix) {
  struct Case {
    const char* prefix;
    const char* hive;
    const char* data;
  } cases[] = {
      {"", "/etc/zym/machine.reg", "/var/lib"},
      {"/usr", "/etc/zym/machine.reg", "/var/lib"},
      {"/opt/zym", "/opt/zym/etc/zym/machine.reg", "/opt/zym/var/lib"},
      {"/usr/local", "/usr/local/etc/zym/machine.reg", "/usr/local/var/lib"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install::machineHiveFor(c.prefix), c.hive) << c.prefix;
    EXPECT_EQ(install::appDataFor(c.prefix), c.data) << c.prefix;
  }
}

TEST(InstallPrefix, TheBuildTreeKeepsTheSystemFolders) {
  EXPECT_EQ(install::prefix(), "");
  ScopedEnv machine("ZYM_REGISTRY_MACHINE", nullptr);
  ScopedEnv data("ZYM_APPDATA", nullptr);
  EXPECT_EQ(zym::registry::hivePath(zym::registry::Hive::LocalMachine), "/etc/zym/machine.reg");
  EXPECT_EQ(zym::fs::appDataFolder(), "/var/lib/");
}

// A copy of the library installed under a scratch prefix, loaded beside the
// build tree's: its defaults lie below that prefix, and the variables still
// win over them.
TEST(InstallPrefix, AnInstalledCopyUsesItsOwnPrefix) {
  const zym::testing::ScratchFolder scratch("zym-prefix");
  const stdfs::path prefix = stdfs::canonical(scratch.path());
  stdfs::create_directories(prefix / "lib");
  const stdfs::path copy = prefix / "lib" / "zymplatform.so";
  stdfs::copy_file(buildDir() + "/lib/zymplatform.so", copy);

  void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  using HivePath = std::string (*)(zym::registry::Hive);
  using AppData = std::string (*)();
  auto hivePath = reinterpret_cast<HivePath>(::dlsym(handle, "_ZN3zym8registry8hivePathB5cxx11ENS0_4HiveE"));
  auto appData = reinterpret_cast<AppData>(::dlsym(handle, "_ZN3zym2fs13appDataFolderB5cxx11Ev"));
  ASSERT_NE(hivePath, nullptr);
  ASSERT_NE(appData, nullptr);
  ASSERT_NE(reinterpret_cast<void*>(hivePath), reinterpret_cast<void*>(&zym::registry::hivePath))
      << "the copy was not loaded on its own";
  {
    ScopedEnv machine("ZYM_REGISTRY_MACHINE", nullptr);
    ScopedEnv data("ZYM_APPDATA", nullptr);
    EXPECT_EQ(hivePath(zym::registry::Hive::LocalMachine), (prefix / "etc/zym/machine.reg").string());
    EXPECT_EQ(appData(), (prefix / "var/lib").string() + "/");
  }
  {
    ScopedEnv machine("ZYM_REGISTRY_MACHINE", "/somewhere/machine.reg");
    ScopedEnv data("ZYM_APPDATA", "/somewhere/data");
    EXPECT_EQ(hivePath(zym::registry::Hive::LocalMachine), "/somewhere/machine.reg");
    EXPECT_EQ(appData(), "/somewhere/data/");
  }
  ::dlclose(handle);
}

}  // namespace
