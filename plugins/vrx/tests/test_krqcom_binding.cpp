// Binding KRQCOM: the interface entry's folder first, then the bare name; a
// missing entry point is named in the status text (two of them with their
// short "i") and nothing stays bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "krqcom_binding.h"
#include "test_scratch.h"

namespace zym::vrx {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_status;
void ZYM_CALL recordStatus(const char* text) { g_status.emplace_back(text); }

std::string testlib() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return std::string(b ? b : ".") + "/testlib/";
}

TEST(KrqcomBinding, FolderFirstAndEveryEntryPointRequired) {
  const zym::testing::ScratchFolder scratch("vrx-krqcom");
  const fs::path folder = scratch.path();
  struct Case {
    const char* library;
    const char* status;
  };
  const Case cases[] = {
      {"tinykrqcom", nullptr},
      {"tinykrqcom_no_format", "Failed to load KRQCOM_Format() in KRQCOM.dll"},
      {"tinykrqcom_no_vrversion", "Failed to load KRQCOM_VRVersion() i KRQCOM.dll"},
      {"tinykrqcom_no_ymodem", "Failed to load KRQCOM_YModem() i KRQCOM.dll"},
      {"tinykrqcom_no_disconnect", "Failed to load KRQCOM_Disconnect() in KRQCOM.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    // Each case in a folder of its own: a library once loaded stays the one
    // its path names.
    const fs::path dir = folder / c.library;
    fs::create_directories(dir);
    fs::copy_file(testlib() + c.library + ".so", dir / "krqcom.so");
    g_status.clear();
    auto k = BindKrqcom(dir.string() + "/", recordStatus);
    if (!c.status) {
      ASSERT_NE(k, nullptr);
      uint8_t version[50] = {};
      EXPECT_EQ(k->JavaVersion(version), 0);
      EXPECT_EQ(version[3], 7);  // the folder's library, not the installed one
      EXPECT_TRUE(g_status.empty());
    } else {
      EXPECT_EQ(k, nullptr);
      EXPECT_EQ(g_status, std::vector<std::string>{c.status});
    }
  }
  // No library in the folder: the bare name finds the installed krqcom.so.
  g_status.clear();
  auto installed = BindKrqcom((folder / "empty").string() + "/", recordStatus);
  EXPECT_NE(installed, nullptr);
  EXPECT_TRUE(g_status.empty());
}

}  // namespace
}  // namespace zym::vrx
