// Binding of the module access library: the folder of the "Velmor-S"
// interface entry decides which vrsapi.so the plug-in loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "zym/fwdl.h"
#include "test_scratch.h"

namespace {

namespace fs = std::filesystem;
namespace reg = zym::registry;
using zym::ui::Answer;

const char* kInterfaces = "\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces";

std::string build() { return std::getenv("ZYM_BUILD_DIR") ? std::getenv("ZYM_BUILD_DIR") : "."; }

class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(reg::hivePath(reg::Hive::LocalMachine));
    fs::create_directories(fs::path(reg::hivePath(reg::Hive::LocalMachine)).parent_path());
    std::string why;
    auto lib = zym::dynlib::Library::load(build() + "/lib/vrsflash.so", &why);
    ASSERT_TRUE(lib) << why;
    plugin = std::move(*lib);
    init = plugin.function<FwdlInitInterfaceFn>(FWDL_INIT_INTERFACE);
    close = plugin.function<FwdlCloseInterfaceFn>(FWDL_CLOSE_INTERFACE);
    setPath = plugin.function<FwdlSetPathFn>(FWDL_SET_PATH);
    ASSERT_TRUE(init && close && setPath);
  }
  void TearDown() override {
    FwdlFileInfo info{};
    if (close) close(&info);
    plugin.unload();
  }
  void entry(const std::string& name, const std::string& path) {
    auto k = reg::RegKey::open(reg::Hive::LocalMachine, kInterfaces, reg::Access::Full, true);
    ASSERT_TRUE(k);
    // Value names compare without case: a new spelling replaces the old one.
    k->deleteValue(name);
    ASSERT_EQ(k->writeString(name, path), reg::Status::Ok);
  }
  void copyFake(const char* variant) {
    fs::copy_file(build() + "/testlib/" + variant + ".so", folder / "vrsapi.so", fs::copy_options::overwrite_existing);
  }

  zym::testing::ScratchFolder scratch{"vrsflash-binding"};
  fs::path folder = scratch.path();
  zym::dynlib::Library plugin;
  FwdlInitInterfaceFn init = nullptr;
  FwdlCloseInterfaceFn close = nullptr;
  FwdlSetPathFn setPath = nullptr;
  zym::ui::ScriptedBackend ui;
};

TEST_F(Binding, TheListedFolderWinsOverTheLibraryFolder) {
  copyFake("fakevrsapi");
  entry("Velmor-S", (folder / "vrsflash.so").string());
  ASSERT_EQ(init(nullptr), 0);
  uint32_t id = 1;
  ASSERT_EQ(setPath(&id), 0);
  auto fake = zym::dynlib::Library::load((folder / "vrsapi.so").string());
  ASSERT_TRUE(fake);
  auto calls = fake->function<int (*)()>("FakeVrsapiSelectCalls");
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 1);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Binding, EntryNamesAndBrokenLibraries) {
  // No entry, or only one whose name differs in case: 1 without a message.
  EXPECT_EQ(init(nullptr), 1);
  entry("velmor-s", (folder / "vrsflash.so").string());
  EXPECT_EQ(init(nullptr), 1);
  // An entry whose folder holds no vrsapi.so.
  entry("Velmor-S", (folder / "vrsflash.so").string());
  ui.expectBox("Cannot open", "Could not open the interface dll!", Answer::Ok);
  EXPECT_EQ(init(nullptr), 1);
  // A library without VRS_ParallelRead, which the plug-in never calls.
  copyFake("fakevrsapi_incomplete");
  ui.expectBox("Invalid interface", "Incorrect interface dll!", Answer::Ok);
  EXPECT_EQ(init(nullptr), 1);
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
