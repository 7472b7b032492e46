// TP_ exports of pathrouter.so, driven against the fake provider.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "fake_provider.h"
#include "path_form.h"
#include "path_registry_names.h"
#include "platform/dynlib.h"
#include "platform/ui_script.h"
#include "test_helpers.h"
#include "zym/router.h"

using namespace zym;
using namespace zym::testing;
using registry::Hive;

namespace {

// The exports of the router as typed function pointers. They point into lib, so they are valid
// only as long as this object keeps it loaded.
struct Router {
  dynlib::Library lib;
  TP_SelectPathFn SelectPath;
  TP_UserSelectPathFn UserSelectPath;
  TP_DestroyPathFn DestroyPath;
  TP_PathNameFn PathName;
  TP_GetProviderHandleAndPathFn GetProviderHandleAndPath;
  TP_ProviderSpecificCommandFn ProviderSpecificCommand;
  TP_ParallelOpenFn ParallelOpen;
  TP_ParallelCloseFn ParallelClose;
  TP_ParallelReadFn ParallelRead;
  TP_ParallelWriteFn ParallelWrite;
  TP_ParallelVerifyReadFn ParallelVerifyRead;
  TP_ParallelVerifyWriteFn ParallelVerifyWrite;
  TP_SerialOpenFn SerialOpen;
  TP_SerialCloseFn SerialClose;
  TP_SerialReadFn SerialRead;
  TP_SerialWriteFn SerialWrite;
  TP_SerialGetInAmountFn SerialGetInAmount;
  TP_SerialGetOutAmountFn SerialGetOutAmount;

  Router() {
    std::string error;
    // The library is asked for by its DLL name, so the loader's mapping to pathrouter.so is
    // exercised as well.
    auto l = dynlib::Library::load("PATHROUTER.DLL", &error);
    // A constructor cannot use the fatal ASSERT macros, so a missing library or export is reported
    // by an exception.
    if (!l) throw std::runtime_error(error);
    lib = std::move(*l);
// The member's name gives both the export and its type: GET(SelectPath) looks up "TP_SelectPath"
// and casts it to TP_SelectPathFn. A new member must therefore be named exactly like its export
// without the prefix.
#define GET(n) n = get<decltype(n)>("TP_" #n)
    GET(SelectPath); GET(UserSelectPath); GET(DestroyPath); GET(PathName); GET(GetProviderHandleAndPath);
    GET(ProviderSpecificCommand); GET(ParallelOpen); GET(ParallelClose); GET(ParallelRead); GET(ParallelWrite);
    GET(ParallelVerifyRead); GET(ParallelVerifyWrite); GET(SerialOpen); GET(SerialClose); GET(SerialRead);
    GET(SerialWrite); GET(SerialGetInAmount); GET(SerialGetOutAmount);
#undef GET
  }
  template <class F>
  F get(const char* name) {
    std::string error;
    auto f = lib.function<F>(name, &error);
    if (!f) throw std::runtime_error(error);
    return f;
  }
};

// The router is loaded on first use and shared by the tests. If loading throws, the static stays
// unset and the next call tries again.
Router& router() {
  static Router r;
  return r;
}

class SelectPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearHives();
    setAdminOverride(true);
  }
  void TearDown() override { setAdminOverride(std::nullopt); }
};

// One stored state, the id asked for and what SelectPath must answer.
struct SelectCase {
  const char* name;
  // The setup is a function because the table is built before the tests run. Stored directly, the
  // paths would be wiped when SetUp clears the hives.
  std::function<void()> setup;
  uint32_t id;
  const char* variant;                       // the fake the path names
  std::vector<std::pair<const char*, int>> script;  // export -> result
  TpResult result;
  // It is -1 when the id is not found. Once a path is found its type is reported even if the
  // selection then fails, as in ProviderMissing with result 2 and type 1.
  int32_t type;
  const char* pathName;                      // on success
};

// A size word of 2 that counts only itself, so the block has no content.
const std::vector<uint8_t> kNeverConfigured{2, 0};

std::vector<SelectCase> selectCases() {
  // The returned closure copies its arguments, since it runs long after this call. The display
  // name is built from the key: "7" is stored as "serial 7".
  auto serial = [](Hive h, const char* key, const char* lib, std::optional<std::vector<uint8_t>> cfg) {
    return [=] { addPath(h, 1, key, "serial " + std::string(key), lib, cfg); };
  };
  auto parallel = [](Hive h, const char* key, const char* lib, std::optional<std::vector<uint8_t>> cfg) {
    return [=] { addPath(h, 2, key, "parallel " + std::string(key), lib, cfg); };
  };
  return {
      {"UnknownId", serial(Hive::LocalMachine, "7", "fakeprovider.so", fakeBlock(1)), 8, "fakeprovider", {}, 11, -1, ""},
      {"MachineSerial", serial(Hive::LocalMachine, "7", "fakeprovider.so", fakeBlock(1)), 7, "fakeprovider", {}, 0, 1,
       "serial 7"},
      {"MachineParallel", parallel(Hive::LocalMachine, "3", "fakeprovider.so", fakeBlock(1)), 3, "fakeprovider", {}, 0,
       2, "parallel 3"},
      {"UserSerialBeatsMachineParallel",
       [] {
         // The user hive wins over the machine hive, even though the next case shows that within
         // one hive a parallel path comes before a serial one.
         addPath(Hive::LocalMachine, 2, "10001", "machine", "fakeprovider.so", fakeBlock(1));
         addPath(Hive::CurrentUser, 1, "10001", "user", "fakeprovider.so", fakeBlock(1));
       },
       10001, "fakeprovider", {}, 0, 1, "user"},
      {"ParallelBeforeSerialInOneHive",
       [] {
         // Both lists of the same hive hold 10002, which should not arise from normal allocation.
         // The lookup still has to settle on one, and it is the parallel path.
         addPath(Hive::CurrentUser, 1, "10002", "user serial", "fakeprovider.so", fakeBlock(1));
         addPath(Hive::CurrentUser, 2, "10002", "user parallel", "fakeprovider.so", fakeBlock(1));
       },
       10002, "fakeprovider", {}, 0, 2, "user parallel"},
      {"LeadingZeroKeyIsNotTheId", parallel(Hive::LocalMachine, "0042", "fakeprovider.so", fakeBlock(1)), 42,
       "fakeprovider", {}, 11, -1, ""},
      {"DllNameMapsToSo", serial(Hive::LocalMachine, "4", "FAKEPROVIDER.DLL", fakeBlock(1)), 4, "fakeprovider", {}, 0, 1,
       "serial 4"},
      {"MissingUserNameGivesEmptyName",
       [] { addPath(Hive::LocalMachine, 1, "5", std::nullopt, "fakeprovider.so", fakeBlock(1)); }, 5, "fakeprovider",
       {}, 0, 1, ""},
      {"ProviderMissing", serial(Hive::LocalMachine, "7", "nosuchprovider.so", fakeBlock(1)), 7, "fakeprovider", {}, 2,
       1, ""},
      {"ProviderNameWithFolderRefused",
       [] {
         // The named file does exist, so the result 2 comes from the folder in the name and not
         // from a missing provider.
         addPath(Hive::CurrentUser, 1, "10003", "x", std::string(std::getenv("ZYM_LIBRARY_PATH")) + "/fakeprovider.so",
                 fakeBlock(1));
       },
       10003, "fakeprovider", {}, 2, 1, ""},
      {"ProviderNameWithDotDotRefused", serial(Hive::CurrentUser, "10004", "..\\fakeprovider.so", fakeBlock(1)), 10004,
       "fakeprovider", {}, 2, 1, ""},
      {"SerialPathNeedsSerialExports", serial(Hive::LocalMachine, "7", "fakeprovider_parallel.so", fakeBlock(1)), 7,
       "fakeprovider_parallel", {}, 2, 1, ""},
      {"ParallelPathNeedsParallelExports", parallel(Hive::LocalMachine, "7", "fakeprovider_serial.so", fakeBlock(1)),
       7, "fakeprovider_serial", {}, 2, 2, ""},
      {"SerialOnlyProviderServesSerialPath", serial(Hive::LocalMachine, "7", "fakeprovider_serial.so", fakeBlock(1)),
       7, "fakeprovider_serial", {}, 0, 1, "serial 7"},
      {"CoreExportMissing", serial(Hive::LocalMachine, "7", "fakeprovider_nocore.so", fakeBlock(1)), 7,
       "fakeprovider_nocore", {}, 2, 1, ""},
      {"CreatePathFails", serial(Hive::LocalMachine, "7", "fakeprovider.so", fakeBlock(1)), 7, "fakeprovider",
       {{"CreatePath", 3}}, 3, 1, ""},
      {"SetConfigFails", serial(Hive::LocalMachine, "7", "fakeprovider.so", fakeBlock(1)), 7, "fakeprovider",
       {{"SetConfig", 9}}, 9, 1, ""},
      {"NeverConfigured", serial(Hive::LocalMachine, "7", "fakeprovider.so", kNeverConfigured), 7, "fakeprovider", {},
       4, 1, ""},
      {"ConfigurationMissing", serial(Hive::LocalMachine, "7", "fakeprovider.so", std::nullopt), 7, "fakeprovider", {},
       4, 1, ""},
      {"ConfigurationShorterThanItsSize",
       serial(Hive::LocalMachine, "7", "fakeprovider.so", std::vector<uint8_t>{8, 0, 0x46}), 7, "fakeprovider", {}, 4,
       1, ""},
      {"ConfigurationOfOneByte", serial(Hive::LocalMachine, "7", "fakeprovider.so", std::vector<uint8_t>{8}), 7,
       "fakeprovider", {}, 4, 1, ""},
      {"ConfigurationLongerThanSizeWord",
       serial(Hive::LocalMachine, "7", "fakeprovider.so",
              [] {
                // The 8-byte block grows to 65544 bytes while its size word still says 8. The
                // total length is what makes the router refuse it.
                auto b = fakeBlock(1);
                b.resize(65536 + 8, 0xEE);
                return b;
              }()),
       7, "fakeprovider", {}, 4, 1, ""},
      {"ConfigurationOfWrongKind",
       [] {
         // The path is first stored without a configuration, then text is written under that name.
         // The expected answer is 2, while a missing or damaged binary value gives 4.
         addPath(Hive::LocalMachine, 1, "7", "x", "fakeprovider.so", std::nullopt);
         auto key = registry::RegKey::open(Hive::LocalMachine, pathListPath(1) + "\\7", registry::Access::Full);
         ASSERT_EQ(key->writeString("Configuration", "08 00"), registry::Status::Ok);
       },
       7, "fakeprovider", {}, 2, 1, ""},
  };
}

class SelectPathTable : public SelectPathTest, public ::testing::WithParamInterface<SelectCase> {};

// This runs one table row from the stored path to the destroyed object. On success the test
// destroys the path itself; on failure the router must already have cleaned up whatever it had
// created.
TEST_P(SelectPathTable, SelectsOrLeavesNothingBehind) {
  const SelectCase& c = GetParam();
  c.setup();
  // The fake is made for the same library variant that the path names, so the scripted results and
  // the call log belong to the code the router calls.
  FakeProvider fake(c.variant);
  for (const auto& [fn, r] : c.script) fake.setResult(fn, r);
  // 99 and 0x1 are values that no case expects, so the checks show that SelectPath writes both
  // outputs, on failure too.
  int32_t type = 99;
  TpPath* path = reinterpret_cast<TpPath*>(0x1);
  EXPECT_EQ(router().SelectPath(&type, c.id, &path), c.result);
  EXPECT_EQ(type, c.type);
  if (c.result == 0) {
    ASSERT_NE(path, nullptr);
    const char* name = nullptr;
    // The name is read while the path still exists, before DestroyPath.
    router().PathName(path, &name);
    EXPECT_STREQ(name, c.pathName);
    EXPECT_EQ(fake.livePaths(), 1);
    // The stored block reaches the provider byte for byte.
    EXPECT_EQ(fake.lastSetConfig(), fakeBlock(1));
    EXPECT_EQ(router().DestroyPath(path), 0);
  } else {
    EXPECT_EQ(path, nullptr);
  }
  EXPECT_EQ(fake.livePaths(), 0);
  // A refused or damaged stored block reaches the provider as 02 00.
  if (c.result == 4) {
    // The provider is still called with a replacement instead of being skipped. For example, {8,
    // 0, 0x46} claims 8 bytes but has 3, so SetConfig receives {2, 0}.
    EXPECT_EQ(fake.lastSetConfig(), kNeverConfigured);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectPathTable, ::testing::ValuesIn(selectCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectPathTest, SetConfigFailureDestroysTheProviderObject) {
  addPath(Hive::LocalMachine, 1, "7", "x", "fakeprovider.so", fakeBlock(1));
  FakeProvider fake;
  fake.setResult("SetConfig", 9);
  int32_t type;
  TpPath* path;
  EXPECT_EQ(router().SelectPath(&type, 7, &path), 9);
  // The number after SetConfig is the block's length. The object is destroyed after the failure,
  // and the caller still gets SetConfig's 9 and not the result of the clean-up.
  EXPECT_EQ(fake.callLog(), (std::vector<std::string>{"CreatePath", "SetConfig 8", "DestroyPath"}));
}

// No FakeProvider is made here, because its own hold on the library could keep it loaded and spoil
// the check at the end.
TEST_F(SelectPathTest, FailedSelectionUnloadsTheProvider) {
  addPath(Hive::LocalMachine, 1, "7", "x", "fakeprovider_nocore.so", fakeBlock(1));
  const std::string file = std::string(std::getenv("ZYM_LIBRARY_PATH")) + "/fakeprovider_nocore.so";
  int32_t type;
  TpPath* path;
  ASSERT_EQ(router().SelectPath(&type, 7, &path), 2);
  // With RTLD_NOLOAD, dlopen loads nothing and returns null when the library is not in the
  // process, so null means the router let go of it.
  EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(SelectPathTest, DestroyUnloadsTheProviderAndIgnoresItsAnswer) {
  addPath(Hive::LocalMachine, 1, "7", "x", "fakeprovider_serial.so", fakeBlock(1));
  const std::string file = std::string(std::getenv("ZYM_LIBRARY_PATH")) + "/fakeprovider_serial.so";
  int32_t type;
  TpPath* path;
  ASSERT_EQ(router().SelectPath(&type, 7, &path), 0);
  void* loaded = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);  // takes a reference when loaded
  ASSERT_NE(loaded, nullptr);
  // The extra reference is given back at once. Otherwise the library would still be loaded at the
  // end whatever DestroyPath did.
  dlclose(loaded);
  {
    // The fake gets a block of its own so that its hold on the library ends before the last check.
    // It attaches to the copy the router has already loaded, so its script applies to the existing
    // path.
    FakeProvider fake("fakeprovider_serial");
    fake.setResult("DestroyPath", 1);
    fake.setResult("SerialClose", 1);
    // The provider answers 1, but the router returns 0: the path is gone for the caller either
    // way.
    EXPECT_EQ(router().DestroyPath(path), 0);
    EXPECT_EQ(fake.livePaths(), 0);
  }
  EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Selecting the same id twice gives two independent provider objects, so each needs its own
// DestroyPath and destroying one leaves the other alive.
TEST_F(SelectPathTest, EverySelectionMakesItsOwnObject) {
  addPath(Hive::LocalMachine, 2, "7", "x", "fakeprovider.so", fakeBlock(1));
  FakeProvider fake;
  int32_t type;
  TpPath *a, *b;
  ASSERT_EQ(router().SelectPath(&type, 7, &a), 0);
  ASSERT_EQ(router().SelectPath(&type, 7, &b), 0);
  EXPECT_EQ(fake.livePaths(), 2);
  router().DestroyPath(a);
  EXPECT_EQ(fake.livePaths(), 1);
  router().DestroyPath(b);
  EXPECT_EQ(fake.livePaths(), 0);
}

TEST_F(SelectPathTest, ForwardersPassArgumentsAndResults) {
  addPath(Hive::LocalMachine, 2, "7", "x", "fakeprovider.so", fakeBlock(1));
  FakeProvider fake;
  int32_t type;
  TpPath* path;
  ASSERT_EQ(router().SelectPath(&type, 7, &path), 0);
  // This clears the CreatePath and SetConfig calls of the selection, so the log compared below
  // starts with ParallelOpen.
  fake.reset();
  auto& r = router();
  uint8_t buf[16] = {1, 2, 3, 4};
  // The serial calls use count both ways: on entry the number of bytes wanted, on return the
  // number moved.
  uint16_t count = 4, amount = 0;
  EXPECT_EQ(r.ParallelOpen(path, 4096), 0);
  EXPECT_EQ(r.ParallelWrite(path, 0x100, buf, 4), 0);
  EXPECT_EQ(r.ParallelVerifyWrite(path, 0x200, buf, 2, 3), 0);
  // The four bytes written at 0x100 are read back into the second half of the buffer, so buf[11]
  // is the fourth byte, 4. The verify write goes to 0x200 and does not disturb them.
  EXPECT_EQ(r.ParallelRead(path, 0x100, buf + 8, 4), 0);
  EXPECT_EQ(r.ParallelVerifyRead(path, 0x100, buf + 8, 4, 5), 0);
  EXPECT_EQ(buf[11], 4);
  EXPECT_EQ(r.ParallelClose(path), 0);
  EXPECT_EQ(r.SerialOpen(path, 38400, 8, 2, 2), 0);
  // Three bytes are waiting and four are asked for, so the read returns with count 3 and 9, 8, 7
  // at the start of buf.
  fake.pushReadData({9, 8, 7});
  EXPECT_EQ(r.SerialRead(path, buf, &count, 100), 0);
  EXPECT_EQ(count, 3);
  // A count of 2 sends just the first two of the bytes read above, which is why 9 and 8 arrive.
  count = 2;
  EXPECT_EQ(r.SerialWrite(path, buf, &count, 50), 0);
  EXPECT_EQ(fake.takeWritten(), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(r.SerialGetInAmount(path, &amount), 0);
  EXPECT_EQ(r.SerialGetOutAmount(path, &amount), 0);
  PscBlock psc{};
  // Data[0] stays 0 from the initialiser and Data[1] is 1, which the log shows as
  // "ProviderSpecificCommand 3 0 1".
  psc.Code = 3;
  psc.Length = 2;
  psc.Data[1] = 1;
  EXPECT_EQ(r.ProviderSpecificCommand(path, &psc), 0);
  // A close result is handed through unchanged, unlike the answer to DestroyPath, which the router
  // ignores.
  fake.setResult("SerialClose", 10);
  EXPECT_EQ(r.SerialClose(path), 10);
  // The log shows the arguments in decimal, so 0x100 appears as 256 and 0x200 as 512. "SerialRead
  // 4 100" carries the count as it was on entry, before the fake set it to 3.
  EXPECT_EQ(fake.callLog(),
            (std::vector<std::string>{"ParallelOpen 4096", "ParallelWrite 256 4", "ParallelVerifyWrite 512 2 3",
                                      "ParallelRead 256 4", "ParallelVerifyRead 256 4 5", "ParallelClose",
                                      "SerialOpen 38400 8 2 2", "SerialRead 4 100", "SerialWrite 2 50",
                                      "SerialGetInAmount", "SerialGetOutAmount", "ProviderSpecificCommand 3 0 1",
                                      "SerialClose"}));
  r.DestroyPath(path);
}

// A serial path can be selected with a provider that has serial exports alone. The parallel calls
// then get 12 from the router itself, and the empty log shows that nothing reached the provider.
TEST_F(SelectPathTest, MissingOperationAnswers12WithoutCalling) {
  addPath(Hive::LocalMachine, 1, "7", "x", "fakeprovider_serial.so", fakeBlock(1));
  FakeProvider fake("fakeprovider_serial");
  int32_t type;
  TpPath* path;
  ASSERT_EQ(router().SelectPath(&type, 7, &path), 0);
  fake.reset();
  uint8_t buf[4] = {};
  auto& r = router();
  EXPECT_EQ(r.ParallelOpen(path, 4096), 12);
  EXPECT_EQ(r.ParallelClose(path), 12);
  EXPECT_EQ(r.ParallelRead(path, 0, buf, 4), 12);
  EXPECT_EQ(r.ParallelWrite(path, 0, buf, 4), 12);
  EXPECT_EQ(r.ParallelVerifyRead(path, 0, buf, 4, 1), 12);
  EXPECT_EQ(r.ParallelVerifyWrite(path, 0, buf, 4, 1), 12);
  EXPECT_TRUE(fake.callLog().empty());
  r.DestroyPath(path);
}

TEST_F(SelectPathTest, ProviderHandleServesItsOwnExports) {
  addPath(Hive::LocalMachine, 2, "7", "x", "fakeprovider_vrs.so", fakeBlock(1));
  FakeProvider fake("fakeprovider_vrs");
  int32_t type;
  TpPath* path;
  ASSERT_EQ(router().SelectPath(&type, 7, &path), 0);
  void* module = nullptr;
  void* providerPath = nullptr;
  EXPECT_EQ(router().GetProviderHandleAndPath(path, &module, &providerPath), 0);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(providerPath, nullptr);
  // Equal addresses show that the handle belongs to the very library the fake controls. The lookup
  // is done before DestroyPath, which gives up the router's hold on the provider.
  EXPECT_EQ(dlsym(module, "VRS_SendMail"), fake.library().symbol("VRS_SendMail"));
  router().DestroyPath(path);
}

TEST_F(SelectPathTest, VrsQuestionsFollowTheScript) {
  addPath(Hive::LocalMachine, 2, "7", "x", "fakeprovider_vrs.so", fakeBlock(1));
  FakeProvider fake("fakeprovider_vrs");
  int32_t type;
  TpPath* path;
  ASSERT_EQ(router().SelectPath(&type, 7, &path), 0);
  // This asks one question by name. The result and the answer are separate: the function returns
  // the result of the command, and the answer comes back in the block's Code.
  auto ask = [&](const char* name, uint32_t* answer) {
    PscBlock b{};
    b.Code = 5;
    // The name is sent without its terminating zero, and its length must fit in one byte.
    b.Length = static_cast<uint8_t>(strlen(name));
    memcpy(b.Data, name, b.Length);
    TpResult r = router().ProviderSpecificCommand(path, &b);
    *answer = b.Code;
    return r;
  };
  uint32_t answer;
  EXPECT_EQ(ask("VRS_SendMail", &answer), 0);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(ask("VRS_ReadInArea", &answer), 0);
  EXPECT_EQ(answer, 1u);
  // The same question is asked again after the script changes, and its answer goes from 1 to 0, so
  // an earlier answer must not be reused.
  fake.setVrsAnswers(1);
  EXPECT_EQ(ask("VRS_ReadInArea", &answer), 0);
  EXPECT_EQ(answer, 0u);
  // With these settings the first question still succeeds and the second one fails in the
  // command's result.
  fake.setVrsAnswers(2, 2);
  EXPECT_EQ(ask("VRS_ModuleInfo", &answer), 0);
  EXPECT_NE(ask("VRS_ModuleStatus", &answer), 0);
  router().DestroyPath(path);
}

// The dialog of TP_UserSelectPath, answered through the scripted ui back end.
class UserSelectTest : public SelectPathTest {
 protected:
  // The back end lives as long as the fixture, so dialogs opened during a test reach its script.
  // In the tests "ui." means this member while "ui::" still names the namespace, because a lookup
  // before "::" ignores variables.
  ui::ScriptedBackend ui;
};

TEST_F(UserSelectTest, OkSelectsTheChosenRow) {
  addPath(Hive::LocalMachine, 1, "7", "seven", "fakeprovider.so", fakeBlock(1));
  addPath(Hive::LocalMachine, 1, "8", "eight", "fakeprovider.so", fakeBlock(1));
  FakeProvider fake;
  // The answer is queued before the export is called, since UserSelectPath does not return until
  // the dialog has been answered.
  ui.expectDialog([](ui::DialogLogic& logic) {
    // The cast is unchecked and relies on the path dialog's logic being a TPathForm.
    auto& form = static_cast<router::TPathForm&>(logic);
    EXPECT_FALSE(form.tabVisible(router::TPathForm::ParallelTab));
    // Rows count from 0, so row 1 is the path with id 8.
    form.GridSelectCell(router::TPathForm::SerialTab, 1);
    // The form decides whether OK may close the dialog; if it refuses, the script ends it as a
    // cancel.
    return form.OkButtonClick() ? router::TPathForm::mrOk : router::TPathForm::mrCancel;
  });
  int32_t mask = 1;
  uint32_t id = 0;
  TpPath* path = nullptr;
  ASSERT_EQ(router().UserSelectPath(&mask, &id, &path), 0);
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(id, 8u);
  const char* name;
  router().PathName(path, &name);
  EXPECT_STREQ(name, "eight");
  router().DestroyPath(path);
  // This list would show a dialog or message that the script had not prepared for.
  EXPECT_TRUE(ui.unexpected().empty());
}

// On cancel the mask, the id and even the path pointer keep the caller's values. This differs from
// SelectPath, which sets its path output to null when it fails.
TEST_F(UserSelectTest, CancelKeepsTheCallersValues) {
  addPath(Hive::LocalMachine, 1, "7", "seven", "fakeprovider.so", fakeBlock(1));
  ui.expectDialog([](ui::DialogLogic&) { return router::TPathForm::mrCancel; });
  int32_t mask = -1;
  uint32_t id = 1234;
  TpPath* path = reinterpret_cast<TpPath*>(0x10);
  EXPECT_EQ(router().UserSelectPath(&mask, &id, &path), 5);
  EXPECT_EQ(mask, -1);
  EXPECT_EQ(id, 1234u);
  EXPECT_EQ(path, reinterpret_cast<TpPath*>(0x10));
}

// The dialog is closed with OK while its row has the key "abc". The mask already holds the type of
// that row, changing from 3 to 2, but the id stays 55 and no path is made. A caller must therefore
// not take a changed mask as a sign of success.
TEST_F(UserSelectTest, PathIdThatIsNoNumberGives1) {
  addPath(Hive::CurrentUser, 2, "abc", "odd", "fakeprovider.so", fakeBlock(1));
  ui.expectDialog([](ui::DialogLogic&) { return router::TPathForm::mrOk; });
  int32_t mask = 3;
  uint32_t id = 55;
  TpPath* path = nullptr;
  EXPECT_EQ(router().UserSelectPath(&mask, &id, &path), 1);
  EXPECT_EQ(mask, 2);
  EXPECT_EQ(id, 55u);
  EXPECT_EQ(path, nullptr);
}

}  // namespace
