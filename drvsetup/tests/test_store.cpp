// drvsetup.so as an installer outside the system uses it: loaded with dlopen
// from the build's library folder, with the newdev.so and setupapi.so that
// ship beside it. On this system it installs no driver and keeps the INF in
// the driver store folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "helper_child.h"
#include "platform/files.h"
#include "zym/drvsetup.h"

namespace {

namespace stdfs = std::filesystem;

std::string libFolder() {
  const char* build = std::getenv("ZYM_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/lib/";
}

// A folder of its own under the temp folder, open for every user to read (a
// child with dropped rights works in it), removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = zym::fs::tempFolder() + "drvsetup-store-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      ::chmod(path_.c_str(), 0755);
    }
  }
  // A folder that a child with dropped rights can reach, which one under a
  // private temp folder is not; empty, with the reason in why(), when the
  // machine has none.
  explicit TempFolder(const char* childPrefix) { path_ = zym::testing::makeChildFolder(childPrefix, &why_); }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) stdfs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string why_;
};

void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  ASSERT_TRUE(zym::fs::writeFileAtomic(path, data)) << path;
  ::chmod(path.c_str(), mode);
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// An INF with what a byte-exact copy must keep: CR LF, a NUL, high bytes.
constexpr char kInfRaw[] = "[Version]\r\nClass=Ports\r\n\0\xff\xfe;end\r\n";
const std::string kInfBytes(kInfRaw, sizeof kInfRaw - 1);

class DrvsetupStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    inf_ = dir_ / "velmor.inf";
    writeFile(inf_, kInfBytes);
    store_ = dir_ / "store";
    ::setenv("ZYM_DRIVER_STORE", store_.c_str(), 1);
    handle_ = ::dlopen((libFolder() + "drvsetup.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    drvsetup_ = reinterpret_cast<DrvsetupFn>(::dlsym(handle_, "drvsetup"));
    ASSERT_NE(drvsetup_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) ::dlclose(handle_);
    ::unsetenv("ZYM_DRIVER_STORE");
  }

  TempFolder dir_;
  std::string inf_;
  std::string store_;
  void* handle_ = nullptr;
  DrvsetupFn drvsetup_ = nullptr;
};

TEST_F(DrvsetupStore, KeepsEachInfUnderTheNextFreeName) {
  EXPECT_EQ(drvsetup_(inf_.c_str(), "PCI\\VEN_10B5&DEV_2889"), 0);
  EXPECT_EQ(zym::fs::readFile(store_ + "/oem0.inf"), kInfBytes);
  EXPECT_EQ(drvsetup_(inf_.c_str(), nullptr), 0);
  EXPECT_EQ(zym::fs::readFile(store_ + "/oem1.inf"), kInfBytes);
  EXPECT_EQ(entries(store_), (std::vector<std::string>{"oem0.inf", "oem1.inf"}));
  EXPECT_EQ(modeOf(store_ + "/oem0.inf"), 0644u);
  EXPECT_EQ(modeOf(store_), 0755u);
  // The source is left as it was.
  EXPECT_EQ(zym::fs::readFile(inf_), kInfBytes);
}

TEST_F(DrvsetupStore, DefaultStoreIsUnderTheApplicationDataFolder) {
  ::unsetenv("ZYM_DRIVER_STORE");
  const std::string appdata = dir_ / "appdata";
  const char* old = std::getenv("ZYM_APPDATA");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("ZYM_APPDATA", appdata.c_str(), 1);
  EXPECT_EQ(drvsetup_(inf_.c_str(), ""), 0);
  if (old != nullptr) ::setenv("ZYM_APPDATA", saved.c_str(), 1);
  else ::unsetenv("ZYM_APPDATA");
  EXPECT_EQ(zym::fs::readFile(appdata + "/ZYM/DriverStore/oem0.inf"), kInfBytes);
  EXPECT_EQ(modeOf(appdata + "/ZYM"), 0755u);
  EXPECT_EQ(modeOf(appdata + "/ZYM/DriverStore"), 0755u);
}

TEST_F(DrvsetupStore, NullInfAnswersFourAndWritesNothing) {
  EXPECT_EQ(drvsetup_(nullptr, "PCI\\VEN_10B5&DEV_2889"), 4);
  EXPECT_EQ(drvsetup_(nullptr, nullptr), 4);
  EXPECT_FALSE(zym::fs::isDirectory(store_));
}

TEST_F(DrvsetupStore, MissingInfAnswersFourAndWritesNothing) {
  EXPECT_EQ(drvsetup_((dir_ / "absent.inf").c_str(), "PCI\\VEN_10B5&DEV_2889"), 4);
  EXPECT_TRUE(entries(store_).empty());
}

TEST_F(DrvsetupStore, PlantedSymlinksAreNeitherFollowedNorOverwritten) {
  ASSERT_EQ(::mkdir(store_.c_str(), 0755), 0);
  const std::string victim = dir_ / "victim";
  writeFile(victim, "keep me");
  const std::string ghost = dir_ / "ghost";
  ASSERT_EQ(::symlink(victim.c_str(), (store_ + "/oem0.inf").c_str()), 0);
  ASSERT_EQ(::symlink(ghost.c_str(), (store_ + "/oem1.inf").c_str()), 0);

  EXPECT_EQ(drvsetup_(inf_.c_str(), nullptr), 0);
  EXPECT_EQ(zym::fs::readFile(store_ + "/oem2.inf"), kInfBytes);
  EXPECT_EQ(zym::fs::readFile(victim), "keep me");
  EXPECT_FALSE(stdfs::exists(ghost));
  EXPECT_TRUE(stdfs::is_symlink(store_ + "/oem0.inf"));
  EXPECT_TRUE(stdfs::is_symlink(store_ + "/oem1.inf"));
}

// A store the caller may not write: the child runs as uid 65534 (root would
// write anywhere) with copies of the libraries in a folder it can read, as
// the build tree may sit in a folder closed to other users.
TEST(DrvsetupStoreRights, UnwritableStoreAnswersFourAndWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the installer as uid 65534 against a root-owned store";
  TempFolder dir("drvsetup-store");
  if (dir.path().empty()) GTEST_SKIP() << dir.why();
  const std::string libs = dir / "lib";
  ASSERT_EQ(::mkdir(libs.c_str(), 0755), 0);
  for (const char* name : {"drvsetup.so", "newdev.so", "setupapi.so", "zymplatform.so"}) {
    std::error_code ec;
    stdfs::copy_file(libFolder() + name, libs + "/" + name, ec);
    ASSERT_FALSE(ec) << name << ": " << ec.message();
    ::chmod((libs + "/" + name).c_str(), 0755);
  }
  const std::string inf = dir / "velmor.inf";
  writeFile(inf, kInfBytes);
  const std::string closedStore = dir / "closed";
  const std::string openStore = dir / "open";
  ASSERT_EQ(::mkdir(closedStore.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(openStore.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(openStore.c_str(), 0777), 0);

  auto runAsNobody = [&](const std::string& store, const char* hardwareId) {
    return zym::testing::runInChild(
        [&]() -> int {
          if (::geteuid() != 65534) return 100;
          ::setenv("ZYM_DRIVER_STORE", store.c_str(), 1);
          void* h = ::dlopen((libs + "/drvsetup.so").c_str(), RTLD_NOW | RTLD_LOCAL);
          if (h == nullptr) return 101;
          auto fn = reinterpret_cast<DrvsetupFn>(::dlsym(h, "drvsetup"));
          if (fn == nullptr) return 102;
          return fn(inf.c_str(), hardwareId);
        },
        true);
  };
  EXPECT_EQ(runAsNobody(closedStore, "PCI\\VEN_10B5&DEV_2889"), 4);
  EXPECT_EQ(runAsNobody(closedStore, nullptr), 4);
  EXPECT_TRUE(entries(closedStore).empty());
  // The same child with a store it may write keeps the INF: the refusal
  // above came from the store's rights, not from the child.
  EXPECT_EQ(runAsNobody(openStore, nullptr), 0);
  EXPECT_EQ(zym::fs::readFile(openStore + "/oem0.inf"), kInfBytes);
}

}  // namespace
