/*
 * Checks how library names become files and how loaded libraries are held. A name is mapped to its
 * shared-object spelling, a bare name is then looked for in an ordered list of folders, and the
 * file found is held by a Library object that stands for one reference. The loader keeps one
 * instance of a library per process, so references left by one case are visible to the next.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "helper_env.h"
#include "platform/files.h"
#include "test_scratch.h"

namespace {

namespace dl = zym::dynlib;

using zym::testing::ScopedEnv;

// ZYM_BUILD_DIR has to be set before these cases run, as a string cannot be built from the null
// that getenv gives for an unset variable. The trailing slash lets callers append a file name
// directly.
std::string testLibFolder() { return std::string(std::getenv("ZYM_BUILD_DIR")) + "/testlib/"; }

TEST(DynlibNames, DllNamesMapToLowerCaseSharedObjects) {
  struct Case { const char* in; const char* out; };
  // Only a final .dll, in either case, is replaced, and only then is the file name put in lower
  // case. Folders keep their capitals: /Opt/Zym/VRX.DLL becomes /Opt/Zym/vrx.so.
  for (const Case& c : {Case{"PATHROUTER.DLL", "pathrouter.so"}, Case{"vrsapi.dll", "vrsapi.so"},
                        Case{"Zicp.Dll", "zicp.so"}, Case{"/Opt/Zym/VRX.DLL", "/Opt/Zym/vrx.so"},
                        Case{"pathrouter.so", "pathrouter.so"}, Case{"mydll", "mydll"},
                        Case{"KRQCOM.dll.bak", "KRQCOM.dll.bak"}})
    EXPECT_EQ(dl::mapLibraryName(c.in), c.out) << c.in;
  EXPECT_TRUE(dl::isBareName("vrsapi.dll"));
  EXPECT_FALSE(dl::isBareName("./vrsapi.dll"));
  // A backslash counts as a folder separator too.
  EXPECT_FALSE(dl::isBareName("C:\\Zym\\vrsapi.dll"));
}

TEST(DynlibSearch, ProgramFolderThenLibThenAbsoluteEntriesOfTheVariable) {
  ScopedEnv env("ZYM_LIBRARY_PATH", "/a:relative::/b/:.");
  const std::string program = zym::fs::programFolder();
  // Of the variable's entries only /a and /b/ are absolute and stay, each ending in one slash; the
  // relative ones are dropped.
  const std::vector<std::string> expected{program, program + "../lib/", "/a/", "/b/"};
  EXPECT_EQ(dl::searchFolders(), expected);
}

TEST(DynlibSearch, BareNameFoundBesideTheProgramInLib) {
  const auto path = dl::resolve("ZYMPLATFORM.DLL");
  ASSERT_TRUE(path);
  // The path is compared as text: the ../ stays in it and is not resolved.
  EXPECT_EQ(*path, zym::fs::programFolder() + "../lib/zymplatform.so");
}

TEST(DynlibLoad, DllNameFoundThroughTheVariableAndCalled) {
  std::string error;
  // This case sets no variable, so the ZYM_LIBRARY_PATH that the tests are started with must
  // already name the testlib folder.
  auto lib = dl::Library::load("PlatformTestPlugin.DLL", &error);
  ASSERT_TRUE(lib) << error;
  EXPECT_EQ(lib->path(), testLibFolder() + "platformtestplugin.so");
  auto answer = lib->function<int (*)()>("zymTestAnswer", &error);
  ASSERT_NE(answer, nullptr) << error;
  EXPECT_EQ(answer(), 42);
  // The library finds its own folder through the address of its code.
  auto ownFolder = lib->function<const char* (*)()>("zymTestOwnFolder");
  ASSERT_NE(ownFolder, nullptr);
  EXPECT_EQ(std::string(ownFolder()), testLibFolder());
}

TEST(DynlibLoad, AddressInTheProgramGivesTheProgramFolder) {
  // A static lies inside the program's own image; a local variable would be on the stack, which
  // belongs to no file.
  static int marker = 0;
  EXPECT_EQ(dl::pathOfAddress(&marker), zym::fs::programPath());
  EXPECT_EQ(dl::folderOfAddress(&marker), zym::fs::programFolder());
  EXPECT_EQ(dl::folderOfAddress(nullptr), "");
}

TEST(DynlibLoad, MissingLibraryAndMissingSymbolNameWhatIsMissing) {
  std::string error;
  EXPECT_FALSE(dl::Library::load("NoSuchLib.DLL", &error));
  // The message has both the name asked for and the mapped one, so a reader sees which file was
  // looked for.
  EXPECT_NE(error.find("NoSuchLib.DLL"), std::string::npos) << error;
  EXPECT_NE(error.find("nosuchlib.so"), std::string::npos) << error;

  EXPECT_FALSE(dl::Library::load("/nonexistent/folder/vrx.dll", &error));
  EXPECT_NE(error.find("/nonexistent/folder/vrx.so"), std::string::npos) << error;

  auto lib = dl::Library::load("platformtestplugin");
  ASSERT_FALSE(lib);  // a bare name without suffix is taken as it stands
  lib = dl::Library::load("platformtestplugin.so", &error);
  ASSERT_TRUE(lib) << error;
  EXPECT_EQ(lib->symbol("FWDL_NoSuchFunction", &error), nullptr);
  EXPECT_NE(error.find("FWDL_NoSuchFunction"), std::string::npos) << error;
  EXPECT_NE(error.find("platformtestplugin.so"), std::string::npos) << error;
  EXPECT_NE(error.find("undefined symbol"), std::string::npos) << error;  // the loader's own words
}

TEST(DynlibLoad, FileThatIsNotALibraryReportsTheLoaderError) {
  const zym::testing::ScratchFolder scratch("dynlib");
  const std::string path = scratch / "zym_dynlib.so";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load. The file exists, so it is the loader that refuses it.
  std::ofstream(path) << "not a shared object";
  std::string error;
  EXPECT_FALSE(dl::Library::load(path, &error));
  std::filesystem::remove(path);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("): "), std::string::npos) << error;
  // Something must follow the three characters of the marker: the loader's reason.
  EXPECT_GT(error.size(), error.find("): ") + 3) << error;
}

TEST(DynlibLoad, NeverFromTheCurrentFolder) {
  const auto cwd = std::filesystem::current_path();
  // The plugin lies in what is now the current folder, so a search that fell back to it would
  // succeed.
  std::filesystem::current_path(testLibFolder());
  for (const char* variable : {"", ".", "./"}) {
    ScopedEnv env("ZYM_LIBRARY_PATH", variable);
    std::string error;
    EXPECT_FALSE(dl::Library::load("platformtestplugin.dll", &error)) << "ZYM_LIBRARY_PATH=" << variable;
    EXPECT_FALSE(dl::resolve("platformtestplugin.dll"));
  }
  // The current folder belongs to the whole process. The loop uses EXPECT, not ASSERT, so this
  // line is reached after a failed check too.
  std::filesystem::current_path(cwd);
}

TEST(DynlibLoad, LoadIfPresentOnlyFindsALibraryAlreadyLoaded) {
  EXPECT_FALSE(dl::Library::loadIfPresent("NoSuchLib.DLL"));
  EXPECT_FALSE(dl::Library::loadIfPresent(""));
  EXPECT_FALSE(dl::Library::loadIfPresent("PlatformTestPlugin.DLL"));  // never loads a file
  std::string error;
  auto lib = dl::Library::load("platformtestplugin.dll", &error);
  ASSERT_TRUE(lib) << error;
  // By the mapped bare name (the soname) and by its path: the same instance.
  for (const std::string& name : {std::string("PlatformTestPlugin.DLL"), std::string("platformtestplugin.so"),
                                 testLibFolder() + "platformtestplugin.so"}) {
    // Gives its reference back at the end of each pass; if it did not, the last check of this case
    // would still find the library.
    auto again = dl::Library::loadIfPresent(name);
    ASSERT_TRUE(again) << name;
    EXPECT_EQ(again->handle(), lib->handle()) << name;
    EXPECT_EQ(again->path(), testLibFolder() + "platformtestplugin.so") << name;
    EXPECT_EQ(again->symbol("zymTestAnswer"), lib->symbol("zymTestAnswer")) << name;
  }
  // Each found reference is one more reference: the library stays until the
  // last one goes.
  auto extra = dl::Library::loadIfPresent("platformtestplugin.so");
  ASSERT_TRUE(extra);
  // Two references are held here, lib and extra. This leaves one, the temporary in the next check
  // takes and returns its own, and extra's unload drops the last.
  lib->unload();
  EXPECT_TRUE(dl::Library::loadIfPresent("platformtestplugin.so"));
  extra->unload();
  EXPECT_FALSE(dl::Library::loadIfPresent("platformtestplugin.so"));
}

TEST(DynlibLoad, MoveUnloadAndRelease) {
  auto lib = dl::Library::load("platformtestplugin.dll");
  ASSERT_TRUE(lib);
  dl::Library moved = std::move(*lib);
  // The source of a move is left empty, so the one reference is given back once, by the object
  // that holds it last.
  EXPECT_FALSE(lib->loaded());
  EXPECT_TRUE(moved.loaded());
  dl::Library other;
  other = std::move(moved);
  EXPECT_TRUE(other.loaded());
  other.unload();
  EXPECT_FALSE(other.loaded());
  EXPECT_EQ(other.symbol("zymTestAnswer"), nullptr);

  auto kept = dl::Library::load("platformtestplugin.dll");
  ASSERT_TRUE(kept);
  // Hands the raw handle to the caller, and the object no longer counts as loaded. No unload
  // follows, so a case that needs the plugin absent has to run before this one, as the
  // loadIfPresent case does.
  void* handle = kept->release();
  EXPECT_FALSE(kept->loaded());
  ASSERT_NE(handle, nullptr);
}

}  // namespace
