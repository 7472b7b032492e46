// vrsapi end to end: the real router and providers, the simulated module on
// a fake PCI board, the fake provider for the fast paths and the serial
// provider on a pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fake_provider.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/ui_script.h"
#include "sim/remote_server.h"
#include "sim/smodule_serial.h"
#include "sim/smodule_pci.h"
#include "test_scratch.h"
#include "zym/vrs.h"

using namespace zym;

namespace {

constexpr uint16_t kTimeout = 2000;
constexpr uint32_t kPciWaiting = 1, kPciPolling = 2, kFakeVrs = 3, kFake = 4, kSerial = 5, kNoPciBoard = 6,
                   kRemoteSerial = 8;

struct VrsApi {
  VrsApi() {
    std::string error;
    auto l = dynlib::Library::load("vrsapi.so", &error);
    if (!l) throw std::runtime_error(error);
    lib = std::move(*l);
  }
  template <class F>
  F fn(const char* name) const {
    auto f = lib.function<F>(name);
    if (!f) throw std::runtime_error(std::string("vrsapi.so lacks ") + name);
    return f;
  }
  dynlib::Library lib;
};

const VrsApi& vrs() {
  static VrsApi api;
  return api;
}

#define VRS(name) vrs().fn<name##Fn>(#name)
#define VRS_AS(type, name) vrs().fn<type>(#name)

void addPath(int type, uint32_t id, const std::string& name, const std::string& provider,
             const std::vector<uint8_t>& config) {
  const std::string key = std::string("\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\") +
                          (type == PATH_TYPE_PARALLEL ? "Parallel\\" : "Serial\\") + std::to_string(id);
  auto k = registry::RegKey::open(registry::Hive::LocalMachine, key, registry::Access::Full, true);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->writeString("User Name", name), registry::Status::Ok);
  ASSERT_EQ(k->writeString("Transport provider", provider), registry::Status::Ok);
  ASSERT_EQ(k->writeBinary("Configuration", config), registry::Status::Ok);
}

// The fake PCI tree with one board (bus 1, slot 4) and the registered paths.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch.emplace("vrsapi");
    root = scratch->path();
    setenv("ZYM_PCI_ROOT", root.c_str(), 1);
    std::string error;
    folder = sim::createFakePciDevice(root, sim::FakePciDevice{}, &error);
    ASSERT_FALSE(folder.empty()) << error;
    addPath(PATH_TYPE_PARALLEL, kPciWaiting, "PCI board, interrupt", "pcipath.so", {6, 0, 1, 4, 0xFF, 0});
    addPath(PATH_TYPE_PARALLEL, kPciPolling, "PCI board, polling", "pcipath.so", {6, 0, 1, 4, 0, 0});
    addPath(PATH_TYPE_PARALLEL, kFakeVrs, "Fake with VRS", "fakeprovider_vrs.so", {8, 0, 0x46, 0x4B, 0, 0, 0, 0});
    addPath(PATH_TYPE_PARALLEL, kFake, "Fake", "fakeprovider.so", {8, 0, 0x46, 0x4B, 0, 0, 0, 0});
    addPath(PATH_TYPE_SERIAL, kSerial, "Serial line", "serialpath.so", {8, 0, 7, 0, 1, 2, 0, 0});
    addPath(PATH_TYPE_PARALLEL, kNoPciBoard, "No board", "pcipath.so", {6, 0, 3, 3, 0, 0});
  }
  void TearDown() override { scratch.reset(); }
  std::optional<zym::testing::ScratchFolder> scratch;
  std::filesystem::path root;
  std::string folder;
};
Environment* env = nullptr;

// A board served by the simulator for each test.
class Board {
 public:
  Board() {
    std::string error;
    if (!board.open(env->folder, &error)) throw std::runtime_error(error);
    std::memset(board.module().memory(), 0, sim::SModule::kSize);  // a fresh power-on
    board.start();
    for (int i = 0; i < 2000 && !board.module().running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sim::SModule& module() { return board.module(); }
  sim::SModulePciBoard board;
};

Mail makeMail(uint16_t size) {
  Mail m{};
  m.Header.MsgId = 0x0101;
  m.Header.Command = 0x0A;
  m.Header.DataSize = size;
  m.Header.OffsetLow = 0x55AA;
  for (int i = 0; i < 256; ++i) m.Data[i] = static_cast<uint8_t>(255 - i);
  return m;
}

class OverPci : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ASSERT_EQ(VRS(VRS_SelectPath)(GetParam(), &h), VRS_OK);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    if (h) {
      EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
    }
  }
  Board board;
  VrsHandle* h = nullptr;
};

TEST_P(OverPci, OpenSetsTheLayoutAndBindsNoFastPath) {
  EXPECT_EQ(h->PathType, PATH_TYPE_PARALLEL);
  EXPECT_EQ(h->InArea, 0x800u);
  EXPECT_EQ(h->OutArea, 0xA00u);
  EXPECT_EQ(h->MailToModule, 0xC00u);
  EXPECT_EQ(h->MailFromModule, 0xD20u);
  EXPECT_EQ(h->FieldbusArea, 0xE40u);
  EXPECT_EQ(h->ControlArea, 0xFC0u);
  EXPECT_EQ(h->AppRegister, 0xFFEu);
  EXPECT_EQ(h->ModuleRegister, 0xFFFu);
  EXPECT_EQ(h->ProviderCanWait, 1);
  EXPECT_NE(h->ProviderPath, nullptr);
  const VrsFastPaths none{};
  EXPECT_EQ(std::memcmp(&h->FastPaths, &none, sizeof none), 0);
  const char* name = nullptr;
  EXPECT_EQ(VRS(VRS_PathName)(h, &name), VRS_OK);
  EXPECT_STREQ(name, GetParam() == kPciWaiting ? "PCI board, interrupt" : "PCI board, polling");
}

TEST_P(OverPci, MailRoundTrip) {
  for (uint16_t size : {0, 100, 256, 300}) {
    SCOPED_TRACE(size);
    Mail out = makeMail(size), in{};
    ASSERT_EQ(VRS_AS(VRS_MailFn, VRS_SendMail)(h, &out, kTimeout), VRS_OK);
    ASSERT_EQ(VRS_AS(VRS_MailFn, VRS_ReceiveMail)(h, &in, kTimeout), VRS_OK);
    EXPECT_EQ(std::memcmp(&in.Header, &out.Header, sizeof out.Header), 0);
    EXPECT_EQ(std::memcmp(in.Data, out.Data, size > 256 ? 256 : size), 0);
  }
  EXPECT_EQ(board.module().receivedMails().size(), 4u);
}

TEST_P(OverPci, ReceiveTimeOutLeavesTheRegistersUnchanged) {
  const uint8_t app = board.module().appRegister(), mod = board.module().moduleRegister();
  Mail in{};
  EXPECT_EQ(VRS_AS(VRS_MailFn, VRS_ReceiveMail)(h, &in, 100), VRS_TIMEOUT);
  EXPECT_EQ(board.module().appRegister(), app);
  EXPECT_EQ(board.module().moduleRegister(), mod);
}

TEST_P(OverPci, AreaRequestReleaseAndAccess) {
  auto request = VRS_AS(VRS_AreaMaskFn, VRS_RequestArea);
  auto release = VRS_AS(VRS_AreaMaskFn, VRS_ReleaseArea);
  ASSERT_EQ(request(h, VRS_AREA_OUT, kTimeout), VRS_OK);
  EXPECT_EQ(board.module().moduleRegister() & 7, VRS_AREA_OUT);
  ASSERT_EQ(release(h, VRS_AREA_OUT, kTimeout), VRS_OK);
  EXPECT_EQ(board.module().moduleRegister() & 7, 0);
  EXPECT_EQ(request(h, 8, kTimeout), VRS_BAD_PARAMETER);

  const uint8_t data[5] = {9, 8, 7, 6, 5};
  ASSERT_EQ(VRS_AS(VRS_WriteAreaFn, VRS_WriteInArea)(h, 2, data, 5, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(board.module().memory() + 0x802, data, 5), 0);
  ASSERT_EQ(VRS(VRS_SetDpramSize)(h, 4096), VRS_OK);
  uint8_t whole[0x600];
  std::memcpy(board.module().memory() + 0x10, data, 5);
  ASSERT_EQ(VRS_AS(VRS_ReadAreaFn, VRS_ReadInArea)(h, 0, whole, sizeof whole, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(whole + 0x10, data, 5), 0);
  EXPECT_EQ(VRS(VRS_SetDpramSize)(h, 1024), VRS_BAD_PARAMETER);
  EXPECT_EQ(h->InArea, 0u);
}

TEST_P(OverPci, ModuleInfoWithAndWithoutTheControlAreaRequestBit) {
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    board.module().setControlAreaLocked(locked);
    const uint8_t appBefore = board.module().appRegister();
    VrsModuleInfo info{};
    info.Size = 20;
    EXPECT_EQ(VRS(VRS_ModuleInfo)(h, &info, kTimeout), VRS_BAD_PARAMETER);
    info.Size = 24;
    ASSERT_EQ(VRS(VRS_ModuleInfo)(h, &info, kTimeout), VRS_OK);
    EXPECT_EQ(info.ModuleType, 0x0102);
    EXPECT_EQ(info.BootloaderVersion, 0x0203);
    // Only a locked control area is requested and released.
    EXPECT_EQ(board.module().appRegister() != appBefore, locked);
    VrsModuleStatus status{};
    status.Size = 13;
    ASSERT_EQ(VRS(VRS_ModuleStatus)(h, &status, kTimeout), VRS_OK);
    EXPECT_EQ(status.ControlAreaFlag, locked ? 0xFF : 0);
  }
}

TEST_P(OverPci, ResetKinds) {
  auto reset = VRS(VRS_Reset);
  EXPECT_EQ(reset(h, VRS_RESET_HOLD, 0), VRS_OK);
  EXPECT_EQ(board.board.userIo() & 0x800, 0u);
  EXPECT_EQ(reset(h, VRS_RESET_RELEASE, 0), VRS_OK);
  EXPECT_EQ(board.board.userIo() & 0x800, 0x800u);
  EXPECT_EQ(reset(h, 3, 0), VRS_BAD_PARAMETER);
  const unsigned boots = board.module().boots();
  ASSERT_EQ(reset(h, VRS_RESET_RESTART, kTimeout), VRS_OK);
  EXPECT_GT(board.module().boots(), boots);
  // A module that runs again answers mails.
  Mail out = makeMail(3), in{};
  ASSERT_EQ(VRS_AS(VRS_MailFn, VRS_SendMail)(h, &out, kTimeout), VRS_OK);
  EXPECT_EQ(VRS_AS(VRS_MailFn, VRS_ReceiveMail)(h, &in, kTimeout), VRS_OK);
  EXPECT_EQ(h->ProviderCanWait, GetParam() == kPciWaiting ? 1 : 0);
}

TEST_P(OverPci, ApplicationLedAndRawAccesses) {
  EXPECT_EQ(VRS(VRS_SetApplicationLed)(h, 0, 2), VRS_OK);
  EXPECT_EQ(board.board.userIo() & 0x120, 0x20u);
  EXPECT_EQ(VRS(VRS_SetApplicationLed)(h, 0, 3), 1);  // the provider refuses: its result
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(VRS(VRS_ParallelWrite)(h, 0x20, b, 4), VRS_OK);
  EXPECT_EQ(VRS(VRS_ParallelVerifyRead)(h, 0x20, b, 4, 3), VRS_OK);
  EXPECT_EQ(VRS(VRS_ParallelRead)(h, 4092, b, 4), VRS_OK);
  EXPECT_EQ(VRS(VRS_ParallelRead)(h, 4093, b, 4), VRS_BAD_PARAMETER);
  EXPECT_EQ(VRS(VRS_ParallelVerifyWrite)(h, 0xFFFE, b, 4, 3), VRS_BAD_PARAMETER);
  EXPECT_EQ(VRS(VRS_ParallelRead)(h, 0, nullptr, 4), VRS_BAD_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Provider, OverPci, ::testing::Values(kPciWaiting, kPciPolling),
                         [](const auto& info) { return info.param == kPciWaiting ? "Interrupt" : "Polling"; });

TEST(Select, FailuresLeaveNoHandle) {
  VrsHandle* h = reinterpret_cast<VrsHandle*>(0x1);
  EXPECT_EQ(VRS(VRS_SelectPath)(999, &h), PR_INVALID_PATH_ID);
  EXPECT_EQ(h, nullptr);
  h = reinterpret_cast<VrsHandle*>(0x1);
  EXPECT_EQ(VRS(VRS_SelectPath)(kNoPciBoard, &h), PR_OPEN_FAILED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(VRS(VRS_SelectPath)(kPciWaiting, nullptr), VRS_BAD_PARAMETER);
}

TEST(Select, UserSelectCancelledInTheDialog) {
  ui::ScriptedBackend script;
  script.expectDialog([](ui::DialogLogic&) { return 2; });  // Cancel
  uint32_t id = 77;
  VrsHandle* h = reinterpret_cast<VrsHandle*>(0x1);
  EXPECT_EQ(VRS(VRS_UserSelectPath)(&id, &h), PR_CANCELLED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(id, 77u);
  EXPECT_TRUE(script.unexpected().empty());
}

TEST(Select, NullHandleAnswers10) {
  Mail m{};
  uint8_t b[2];
  VrsModuleInfo info{};
  info.Size = 24;
  VrsModuleStatus status{};
  status.Size = 13;
  PscBlock block{};
  const char* name = nullptr;
  const VrsResult results[] = {
      VRS(VRS_DestroyPath)(nullptr),
      VRS(VRS_PathName)(nullptr, &name),
      VRS(VRS_ProviderSpecificCommand)(nullptr, &block),
      VRS(VRS_ParallelRead)(nullptr, 0, b, 2),
      VRS(VRS_ParallelWrite)(nullptr, 0, b, 2),
      VRS(VRS_ParallelVerifyRead)(nullptr, 0, b, 2, 1),
      VRS(VRS_ParallelVerifyWrite)(nullptr, 0, b, 2, 1),
      VRS_AS(VRS_ReadAreaFn, VRS_ReadControlArea)(nullptr, 0, b, 2, 1),
      VRS_AS(VRS_ReadAreaFn, VRS_ReadFieldbusArea)(nullptr, 0, b, 2, 1),
      VRS_AS(VRS_ReadAreaFn, VRS_ReadInArea)(nullptr, 0, b, 2, 1),
      VRS_AS(VRS_ReadAreaFn, VRS_ReadOutArea)(nullptr, 0, b, 2, 1),
      VRS_AS(VRS_WriteAreaFn, VRS_WriteControlArea)(nullptr, 0, b, 2, 1),
      VRS_AS(VRS_WriteAreaFn, VRS_WriteFieldbusArea)(nullptr, 0, b, 2, 1),
      VRS_AS(VRS_WriteAreaFn, VRS_WriteInArea)(nullptr, 0, b, 2, 1),
      VRS_AS(VRS_AreaMaskFn, VRS_RequestArea)(nullptr, 1, 1),
      VRS_AS(VRS_AreaMaskFn, VRS_ReleaseArea)(nullptr, 1, 1),
      VRS_AS(VRS_MailFn, VRS_SendMail)(nullptr, &m, 1),
      VRS_AS(VRS_MailFn, VRS_ReceiveMail)(nullptr, &m, 1),
      VRS(VRS_ModuleInfo)(nullptr, &info, 1),
      VRS(VRS_ModuleStatus)(nullptr, &status, 1),
      VRS(VRS_Reset)(nullptr, 0, 1),
      VRS(VRS_SetDpramSize)(nullptr, 4096),
      VRS(VRS_SetApplicationLed)(nullptr, 0, 1),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], VRS_NOT_OPEN) << i;
}

class FastPaths : public ::testing::Test {
 protected:
  zym::testing::FakeProvider fake{"fakeprovider_vrs"};
  VrsHandle* select() {
    VrsHandle* h = nullptr;
    EXPECT_EQ(VRS(VRS_SelectPath)(kFakeVrs, &h), VRS_OK);
    return h;
  }
  static std::vector<bool> bound(const VrsHandle* h) {
    std::vector<bool> v;
    auto* entries = reinterpret_cast<void* const*>(&h->FastPaths);
    for (int i = 0; i < VRS_FAST_PATH_COUNT; ++i) v.push_back(entries[i] != nullptr);
    return v;
  }
};

TEST_F(FastPaths, BoundPerTheProvidersAnswers) {
  // Entries in FastPaths order: ModuleInfo, ModuleStatus, ReadControlArea,
  // ReadFieldbusArea, ReadInArea, ReadOutArea, ReceiveMail, ReleaseArea,
  // RequestArea, Reset, SendMail, SetDpramSize, WriteControlArea,
  // WriteFieldbusArea, WriteInArea. The variant exports ModuleInfo,
  // ReceiveMail, Reset, SendMail and SetDpramSize.
  const std::vector<bool> exported = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0};
  const std::vector<bool> none(VRS_FAST_PATH_COUNT, false);
  struct Case {
    const char* name;
    int mode, failAt;
    std::vector<bool> expected;
    int asked;
  } cases[] = {
      {"honest", 0, 0, exported, 15},
      {"yes to every name: only exports bind", 1, 0, exported, 15},
      {"first question fails", 2, 1, none, 1},
      {"eleventh question fails", 2, 11, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    fake.setVrsAnswers(c.mode, c.failAt);
    VrsHandle* h = select();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(bound(h), c.expected);
    int asked = 0;
    for (const auto& line : fake.callLog())
      if (line.rfind("ProviderSpecificCommand 5 ", 0) == 0) ++asked;
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
  }
}

TEST_F(FastPaths, BoundFunctionsGetTheCallWithTheProvidersPathObject) {
  fake.setVrsAnswers(0);
  VrsHandle* h = select();
  ASSERT_NE(h, nullptr);
  fake.setResult("VRS_SendMail", 0x4711);
  fake.setResult("VRS_SetDpramSize", 0);
  Mail m{};
  EXPECT_EQ(VRS_AS(VRS_MailFn, VRS_SendMail)(h, &m, 123), 0x4711);
  EXPECT_EQ(fake.callCount("VRS_SendMail"), 1);
  EXPECT_EQ(VRS(VRS_Reset)(h, 2, 55), 0);
  EXPECT_EQ(fake.callCount("VRS_Reset"), 1);
  EXPECT_EQ(VRS(VRS_SetDpramSize)(h, 4096), VRS_OK);
  EXPECT_EQ(h->InArea, 0u);  // its own addresses follow too
  fake.setResult("VRS_SetDpramSize", 9);
  EXPECT_EQ(VRS(VRS_SetDpramSize)(h, 2048), 9);
  EXPECT_EQ(h->InArea, 0u);
  EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
}

TEST(Destroy, CloseFailureStillDestroys) {
  zym::testing::FakeProvider fake("fakeprovider");
  VrsHandle* h = nullptr;
  ASSERT_EQ(VRS(VRS_SelectPath)(kFake, &h), VRS_OK);
  fake.setResult("ParallelClose", 1);
  EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
  EXPECT_EQ(fake.livePaths(), 0);
}

// A module at the far end of a serial line that echoes every mail.
struct SerialModule {
  explicit SerialModule(const char* com = "COM7") : module(sim::SerialMailFormat::MailFrame, nullptr) {
    std::string error;
    if (!module.startPty(com, &error)) throw std::runtime_error(error);
  }
  sim::SModuleSerial module;
};

VrsResult selectSerial(uint32_t id, VrsHandle** h) { return VRS(VRS_SelectPath)(id, h); }

// The open reply must come within the library's own 100 ms, which a busy
// machine (a fresh pseudo-terminal, a far end's thread not yet scheduled)
// may miss. A select that timed out leaves nothing behind and its late reply
// is dropped before the next open frame, so where a test needs an open path
// it asks again; any other failure is the result.
VrsResult openSerial(uint32_t id, VrsHandle** h) {
  VrsResult r = selectSerial(id, h);
  for (int i = 0; i < 4 && r == VRS_TIMEOUT; ++i) {
    // The open reply that missed the wait is still coming: let it land, so
    // the next select drops it before its own request instead of reading it
    // later as the answer to another frame.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    r = selectSerial(id, h);
  }
  return r;
}

TEST(Serial, OpenFrameThenOnlyTheMailColumnWorks) {
  SerialModule far;
  VrsHandle* h = nullptr;
  ASSERT_EQ(openSerial(kSerial, &h), VRS_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->PathType, PATH_TYPE_SERIAL);
  EXPECT_EQ(h->SerialLinkOpen, 1);
  EXPECT_EQ(far.module.commands(), std::vector<uint16_t>{0x0011});
  uint8_t b[4];
  VrsModuleInfo info{};
  info.Size = 24;
  struct Case {
    const char* name;
    VrsResult result, expected;
  } cases[] = {
      {"ModuleInfo", VRS(VRS_ModuleInfo)(h, &info, 10), VRS_NOT_AVAILABLE},
      {"ReadInArea", VRS_AS(VRS_ReadAreaFn, VRS_ReadInArea)(h, 0, b, 4, 10), VRS_NOT_AVAILABLE},
      {"WriteControlArea", VRS_AS(VRS_WriteAreaFn, VRS_WriteControlArea)(h, 0, b, 4, 10), VRS_NOT_AVAILABLE},
      {"RequestArea", VRS_AS(VRS_AreaMaskFn, VRS_RequestArea)(h, 1, 10), VRS_NOT_AVAILABLE},
      {"ParallelRead", VRS(VRS_ParallelRead)(h, 0, b, 4), VRS_NOT_AVAILABLE},
      {"ParallelVerifyWrite", VRS(VRS_ParallelVerifyWrite)(h, 0, b, 4, 1), VRS_NOT_AVAILABLE},
      {"SetDpramSize", VRS(VRS_SetDpramSize)(h, 4096), VRS_OK},
      {"SetDpramSize 1024", VRS(VRS_SetDpramSize)(h, 1024), VRS_OK},
      // The serial provider refuses every command: its result comes back.
      {"Reset 0", VRS(VRS_Reset)(h, 0, 10), PR_FAILED},
      {"Reset 2", VRS(VRS_Reset)(h, 2, 10), PR_FAILED},
      {"LED", VRS(VRS_SetApplicationLed)(h, 0, 1), PR_FAILED},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  const char* name = nullptr;
  EXPECT_EQ(VRS(VRS_PathName)(h, &name), VRS_OK);
  EXPECT_STREQ(name, "Serial line");
  // Nothing but the open frame went out for all of these.
  EXPECT_EQ(far.module.commands(), std::vector<uint16_t>{0x0011});
  EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
}

// One mail there and back, with DataSize above what one mail carries.
void roundTrip(VrsHandle* h, const sim::SModuleSerial& far) {
  Mail out = makeMail(300);
  ASSERT_EQ(VRS_AS(VRS_MailFn, VRS_SendMail)(h, &out, 500), VRS_OK);
  const auto heard = far.mails();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().Header.DataSize, 300);
  EXPECT_EQ(heard.back().Header.OffsetLow, 0x55AA);
  EXPECT_EQ(std::memcmp(heard.back().Data, out.Data, 256), 0);
  Mail in{};
  ASSERT_EQ(VRS_AS(VRS_MailFn, VRS_ReceiveMail)(h, &in, 500), VRS_OK);
  EXPECT_EQ(in.Header.MsgId, 0x0101);
  EXPECT_EQ(in.Header.DataSize, 300);
  EXPECT_EQ(std::memcmp(in.Data, out.Data, 256), 0);
  // Nothing more is waiting: the far end says so with its status, at once
  // (the time-out only bounds the wait, with room for a busy machine).
  EXPECT_EQ(VRS_AS(VRS_MailFn, VRS_ReceiveMail)(h, &in, 500), sim::SModuleSerial::kNoMailStatus);
}

TEST(Serial, MailRoundTripOverTheSerialProvider) {
  SerialModule far;
  VrsHandle* h = nullptr;
  ASSERT_EQ(openSerial(kSerial, &h), VRS_OK);
  roundTrip(h, far.module);
  EXPECT_EQ(far.module.commands(), (std::vector<uint16_t>{0x0011, 0x002A, 0x0026, 0x0026}));
  EXPECT_EQ(far.module.badFrames(), 0u);
  EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
}

TEST(Serial, SplitRepliesAreAssembled) {
  SerialModule far;
  sim::SModuleSerialFaults f;
  // The rest of a reply must come within 100 ms of its head: a few pieces,
  // so a busy machine's late wake-ups between them stay well inside that.
  f.replyPiece = 64;
  f.piecePause = std::chrono::milliseconds(1);
  far.module.setFaults(f);
  VrsHandle* h = nullptr;
  ASSERT_EQ(openSerial(kSerial, &h), VRS_OK);
  roundTrip(h, far.module);
  EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
}

TEST(Serial, MailRoundTripOverTheEthernetProviderToARemoteSerialPath) {
  sim::SModuleSerial far(sim::SerialMailFormat::MailFrame, nullptr);
  sim::RemoteServer server;
  server.addSerialPath(3, "Remote line", far.device());
  std::string error;
  ASSERT_TRUE(server.start(0, false, &error)) << error;
  const uint16_t port = server.port();
  addPath(PATH_TYPE_SERIAL, kRemoteSerial, "Remote serial", "ethpath.so",
          {20, 0, 0, 0, 127, 0, 0, 1, 3, 0, 0, 0, 5, 0, 250, 0, 0x10, 0x27, static_cast<uint8_t>(port),
           static_cast<uint8_t>(port >> 8)});
  VrsHandle* h = nullptr;
  ASSERT_EQ(openSerial(kRemoteSerial, &h), VRS_OK);
  EXPECT_EQ(h->SerialLinkOpen, 1);
  roundTrip(h, far);
  EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
  server.stop();
}

// Faults of the far end while the path opens: no handle is left behind.
TEST(Serial, OpenFailures) {
  struct Case {
    const char* name;
    sim::SModuleSerialFaults faults;
    VrsResult expected;
  };
  std::vector<Case> cases(6);
  cases[0] = {"no mail service", {}, VRS_NOT_AVAILABLE};
  cases[0].faults.openValue = 2;
  cases[1] = {"silence", {}, VRS_TIMEOUT};
  cases[1].faults.silent = true;
  cases[2] = {"bad crc", {}, VRS_PROTOCOL_ERROR};
  cases[2].faults.corruptReply = {1};
  cases[3] = {"far end's status", {}, 0x0033};
  cases[3].faults.status = 0x0033;
  cases[4] = {"complement", {}, VRS_PROTOCOL_ERROR};
  cases[4].faults.badComplement = true;
  cases[5] = {"cut short", {}, VRS_TIMEOUT};
  cases[5].faults.cutReplyTo = 9;
  for (const Case& c : cases) {
    SerialModule far;
    far.module.setFaults(c.faults);
    VrsHandle* h = reinterpret_cast<VrsHandle*>(1);
    // A time-out is asked for once: asked again, the rest of a cut reply
    // that came after the first try gave up would join the next reply.
    const VrsResult r = c.expected == VRS_TIMEOUT ? selectSerial(kSerial, &h) : openSerial(kSerial, &h);
    EXPECT_EQ(r, c.expected) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
  }
  // The path was closed again: the next open of the port works.
  SerialModule far;
  VrsHandle* h = nullptr;
  ASSERT_EQ(openSerial(kSerial, &h), VRS_OK);
  EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
}

// Faults of the far end in the mail frames: each call fails on its own and
// the next one works again.
TEST(Serial, MailFailures) {
  struct Case {
    const char* name;
    bool receive;
    sim::SModuleSerialFaults faults;
    VrsResult expected;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, bool receive, VrsResult expected, auto set) {
    Case c{name, receive, {}, expected};
    set(c.faults);
    cases.push_back(c);
  };
  add("send: far end's status", false, 0x0123, [](auto& f) { f.status = 0x0123; });
  add("send: bad crc", false, VRS_PROTOCOL_ERROR, [](auto& f) { f.corruptReply = {1}; });
  add("send: silence", false, VRS_TIMEOUT, [](auto& f) { f.silent = true; });
  add("send: length word 10", false, VRS_PROTOCOL_ERROR, [](auto& f) { f.lengthWord = 10; });
  add("send: complement", false, VRS_PROTOCOL_ERROR, [](auto& f) { f.badComplement = true; });
  add("send: cut short", false, VRS_TIMEOUT, [](auto& f) { f.cutReplyTo = 5; });
  add("receive: bad crc", true, VRS_PROTOCOL_ERROR, [](auto& f) { f.corruptReply = {1}; });
  add("receive: length 299", true, VRS_PROTOCOL_ERROR, [](auto& f) { f.lengthWord = 299; });
  add("receive: length 7", true, VRS_PROTOCOL_ERROR, [](auto& f) { f.lengthWord = 7; });
  add("receive: cut after the head", true, VRS_TIMEOUT, [](auto& f) { f.cutReplyTo = 20; });
  add("receive: complement", true, VRS_PROTOCOL_ERROR, [](auto& f) { f.badComplement = true; });
  add("receive: far end's status", true, 0x0077, [](auto& f) { f.status = 0x0077; });
  for (const Case& c : cases) {
    SerialModule far;
    VrsHandle* h = nullptr;
    ASSERT_EQ(openSerial(kSerial, &h), VRS_OK) << c.name;
    Mail m = makeMail(4);
    if (c.receive) {
      ASSERT_EQ(VRS_AS(VRS_MailFn, VRS_SendMail)(h, &m, 500), VRS_OK) << c.name;
    }
    far.module.setFaults(c.faults);
    Mail got{};
    const VrsResult r = c.receive ? VRS_AS(VRS_MailFn, VRS_ReceiveMail)(h, &got, 500)
                                  : VRS_AS(VRS_MailFn, VRS_SendMail)(h, &m, 500);
    EXPECT_EQ(r, c.expected) << c.name;
    if (c.receive) {
      EXPECT_EQ(got.Header.MsgId, 0) << c.name << ": nothing delivered";
    }
    EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK) << c.name;
  }
}

// The frames carry nothing but their order to tie a reply to its request:
// a reply the far end sent twice, sent after the caller gave up, or sent
// behind a stray byte waits on the line when the next request goes out, or
// is still on its way. It is dropped, and every call gets its own answer or
// an honest failure. The far end answers in order: a late reply holds back
// the replies behind it.
TEST(Serial, RepliesOfEarlierExchangesNeverAnswerTheNextFrame) {
  // A receive reply with a mail of 4 data bytes, and a send reply.
  constexpr int kMailReply = 6 + 32 + 4 + 2, kSendReply = 8;
  struct Step {
    bool receive;
    uint16_t msgId;        // of the mail sent, or the one expected back (0: none)
    uint16_t timeoutMs;
    VrsResult expected;
    int waitingAfter;      // bytes that must wait on the line before the next step
  };
  struct Case {
    const char* name;
    std::string faults;    // replies counted from the first step
    std::vector<Step> steps;
  } cases[] = {
      {"a receive answered twice",
       "duplicate-at=3",
       {{false, 1, 500, VRS_OK, 0},
        {false, 2, 500, VRS_OK, 0},
        {true, 1, 500, VRS_OK, kMailReply},
        {true, 2, 500, VRS_OK, 0},
        {true, 0, 500, sim::SModuleSerial::kNoMailStatus, 0}}},
      // The caller waits 100 + 100 ms; the reply comes 800 ms after the request.
      {"a receive answered after the caller's time",
       "late-at=3,late-ms=800",
       {{false, 1, 500, VRS_OK, 0},
        {false, 2, 500, VRS_OK, 0},
        {true, 0, 100, VRS_TIMEOUT, kMailReply},
        {true, 2, 500, VRS_OK, 0},
        {true, 0, 500, sim::SModuleSerial::kNoMailStatus, 0}}},
      // The far end answers a receive 1.6 s after it while the caller waits
      // 1.1 s and asks again at once: the late reply is waited for and
      // dropped, and the next receive gets its own mail. (Each time lies half
      // a second or more from the waits around it, which a busy machine's
      // scheduler keeps.)
      {"a receive answered late, asked again at once",
       "late-at=3,late-at=4,late-ms=1600",
       {{false, 1, 500, VRS_OK, 0},
        {false, 2, 500, VRS_OK, 0},
        {true, 0, 1000, VRS_TIMEOUT, 0},
        {true, 2, 1000, VRS_OK, 0},
        {true, 0, 500, sim::SModuleSerial::kNoMailStatus, 0}}},
      // Every reply 1.6 s late, the caller's wait 1.1 s: once the far end has
      // shown its pace, the link waits for it instead of staying one reply
      // behind (the first mail was taken, its reply came late).
      {"every reply late, a retry loop",
       "late-all,late-ms=1600",
       {{false, 1, 1000, VRS_TIMEOUT, 0},
        {false, 2, 1000, VRS_OK, 0},
        {true, 1, 1000, VRS_OK, 0},
        {true, 2, 1000, VRS_OK, 0},
        {true, 0, 1000, sim::SModuleSerial::kNoMailStatus, 0}}},
      {"a send refused after a send answered late",
       "late-at=1,late-ms=1600,status-at=2:0x0F01",
       {{false, 1, 1000, VRS_TIMEOUT, 0},
        {false, 2, 1000, 0x0F01, 0},
        {false, 3, 1000, VRS_OK, 0}}},
      // An honest but slow far end: every answer at 2 s of the caller's
      // 3.1 s.
      {"every reply inside the caller's wait",
       "late-all,late-ms=2000",
       {{false, 1, 3000, VRS_OK, 0},
        {true, 1, 3000, VRS_OK, 0},
        {true, 0, 3000, sim::SModuleSerial::kNoMailStatus, 0}}},
      {"a send refused after a send answered twice",
       "duplicate-at=1,status-at=2:0x0F01",
       {{false, 1, 500, VRS_OK, kSendReply},
        {false, 2, 500, 0x0F01, 0},
        {false, 3, 500, VRS_OK, 0}}},
      {"a stray byte before a send's reply",
       "stray-at=1",
       {{false, 1, 500, VRS_PROTOCOL_ERROR, 1},
        {false, 2, 500, VRS_OK, 0},
        {true, 1, 500, VRS_OK, 0},
        {true, 2, 500, VRS_OK, 0}}},
  };
  for (const Case& c : cases) {
    SerialModule far;
    VrsHandle* h = nullptr;
    ASSERT_EQ(openSerial(kSerial, &h), VRS_OK) << c.name;
    sim::SModuleSerialFaults faults;
    std::string error;
    ASSERT_TRUE(sim::parseSModuleSerialFaults(c.faults, faults, &error)) << error;
    far.module.setFaults(faults);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      Mail m = makeMail(4);
      m.Header.MsgId = step.msgId;
      if (step.receive) {
        Mail got{};
        EXPECT_EQ(VRS_AS(VRS_MailFn, VRS_ReceiveMail)(h, &got, step.timeoutMs), step.expected)
            << c.name << ", step " << i + 1;
        EXPECT_EQ(got.Header.MsgId, step.msgId) << c.name << ", step " << i + 1;
      } else {
        EXPECT_EQ(VRS_AS(VRS_MailFn, VRS_SendMail)(h, &m, step.timeoutMs), step.expected)
            << c.name << ", step " << i + 1;
      }
      if (step.waitingAfter) {
        ASSERT_TRUE(far.module.pty().waitForWaiting(step.waitingAfter))
            << c.name << ", step " << i + 1;
      }
    }
    EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK) << c.name;
  }
}

// A line that loses about one frame in 30 (requests the far end does not
// hear and replies that never arrive, drawn from a seeded generator, so every
// run loses the same frames) to a far end that answers all it hears at once.
// Every call gives the right mail or an honest failure, one failure per lost
// frame. Nothing is resent: a loss costs its call's own wait and the settle
// before the next request, which waits for the answer that may still come up
// to the library's ceiling. So the run takes no longer than the same run on a
// clean line plus that much per loss the far end reports.
TEST(Serial, ALineThatLosesOneFrameInThirty) {
  constexpr uint16_t kRounds = 60;  // a send and a receive each: 240 frames
  constexpr uint16_t kMailWaitMs = 500;
  // The call's own wait (with the line time a learnt pace may add) and one
  // settle: 900 ms past the mailbox wait plus a request's and a reply's
  // time on the line (298 bytes each at 57600 baud: 52 ms).
  constexpr auto kPerLoss = std::chrono::milliseconds((kMailWaitMs + 100 + 104) + (900 + 104));
  // Room for a busy machine over the whole run.
  constexpr auto kMargin = std::chrono::seconds(5);
  auto dataOf = [](uint16_t id, int k) { return static_cast<uint8_t>(id * 7 + k); };
  struct Run {
    int failures = 0;
    unsigned losses = 0;
    std::chrono::steady_clock::duration took{};
  };
  auto run = [&](const char* faultSpec) {
    Run out;
    SerialModule far;
    VrsHandle* h = nullptr;
    EXPECT_EQ(openSerial(kSerial, &h), VRS_OK);
    if (!h) return out;
    sim::SModuleSerialFaults faults;
    std::string error;
    EXPECT_TRUE(sim::parseSModuleSerialFaults(faultSpec, faults, &error)) << error;
    far.module.setFaults(faults);
    uint16_t lastReceived = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint16_t id = 1; id <= kRounds; ++id) {
      Mail m = makeMail(64);
      m.Header.MsgId = id;
      for (int k = 0; k < 64; ++k) m.Data[k] = dataOf(id, k);
      const VrsResult sent = VRS_AS(VRS_MailFn, VRS_SendMail)(h, &m, kMailWaitMs);
      if (sent == VRS_TIMEOUT) ++out.failures;
      else EXPECT_EQ(sent, VRS_OK) << "send " << id;
      // The far end echoes every mail it took; a receive gets the oldest one
      // it still holds.
      Mail got{};
      const VrsResult received = VRS_AS(VRS_MailFn, VRS_ReceiveMail)(h, &got, kMailWaitMs);
      if (received == VRS_TIMEOUT) {
        ++out.failures;
      } else if (received == VRS_OK) {
        EXPECT_GT(got.Header.MsgId, lastReceived) << "receive " << id << ": mails in order, none twice";
        EXPECT_LE(got.Header.MsgId, id) << "receive " << id;
        lastReceived = got.Header.MsgId;
        int wrong = 0;
        for (int k = 0; k < 64; ++k) wrong += got.Data[k] != dataOf(got.Header.MsgId, k);
        EXPECT_EQ(wrong, 0) << "receive " << id << ": the data of mail " << got.Header.MsgId;
      } else {
        EXPECT_EQ(received, sim::SModuleSerial::kNoMailStatus) << "receive " << id;
      }
    }
    out.took = std::chrono::steady_clock::now() - start;
    out.losses = far.module.lostRequests() + far.module.lostReplies();
    EXPECT_EQ(VRS(VRS_DestroyPath)(h), VRS_OK);
    return out;
  };
  const Run clean = run("");
  EXPECT_EQ(clean.failures, 0);
  const Run lossy = run("lose=30:5");
  EXPECT_GE(lossy.losses, 4u);
  EXPECT_EQ(lossy.failures, static_cast<int>(lossy.losses));
  EXPECT_LE(lossy.took, clean.took + lossy.losses * kPerLoss + kMargin)
      << lossy.losses << " frames lost; clean run "
      << std::chrono::duration_cast<std::chrono::milliseconds>(clean.took).count() << " ms, lossy run "
      << std::chrono::duration_cast<std::chrono::milliseconds>(lossy.took).count() << " ms";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  env = new Environment;
  ::testing::AddGlobalTestEnvironment(env);
  return RUN_ALL_TESTS();
}
