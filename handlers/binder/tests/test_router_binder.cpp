// The router binder over tiny routers: results 0, 2, 7 and 10, and one
// binding per deliverable that all reach the same router instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "handlers/router_binder.h"
#include "platform/dynlib.h"
#include "test_scratch.h"

namespace {

using zym::RouterBinder;
namespace dl = zym::dynlib;

std::string testLibFolder() { return std::string(std::getenv("ZYM_BUILD_DIR")) + "/testlib/"; }

bool present(const char* name) { return dl::Library::loadIfPresent(name).has_value(); }

TEST(RouterBinder, ResultsOfLoadAndUnload) {
  struct Step {
    const char* what;
    bool load;         // false: UnloadRouterLibrary
    const char* name;  // for a load
    int32_t expected;
    bool boundAfter;
  };
  const Step steps[] = {
      {"release with nothing bound", false, nullptr, 10, false},
      {"missing library", true, "NoSuchRouter.DLL", 2, false},
      {"library without TP_SerialGetOutAmount", true, "TR_NO_OUTAMOUNT.DLL", 2, false},
      {"the same library again is loaded again", true, "tr_no_outamount.so", 2, false},
      {"a complete router", true, "TR_FULL.DLL", 0, true},
      {"bound already: nothing changes", true, "tr_no_providerhandle.so", 7, true},
      {"bound already, same name", true, "TR_FULL.DLL", 7, true},
      {"release", false, nullptr, 0, false},
      {"release twice", false, nullptr, 10, false},
      {"TP_GetProviderHandleAndPath is not required", true, "tr_no_providerhandle.so", 0, true},
      {"release again", false, nullptr, 0, false},
  };
  RouterBinder binder;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.load ? binder.LoadRouterLibrary(s.name) : binder.UnloadRouterLibrary(), s.expected);
    EXPECT_EQ(binder.bound(), s.boundAfter);
    if (s.expected == 2) {
      EXPECT_FALSE(binder.lastError().empty());
    }
  }
}

TEST(RouterBinder, KeepsTheFirstBindingAndFreesAFailedOne) {
  RouterBinder binder;
  ASSERT_EQ(binder.LoadRouterLibrary("tr_full.so"), 0);
  const auto read = binder.api().SerialRead;
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(binder.api().GetProviderHandleAndPath != nullptr, true);
  EXPECT_EQ(binder.LoadRouterLibrary("tr_no_providerhandle.so"), 7);
  EXPECT_EQ(binder.api().SerialRead, read);
  EXPECT_EQ(binder.path(), testLibFolder() + "tr_full.so");
  EXPECT_FALSE(present("tr_no_providerhandle.so"));  // the refused load touched nothing
  EXPECT_EQ(binder.UnloadRouterLibrary(), 0);
  EXPECT_FALSE(present("tr_full.so"));  // released means freed
  EXPECT_EQ(binder.api().SerialRead, nullptr);

  EXPECT_EQ(binder.LoadRouterLibrary("tr_no_outamount.so"), 2);
  EXPECT_NE(binder.lastError().find("TP_SerialGetOutAmount"), std::string::npos) << binder.lastError();
  EXPECT_FALSE(present("tr_no_outamount.so"));
}

TEST(RouterBinder, ARouterAlreadyInTheProcessIsTakenFirst) {
  // A copy of the router in a folder the search never looks at, loaded by the
  // "caller": the binder must bind that instance, not the file the search finds.
  const zym::testing::ScratchFolder scratch("zym-binder");
  const std::filesystem::path folder = scratch.path();
  std::filesystem::copy_file(testLibFolder() + "tr_full.so", folder / "tr_full.so",
                             std::filesystem::copy_options::overwrite_existing);
  {
    std::string error;
    auto callers = dl::Library::load((folder / "tr_full.so").string(), &error);
    ASSERT_TRUE(callers) << error;
    RouterBinder binder;
    ASSERT_EQ(binder.LoadRouterLibrary("TR_FULL.DLL"), 0);
    EXPECT_EQ(binder.path(), (folder / "tr_full.so").string());
    EXPECT_EQ(reinterpret_cast<void*>(binder.api().SerialRead), callers->symbol("TP_SerialRead"));
    // The caller frees its reference first; the binding keeps the router.
    callers->unload();
    EXPECT_TRUE(present("tr_full.so"));
    EXPECT_EQ(binder.UnloadRouterLibrary(), 0);
    EXPECT_FALSE(present("tr_full.so"));
  }
}

// Each deliverable (here: this program and two probe libraries) holds a
// binding of its own: all answer 0, none 7, and all reach one router.
TEST(RouterBinder, EachDeliverableHasItsOwnBinding) {
  using LoadFn = int32_t (*)(const char*);
  using UnloadFn = int32_t (*)();
  using ReadFn = const void* (*)();
  struct Probe {
    dl::Library lib;
    LoadFn load;
    UnloadFn unload;
    ReadFn read;
  };
  auto open = [](const char* name) {
    std::string error;
    auto lib = dl::Library::load(name, &error);
    EXPECT_TRUE(lib) << error;
    Probe p{std::move(*lib), nullptr, nullptr, nullptr};
    p.load = p.lib.function<LoadFn>("ProbeLoadRouter");
    p.unload = p.lib.function<UnloadFn>("ProbeUnloadRouter");
    p.read = p.lib.function<ReadFn>("ProbeSerialRead");
    return p;
  };
  Probe plugin = open("binder_probe_a.so");
  Probe handler = open("binder_probe_b.so");
  ASSERT_TRUE(plugin.load && handler.load && plugin.unload && handler.unload && plugin.read && handler.read);

  EXPECT_EQ(zym::LoadRouterLibrary("TR_FULL.DLL"), 0);
  EXPECT_EQ(plugin.load("TR_FULL.DLL"), 0);
  EXPECT_EQ(handler.load("TR_FULL.DLL"), 0);
  EXPECT_EQ(handler.load("TR_FULL.DLL"), 7);
  const void* own = reinterpret_cast<const void*>(zym::moduleRouterBinder().api().SerialRead);
  EXPECT_EQ(plugin.read(), own);
  EXPECT_EQ(handler.read(), own);

  EXPECT_EQ(handler.unload(), 0);
  EXPECT_EQ(handler.unload(), 10);
  EXPECT_EQ(plugin.read(), own);  // the others keep theirs
  EXPECT_EQ(plugin.unload(), 0);
  EXPECT_TRUE(present("tr_full.so"));
  EXPECT_EQ(zym::UnloadRouterLibrary(), 0);
  EXPECT_EQ(zym::UnloadRouterLibrary(), 10);
  EXPECT_FALSE(present("tr_full.so"));
}

}  // namespace
