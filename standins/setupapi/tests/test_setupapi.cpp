// The INF copy of setupapi.so on its own: the output buffers, and the inputs
// it refuses without leaving anything in the store.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "zym/drvsetup.h"

namespace {

namespace stdfs = std::filesystem;

// Gives each test its own temporary folder with a small source INF, and points the library's store
// at a subfolder through the environment. The function is called through dlopen and dlsym, as an
// outside program would.
class SetupCopyOemInf : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = zym::fs::tempFolder() + "setupapi-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Only the name is set here; the folder is left for the library to create, and storeEmpty
    // counts a missing store as empty.
    store_ = dir_ + "/store";
    inf_ = dir_ + "/a.inf";
    ASSERT_TRUE(zym::fs::writeFileAtomic(inf_, "[Version]\r\n"));
    ::setenv("ZYM_DRIVER_STORE", store_.c_str(), 1);
    const char* build = std::getenv("ZYM_BUILD_DIR");
    handle_ = ::dlopen((std::string(build != nullptr ? build : ".") + "/lib/setupapi.so").c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    copy_ = reinterpret_cast<SetupCopyOEMInfAFn>(::dlsym(handle_, "SetupCopyOEMInfA"));
    ASSERT_NE(copy_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, so the handle may still be null.
    if (handle_ != nullptr) ::dlclose(handle_);
    ::unsetenv("ZYM_DRIVER_STORE");
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  bool storeEmpty() const {
    std::error_code ec;
    return !stdfs::exists(store_) || stdfs::is_empty(store_, ec);
  }

  std::string dir_;
  std::string store_;
  std::string inf_;
  void* handle_ = nullptr;
  SetupCopyOEMInfAFn copy_ = nullptr;
};

TEST_F(SetupCopyOemInf, FillsTheOutputBuffersWithTheStoredName) {
  char name[512];
  uint32_t required = 0;
  char* component = nullptr;
  ASSERT_EQ(copy_(inf_.c_str(), nullptr, SPOST_PATH, 0, name, sizeof name, &required, &component), 1);
  // The store is new, so the lowest free number is 0.
  const std::string stored = store_ + "/oem0.inf";
  EXPECT_STREQ(name, stored.c_str());
  // The required size includes the terminating null byte.
  EXPECT_EQ(required, stored.size() + 1);
  EXPECT_STREQ(component, "oem0.inf");
  EXPECT_EQ(zym::fs::readFile(stored), "[Version]\r\n");
}

TEST_F(SetupCopyOemInf, ATooSmallNameBufferKeepsNothing) {
  // Eight bytes cannot hold even "oem0.inf" with its terminator. The INF is stored first and then
  // removed, and the required size is set before the buffer is checked.
  char name[8];
  uint32_t required = 0;
  EXPECT_EQ(copy_(inf_.c_str(), nullptr, SPOST_PATH, 0, name, sizeof name, &required, nullptr), 0);
  EXPECT_EQ(required, store_.size() + std::strlen("/oem0.inf") + 1);
  EXPECT_TRUE(storeEmpty());
}

TEST_F(SetupCopyOemInf, RefusedInputsLeaveTheStoreEmpty) {
  const std::string big = dir_ + "/big.inf";
  const std::string justFits = dir_ + "/fits.inf";
  // One byte over the limit of 1048576, while the next file is exactly at it.
  ASSERT_TRUE(zym::fs::writeFileAtomic(big, std::string((1u << 20) + 1, ';')));
  ASSERT_TRUE(zym::fs::writeFileAtomic(justFits, std::string(1u << 20, ';')));
  const std::string fifo = dir_ + "/fifo.inf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* inf;
    uint32_t style;
  };
  const Case cases[] = {
      {"null INF", nullptr, 0},
      {"empty INF path", "", 0},
      {"missing INF", "/nonexistent/a.inf", 0},
      {"a folder", dir_.c_str(), 0},
      {"a FIFO (never opened, so never blocks)", fifo.c_str(), 0},
      {"more than 1 MiB", big.c_str(), 0},
      {"a copy style this store does not make", inf_.c_str(), 0x8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null name buffer skips the size check, so each refusal comes from the input itself.
    EXPECT_EQ(copy_(c.inf, nullptr, SPOST_PATH, c.style, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(storeEmpty());
  }
  // Without a name buffer the copy still succeeds. Finding it as oem0.inf also shows that the
  // refused inputs used up no name.
  EXPECT_EQ(copy_(justFits.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(zym::fs::readFile(store_ + "/oem0.inf")->size(), 1u << 20);
}

TEST_F(SetupCopyOemInf, AStoreThatCannotBeMadeFails) {
  // A regular file stands where a parent folder is needed, so creating the store must fail and
  // leave the file's contents alone.
  const std::string file = dir_ + "/plain";
  ASSERT_TRUE(zym::fs::writeFileAtomic(file, "x"));
  ::setenv("ZYM_DRIVER_STORE", (file + "/store").c_str(), 1);
  EXPECT_EQ(copy_(inf_.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(zym::fs::readFile(file), "x");
}

}  // namespace
