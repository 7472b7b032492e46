// The handler binder over tiny handlers: the names each caller requires, the
// optional ones, the caller's failure texts, and names a package may not use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "handlers/handler_binder.h"

namespace {

using zym::FileHandlerNeeds;
using zym::HandlerBinder;

// Drives the binder with package-style names and checks which library it loads, which functions it
// hands out and what it reports on failure. Each table row names a tiny handler variant, and the
// test compares the load result, the function table and the error texts with that row. The folder
// built here is used to check the path of a loaded handler; ZYM_BUILD_DIR must be set before it is
// called.
std::string testLibFolder() { return std::string(std::getenv("ZYM_BUILD_DIR")) + "/testlib/"; }

const char* const kFileFail = "Download failed, failed to load file handler dll";
const char* const kModuleFail = "Download failed, failed to load module handler dll";

// The list holds lower-case stems without folder or ending, the form stemOf returns. A new variant
// must be added here too, or its load fails as an unknown name instead of for its missing
// function.
HandlerBinder tinyBinder() {
  return HandlerBinder({"th_full", "th_plain", "th_exonly", "th_no_openfwfile", "th_no_resetfwfile",
                        "th_no_closefwfile", "th_no_geterrorstring", "th_no_getnextfwrecord",
                        "th_no_validatefwfile", "th_no_initialise", "th_no_dodownload",
                        "th_no_getbytestransferred", "th_no_abort"});
}

TEST(HandlerBinder, StemOfAPackageName) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // Both kinds of slash end a folder, letters become lower case and just the last ending goes:
  // "hexparse.dll.so" keeps "hexparse.dll". A name that ends in a slash leaves an empty stem.
  for (const Case& c : {Case{"hexparse.dll", "hexparse"}, Case{"HexParse.DLL", "hexparse"},
                        Case{"C:\\Packages\\x\\BootStage.Dll", "bootstage"}, Case{"/tmp/pkg/ramstage.so", "ramstage"},
                        Case{"ramstage", "ramstage"}, Case{"..\\..\\evil.dll", "evil"},
                        Case{"dir/", ""}, Case{"hexparse.dll.so", "hexparse.dll"}, Case{"", ""}})
    EXPECT_EQ(HandlerBinder::stemOf(c.name), c.stem) << c.name;
}

TEST(HandlerBinder, RequiredFileHandlerNamesPerCaller) {
  struct Case {
    const char* library;
    FileHandlerNeeds needs;
    bool loads;
    const char* missing;  // named in the cause when it fails
    // The value the bound opener returns; rows that fail carry 0, which is not compared.
    int opener;           // 1 OpenFwFile, 2 OpenFwFileEx
  };
  // The same library can pass for one caller and fail for another. th_exonly has just the Ex
  // opener, so Download fails while DownloadEx and Read get opener 2. Without ValidateFwFile both
  // download callers fail, yet Read loads.
  const Case cases[] = {
      {"th_plain.dll", FileHandlerNeeds::Download, true, "", 1},
      {"th_plain.dll", FileHandlerNeeds::DownloadEx, true, "", 1},
      {"th_plain.dll", FileHandlerNeeds::Read, true, "", 1},
      {"th_full.dll", FileHandlerNeeds::Download, true, "", 1},  // these callers never take the Ex form
      {"th_full.dll", FileHandlerNeeds::DownloadEx, true, "", 2},
      {"th_full.dll", FileHandlerNeeds::Read, true, "", 2},
      {"th_exonly.dll", FileHandlerNeeds::Download, false, "OpenFwFile", 0},
      {"th_exonly.dll", FileHandlerNeeds::DownloadEx, true, "", 2},
      {"th_exonly.dll", FileHandlerNeeds::Read, true, "", 2},
      {"th_no_openfwfile.dll", FileHandlerNeeds::Read, false, "OpenFwFile", 0},
      {"th_no_resetfwfile.dll", FileHandlerNeeds::Read, false, "ResetFwFile", 0},
      {"th_no_closefwfile.dll", FileHandlerNeeds::Download, false, "CloseFwFile", 0},
      {"th_no_geterrorstring.dll", FileHandlerNeeds::DownloadEx, false, "GetErrorString", 0},
      {"th_no_getnextfwrecord.dll", FileHandlerNeeds::Read, false, "GetNextFwRecord", 0},
      {"th_no_validatefwfile.dll", FileHandlerNeeds::Download, false, "ValidateFwFile", 0},
      {"th_no_validatefwfile.dll", FileHandlerNeeds::DownloadEx, false, "ValidateFwFile", 0},
      {"th_no_validatefwfile.dll", FileHandlerNeeds::Read, true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " needs " + std::to_string(static_cast<int>(c.needs)));
    // A new binder per row, so a handler from the row before cannot make a failed load look
    // loaded.
    HandlerBinder binder = tinyBinder();
    EXPECT_EQ(binder.loadFileHandler(c.library, c.needs), c.loads);
    EXPECT_EQ(binder.fileLoaded(), c.loads);
    if (c.loads) {
      ASSERT_NE(binder.file().Open, nullptr);
      EXPECT_EQ(binder.file().Open("x", ""), c.opener);
      EXPECT_NE(binder.file().GetNextFwRecord, nullptr);
    } else {
      EXPECT_EQ(binder.error(), kFileFail);
      // The quotes are part of the search: "OpenFwFile" in quotes does not match a cause that
      // names OpenFwFileEx.
      EXPECT_NE(binder.cause().find(std::string("\"") + c.missing + "\""), std::string::npos) << binder.cause();
      // A failed load must not leave a partly filled table, even when other names were found.
      EXPECT_EQ(binder.file().Open, nullptr);
    }
  }
}

TEST(HandlerBinder, RequiredModuleHandlerNames) {
  struct Case {
    const char* library;
    bool loads;
    const char* missing;
    bool vrxcomport;
  };
  const Case cases[] = {
      {"th_full.dll", true, "", true},
      {"th_plain.dll", true, "", false},  // InitialiseVRXCOMPORT is optional
      {"th_no_initialise.dll", false, "Initialise", false},
      {"th_no_dodownload.dll", false, "DoDownload", false},
      {"th_no_getbytestransferred.dll", false, "GetBytesTransferred", false},
      {"th_no_abort.dll", false, "Abort", false},  // required although nobody calls it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    HandlerBinder binder = tinyBinder();
    EXPECT_EQ(binder.loadModuleHandler(c.library), c.loads);
    EXPECT_EQ(binder.moduleLoaded(), c.loads);
    if (c.loads) {
      // The optional function is null when the library lacks it, so a caller has to test the
      // pointer before using it.
      EXPECT_EQ(binder.module().InitialiseVRXCOMPORT != nullptr, c.vrxcomport);
      EXPECT_EQ(binder.module().DoDownload(), 1);
    } else {
      EXPECT_EQ(binder.error(), kModuleFail);
      EXPECT_NE(binder.cause().find(std::string("\"") + c.missing + "\""), std::string::npos) << binder.cause();
    }
  }
}

TEST(HandlerBinder, PackageNamesOnlyChooseAmongKnownHandlers) {
  HandlerBinder binder = tinyBinder();
  // A folder in the name is ignored: the handler comes from our own folders.
  ASSERT_TRUE(binder.loadFileHandler("C:\\Temp\\Extract\\TH_PLAIN.DLL", FileHandlerNeeds::Download));
  // The upper-case name with a .DLL ending and a foreign folder resolves to the lower-case .so
  // file in the test folder.
  EXPECT_EQ(binder.filePath(), testLibFolder() + "th_plain.so");
  ASSERT_TRUE(binder.loadModuleHandler("/tmp/some/package/th_full.so"));
  EXPECT_EQ(binder.modulePath(), testLibFolder() + "th_full.so");

  // Both handlers loaded above are still held when the first name is tried, so that round also
  // shows that a failed load drops the earlier handler. "th_plain.exe" fails although th_plain is
  // listed, so the ending counts too.
  for (const char* name : {"unknown.dll", "../th_plain.dll/..", "", "th_plain.exe", "libc.so.6"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(binder.loadFileHandler(name, FileHandlerNeeds::Download));
    EXPECT_EQ(binder.error(), kFileFail);
    EXPECT_FALSE(binder.fileLoaded());  // a failed load leaves none behind
    EXPECT_FALSE(binder.loadModuleHandler(name));
    // The failed module load replaces the file handler's text, so error() tells about the latest
    // load.
    EXPECT_EQ(binder.error(), kModuleFail);
    EXPECT_FALSE(binder.moduleLoaded());
  }

  // The shipped handlers are the only ones the default binder accepts.
  HandlerBinder shipped;
  // The tiny binder loads this same name, so the refusal comes from the default list and not from
  // a missing file; the cause text below confirms it.
  EXPECT_FALSE(shipped.loadFileHandler("th_plain.dll", FileHandlerNeeds::Download));
  EXPECT_NE(shipped.cause().find("names no handler"), std::string::npos) << shipped.cause();
}

TEST(HandlerBinder, UnloadFreesBoth) {
  HandlerBinder binder = tinyBinder();
  ASSERT_TRUE(binder.loadFileHandler("th_plain.dll", FileHandlerNeeds::Download));
  ASSERT_TRUE(binder.loadModuleHandler("th_full.dll"));
  binder.unload();
  EXPECT_FALSE(binder.fileLoaded());
  EXPECT_FALSE(binder.moduleLoaded());
  // The table is cleared along with the library, so no pointer into unloaded code stays behind.
  EXPECT_EQ(binder.module().DoDownload, nullptr);
  // loadIfPresent finds just what is already in the process, so an empty result shows that the
  // binder gave up its reference and did not merely reset its flags.
  EXPECT_FALSE(zym::dynlib::Library::loadIfPresent("th_plain.so"));
  EXPECT_FALSE(zym::dynlib::Library::loadIfPresent("th_full.so"));
}

}  // namespace
