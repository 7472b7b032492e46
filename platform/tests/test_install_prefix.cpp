// An installed copy finds its machine hive and data folder below its own
// prefix; the build tree's copy keeps the system's; the variables win.
#include "../src/install_prefix.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "helper_child.h"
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

// What an installed copy of the library takes for its folders, asked in a
// process where that copy is the only one: the probe program does not link
// the library, so no second copy sits beside the one this test links.
struct CopyReport {
  std::string library;  // the file the functions came from
  std::string hive;     // the machine hive
  std::string data;     // the data folder
};

std::optional<CopyReport> askCopy(const stdfs::path& library, const stdfs::path& output) {
  const stdfs::path probe = stdfs::read_symlink("/proc/self/exe").parent_path() / "platform_install_prefix_probe";
  const int rc = zym::testing::runInChild(
      [&] {
        ::execl(probe.c_str(), probe.c_str(), library.c_str(), output.c_str(), static_cast<char*>(nullptr));
        return 127;
      },
      false, std::chrono::seconds(60));
  EXPECT_EQ(rc, 0) << probe;
  if (rc != 0) return std::nullopt;
  std::ifstream in(output);
  CopyReport r;
  if (!std::getline(in, r.library) || !std::getline(in, r.hive) || !std::getline(in, r.data)) return std::nullopt;
  return r;
}

// A copy of the library installed under a scratch prefix: its defaults lie
// below that prefix, and the variables still win over them.
TEST(InstallPrefix, AnInstalledCopyUsesItsOwnPrefix) {
  const zym::testing::ScratchFolder scratch("zym-prefix");
  const stdfs::path prefix = stdfs::canonical(scratch.path());
  stdfs::create_directories(prefix / "lib");
  const stdfs::path copy = prefix / "lib" / "zymplatform.so";
  stdfs::copy_file(buildDir() + "/lib/zymplatform.so", copy);
  const stdfs::path output = prefix / "report.txt";
  {
    ScopedEnv machine("ZYM_REGISTRY_MACHINE", nullptr);
    ScopedEnv data("ZYM_APPDATA", nullptr);
    const auto report = askCopy(copy, output);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->library, copy.string()) << "the functions came from another copy";
    EXPECT_EQ(report->hive, (prefix / "etc/zym/machine.reg").string());
    EXPECT_EQ(report->data, (prefix / "var/lib").string() + "/");
  }
  {
    ScopedEnv machine("ZYM_REGISTRY_MACHINE", "/somewhere/machine.reg");
    ScopedEnv data("ZYM_APPDATA", "/somewhere/data");
    const auto report = askCopy(copy, output);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->hive, "/somewhere/machine.reg");
    EXPECT_EQ(report->data, "/somewhere/data/");
  }
}

}  // namespace
