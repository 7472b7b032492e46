// The installer's results over fake setup libraries: which library is called
// with what, which answer comes back, and that each library is unloaded after
// its call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drvsetup_core.h"
#include "platform/files.h"

namespace {

// The path holds a '/', so install loads exactly this file and does not look beside itself;
// "newdev_ok" ends in /drvsetup_fake_newdev_ok.so.
std::string fake(const std::string& name) { return std::string(DRVSETUP_FAKE_DIR) + "/drvsetup_fake_" + name + ".so"; }

bool isLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only when the library is already loaded, so asking loads nothing.
  // That handle still counts as a reference and has to be closed.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  ::dlclose(h);
  return true;
}

// Gives each test its own folder and points the fakes at a log inside it. The environment variable
// is how they learn the path, so it is set before install runs.
class DrvsetupResults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = zym::fs::tempFolder() + "drvsetup-results-XXXXXX";
    // mkdtemp replaces the X's in place, so the folder's name can be taken from pattern only
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log_ = dir_ + "/calls.log";
    ::setenv("DRVSETUP_FAKE_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    ::unlink(log_.c_str());
    ::rmdir(dir_.c_str());
    ::unsetenv("DRVSETUP_FAKE_LOG");
  }
  // Reading also deletes the log, so the next case in a loop sees only its own calls. A log that
  // was never written gives an empty list.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ::unlink(log_.c_str());
    return lines;
  }
  std::string dir_;
  std::string log_;
};

const char* const kInf = "/opt/drivers/velmor.inf";
const char* const kId = "PCI\\VEN_10B5&DEV_2889";
// The fake logs before it sets the restart flag, so restart=0 holds for newdev_restart too and
// shows that install zeroed the flag first.
const std::string kUpdateCall =
    std::string("update parent=none id=") + kId + " inf=" + kInf + " flags=1 restart=0";
const std::string kCopyCall = std::string("copy inf=") + kInf +
                              " media=none type=1 style=0 dest=none/0 required=none component=none";

struct Case {
  const char* name;
  const char* newdev;    // fake name, or a missing file
  const char* setupapi;  // fake name, or a missing file
  const char* hardwareId;
  // 0 is installed, 1 installed with a restart needed, 2 no setup library, 3 no copy function, 4
  // nothing copied.
  int32_t result;
  std::vector<std::string> calls;
};

TEST_F(DrvsetupResults, Table) {
  const std::vector<Case> cases = {
      {"update ok, no restart", "newdev_ok", "setupapi_ok", kId, 0, {kUpdateCall}},
      {"update ok, restart", "newdev_restart", "setupapi_ok", kId, 1, {kUpdateCall}},
      {"update fails, copy ok", "newdev_fail", "setupapi_ok", kId, 0, {kUpdateCall, kCopyCall}},
      {"update fails, copy fails", "newdev_fail", "setupapi_fail", kId, 4, {kUpdateCall, kCopyCall}},
      {"newdev missing, copy ok", "missing", "setupapi_ok", kId, 0, {kCopyCall}},
      {"newdev missing, copy fails", "missing", "setupapi_fail", kId, 4, {kCopyCall}},
      {"update function missing", "newdev_nofunc", "setupapi_ok", kId, 0, {kCopyCall}},
      {"update fails, setupapi missing", "newdev_fail", "missing", kId, 2, {kUpdateCall}},
      {"update fails, copy function missing", "newdev_fail", "setupapi_nofunc", kId, 3, {kUpdateCall}},
      {"no hardware id: update not asked", "newdev_ok", "setupapi_ok", nullptr, 0, {kCopyCall}},
      {"empty hardware id counts as none", "newdev_ok", "setupapi_ok", "", 0, {kCopyCall}},
      {"no hardware id, copy fails", "newdev_ok", "setupapi_fail", nullptr, 4, {kCopyCall}},
      {"no hardware id, setupapi missing", "newdev_ok", "missing", nullptr, 2, {}},
      {"no hardware id, copy function missing", "newdev_ok", "setupapi_nofunc", nullptr, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zym::drvsetup::LibraryNames names{fake(c.newdev), fake(c.setupapi)};
    EXPECT_EQ(zym::drvsetup::install(kInf, c.hardwareId, names), c.result);
    EXPECT_EQ(calls(), c.calls);
    // A handle left open in one case would keep the library loaded and show up here; a missing
    // file counts as not loaded.
    EXPECT_FALSE(isLoaded(names.newdev));
    EXPECT_FALSE(isLoaded(names.setupapi));
  }
}

TEST_F(DrvsetupResults, NullInfAsksNothing) {
  // The cast gives both list elements one type, which the loop needs to deduce the list.
  for (const char* id : {kId, static_cast<const char*>(nullptr)}) {
    const zym::drvsetup::LibraryNames names{fake("newdev_ok"), fake("setupapi_ok")};
    EXPECT_EQ(zym::drvsetup::install(nullptr, id, names), 4);
    EXPECT_TRUE(calls().empty());
  }
}

// A bare name that is neither beside the installer nor on the search path is
// a missing library, not a load from the current folder.
TEST_F(DrvsetupResults, BareNamesAreNotTakenFromTheCurrentFolder) {
  const std::string here = dir_ + "/fakesetupapi.so";
  std::ifstream src(fake("setupapi_ok"), std::ios::binary);
  // The temporary stream closes at the end of this statement, so the copy is complete before
  // install could look for it.
  std::ofstream(here, std::ios::binary) << src.rdbuf();
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const zym::drvsetup::LibraryNames names{fake("newdev_fail"), "fakesetupapi.dll"};
  // The file in the current folder is a working setup library, so loading it would answer 0 and
  // log a copy call.
  const int32_t result = zym::drvsetup::install(kInf, nullptr, names);
  // Go back before the checks, so that a failed one cannot leave later tests in a removed folder.
  ASSERT_EQ(::chdir(cwd), 0);
  ::unlink(here.c_str());
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
