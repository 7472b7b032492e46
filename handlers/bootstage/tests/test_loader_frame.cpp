// The loaders against a scripted router: writes that fall short or fail, an
// output that never drains, failing reads, and the time-outs handed over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_router.h"
#include "handlers/handler_binder.h"
#include "platform/clock.h"
#include "platform/dynlib.h"

namespace {

using zym::HandlerBinder;

std::vector<std::string> g_messages;
void ZYM_CALL collect(const char* text) { g_messages.emplace_back(text); }

// Record source: one record of `length` bytes, then the end.
int g_recordsLeft = 0;
uint8_t g_length = 0;
uint8_t ZYM_CALL oneRecord(FwRecord* r) {
  r->Address = 0x1000;
  r->Length = g_recordsLeft-- > 0 ? g_length : 0;
  for (unsigned i = 0; i < r->Length; ++i) r->Data[i] = static_cast<uint8_t>(i);
  return 1;
}

class LoaderFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The caller's router, found by the handlers as the one in the process.
    auto lib = zym::dynlib::Library::load("fakepathrouter.so", &error);
    ASSERT_TRUE(lib) << error;
    router = std::move(*lib);
    // Without this the handlers would load the real router and hand it a
    // made-up path.
    auto present = zym::dynlib::Library::loadIfPresent("PATHROUTER.DLL");
    ASSERT_TRUE(present);
    ASSERT_EQ(present->handle(), router.handle());
    control = router.function<FakeRouterFn>("FakeRouter")();
    *control = FakeRouterControl{};
    zym::setClock(&clock);
  }
  void TearDown() override {
    handlers.unload();
    zym::setClock(nullptr);
  }
  struct Result {
    DownloadStep step;
    uint32_t bytes;
    std::vector<std::string> messages;
  };
  Result run(const char* handler, int records, uint8_t length, const char* moduleOptions = "") {
    Result r{};
    if (!handlers.loadModuleHandler(handler)) {
      ADD_FAILURE() << handlers.cause();
      return r;
    }
    g_recordsLeft = records;
    g_length = length;
    g_messages.clear();
    handlers.module().Initialise(oneRecord, collect, reinterpret_cast<TpPath*>(0x1), moduleOptions);
    for (int i = 0; i < 100; ++i) {
      r.step = handlers.module().DoDownload();
      if (r.step != DOWNLOAD_STEP_AGAIN) break;
    }
    r.bytes = handlers.module().GetBytesTransferred();
    r.messages = g_messages;
    return r;
  }

  zym::dynlib::Library router;
  FakeRouterControl* control = nullptr;
  zym::FakeClock clock{1000};
  HandlerBinder handlers;
};

TEST_F(LoaderFrameTest, TransportFailures) {
  struct Case {
    const char* what;
    const char* handler;
    FakeRouterControl::WriteMode write;
    FakeRouterControl::OutMode out;
    bool readFails;
    const char* last;
    bool inAmountFails = false;
  };
  using C = FakeRouterControl;
  const Case cases[] = {
      {"short write, boot loader", "bootstage.dll", C::WriteShort, C::Drains, false, "TP_SerialWrite() failed!"},
      {"short write, RAM loader", "ramstage.dll", C::WriteShort, C::Drains, false, "TP_SerialWrite() failed!"},
      {"failing write", "ramstage.dll", C::WriteFails, C::Drains, false, "TP_SerialWrite() failed!"},
      {"output never drains", "bootstage.dll", C::WriteAll, C::NeverDrains, false, "TP_SerialGetOutAmount() failed!"},
      {"output never drains, RAM loader", "ramstage.dll", C::WriteAll, C::NeverDrains, false,
       "TP_SerialGetOutAmount() failed!"},
      {"output amount fails", "ramstage.dll", C::WriteAll, C::OutFails, false, "TP_SerialGetOutAmount() failed!"},
      {"read fails", "bootstage.dll", C::WriteAll, C::Drains, true, "TP_SerialRead() failed!"},
      // Before each packet the boot loader's handler asks what already waits.
      {"input amount fails", "bootstage.dll", C::WriteAll, C::Drains, false, "TP_SerialRead() failed!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *control = FakeRouterControl{};
    control->write = c.write;
    control->out = c.out;
    control->readFails = c.readFails;
    control->inAmountFails = c.inAmountFails;
    control->answers = {0xAA, 0x00, 0x00};
    const Result r = run(c.handler, 1, 200);
    EXPECT_EQ(r.step, DOWNLOAD_STEP_FAILED);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back(), c.last);
    EXPECT_EQ(r.bytes, 0u);
    if (c.out == C::NeverDrains) {
      // 207 bytes at 9600 baud take 216 ms; with the 1000-ms margin the wait
      // polls once a millisecond from 0 to 1216 ms.
      EXPECT_EQ(control->outAmountCalls, 1217u);
    }
  }
}

TEST_F(LoaderFrameTest, TimeOutsHandedToTheRouter) {
  control->answers = {0xAA, 0x00, 0x00, 0x00};
  Result r = run("bootstage.dll", 2, 10);
  EXPECT_EQ(r.step, DOWNLOAD_STEP_DONE);
  EXPECT_EQ(control->writeTimeouts, (std::vector<uint16_t>{100, 100, 100}));
  handlers.unload();

  *control = FakeRouterControl{};
  r = run("ramstage.dll", 2, 10);
  EXPECT_EQ(r.step, DOWNLOAD_STEP_DONE);
  EXPECT_EQ(r.bytes, 20u);
  // The end packet goes with a 0-ms time-out, still as one whole write.
  EXPECT_EQ(control->writeTimeouts, (std::vector<uint16_t>{100, 100, 0}));
  ASSERT_EQ(control->written.size(), 3u);
  EXPECT_EQ(control->written.back(), (std::vector<uint8_t>{0x01, 0x00, 0x02, 0xFD}));
}

// The boot-loader handler takes its GO_TO_RAMLOADER acceptance at once only
// when the package has the caller wait for the ready byte, by the caller's
// rule: the keyword as a whole word. Otherwise a refusal right behind the
// acceptance fails the download.
TEST_F(LoaderFrameTest, TheReadyByteKeywordIsReadAsAWholeWord) {
  struct Case {
    const char* options;
    DownloadStep step;
  } cases[] = {
      {"GO_TO_RAMLOADER WAIT_FOR_AA", DOWNLOAD_STEP_DONE},
      {"WAIT_FOR_AA GO_TO_RAMLOADER", DOWNLOAD_STEP_DONE},
      {"GO_TO_RAMLOADER", DOWNLOAD_STEP_FAILED},
      {"GO_TO_RAMLOADER NO_WAIT_FOR_AA", DOWNLOAD_STEP_FAILED},
      {"GO_TO_RAMLOADER WAIT_FOR_AAA", DOWNLOAD_STEP_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    *control = FakeRouterControl{};
    control->answers = {0xAA, 0x00, 0x15};  // sync; GO accepted, a refusal right behind
    control->perWrite = 2;
    const Result r = run("bootstage.dll", 0, 0, c.options);
    EXPECT_EQ(r.step, c.step);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back(), c.step == DOWNLOAD_STEP_DONE ? "Download completed successfully!"
                                                              : "Firmware loader NAKed GO_TO_RAMLOADER request!");
    handlers.unload();
  }
}

TEST_F(LoaderFrameTest, AHandlerFreedInTheMiddleOfADownloadLetsGoOfTheRouter) {
  for (const char* handler : {"bootstage.dll", "ramstage.dll"}) {
    SCOPED_TRACE(handler);
    ASSERT_TRUE(handlers.loadModuleHandler(handler)) << handlers.cause();
    g_messages.clear();
    handlers.module().Initialise(oneRecord, collect, reinterpret_cast<TpPath*>(0x1), "");
    EXPECT_EQ(handlers.module().DoDownload(), DOWNLOAD_STEP_AGAIN);  // bound, then left
    EXPECT_EQ(g_messages, std::vector<std::string>{"Transport provider interface loaded!"});
    handlers.unload();
  }
  if (zym::dynlib::Library::loadIfPresent("bootstage.so") || zym::dynlib::Library::loadIfPresent("ramstage.so"))
    GTEST_SKIP() << "this build keeps freed libraries loaded (sanitizer runtime), so their bindings stay";
  // Only the test's own reference is left: freeing it unloads the router.
  router.unload();
  EXPECT_FALSE(zym::dynlib::Library::loadIfPresent("pathrouter.so"));
}

}  // namespace
