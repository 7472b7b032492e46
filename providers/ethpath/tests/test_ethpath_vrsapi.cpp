// Module requests through the module access library, the router and the
// Ethernet provider to a simulated module behind the simulated server: once
// through the provider's own functions (fast paths), once carried by the
// library itself over the parallel channel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "eth_path.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "sim/remote_smodule.h"
#include "zym/vrs.h"

namespace zym::ethpath {
namespace {

// The two numbers belong to different sides: 5 names the registry key on this side, 3 the path
// offered by the server.
constexpr uint32_t kPathId = 5;
constexpr uint32_t kRemotePath = 3;
constexpr uint16_t kTimeout = 10000;  // every call here is answered; the bound only ends a broken run

// Entry points looked up by name in the loaded library. They can be called only while lib stays
// loaded, which is why both live in one struct.
struct Vrs {
  dynlib::Library lib;
  VRS_SelectPathFn SelectPath;
  VRS_DestroyPathFn DestroyPath;
  VRS_ModuleInfoFn ModuleInfo;
  VRS_MailFn SendMail, ReceiveMail;
  VRS_ReadAreaFn ReadInArea;
  VRS_WriteAreaFn WriteInArea;
  VRS_AreaMaskFn RequestArea;
};

// Runs each test twice. With true the server offers the module functions and the provider uses
// them; with false it offers none, and the library works the module's memory through plain channel
// transfers.
class EthVrs : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string error;
    auto lib = dynlib::Library::load("vrsapi.so", &error);
    // Skips instead of failing, as the library may not be part of this build.
    if (!lib) GTEST_SKIP() << "module access library not built: " << error;
    vrs.lib = std::move(*lib);
    vrs.SelectPath = vrs.lib.function<VRS_SelectPathFn>("VRS_SelectPath");
    vrs.DestroyPath = vrs.lib.function<VRS_DestroyPathFn>("VRS_DestroyPath");
    vrs.ModuleInfo = vrs.lib.function<VRS_ModuleInfoFn>("VRS_ModuleInfo");
    vrs.SendMail = vrs.lib.function<VRS_MailFn>("VRS_SendMail");
    vrs.ReceiveMail = vrs.lib.function<VRS_MailFn>("VRS_ReceiveMail");
    vrs.ReadInArea = vrs.lib.function<VRS_ReadAreaFn>("VRS_ReadInArea");
    vrs.WriteInArea = vrs.lib.function<VRS_WriteAreaFn>("VRS_WriteInArea");
    vrs.RequestArea = vrs.lib.function<VRS_AreaMaskFn>("VRS_RequestArea");
    ASSERT_TRUE(vrs.SelectPath && vrs.DestroyPath && vrs.ModuleInfo && vrs.SendMail && vrs.ReceiveMail &&
                vrs.ReadInArea && vrs.WriteInArea && vrs.RequestArea);

    server.addParallelPath(kRemotePath, "Module", module);
    // Has to happen before the path is selected, so that the server never offers a function in
    // this variant.
    if (!GetParam()) server.setServedFunctions({});
    // Port 0 lets the system choose a free port. The real number is known only after the start, so
    // the configuration is built afterwards.
    ASSERT_TRUE(server.start(0, false, &error)) << error;

    EthPathConfig c = defaultConfig();
    c.Port = server.port();
    c.RemotePath = kRemotePath;
    c.TcpDelay = 0;
    c.Latency = 3000;  // the server's threads may run late on a busy machine
    const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
    auto key = registry::RegKey::open(registry::Hive::LocalMachine,
                                      "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Parallel\\" +
                                          std::to_string(kPathId),
                                      registry::Access::Full, true);
    ASSERT_TRUE(key);
    key->writeString("User Name", "Remote module");
    key->writeString("Transport provider", "ethpath.dll");
    key->writeBinary("Configuration", std::vector<uint8_t>(bytes, bytes + sizeof c));
    // Selecting the path needs the registry values written above and the running server, so it
    // comes last.
    ASSERT_EQ(vrs.SelectPath(kPathId, &handle), VRS_OK);
    // Drops what the selection itself sent; moduleRequestsSeen then judges only the test's own
    // calls.
    server.clearRequests();
  }
  // GoogleTest calls this even when SetUp skipped or failed, and then handle may still be null.
  void TearDown() override {
    if (handle) vrs.DestroyPath(handle);
  }
  // Relies on the module commands having consecutive codes from kVrsModuleInfo to kVrsWriteInArea.
  bool moduleRequestsSeen() const {
    for (const auto& r : server.requests())
      if (r.command >= kVrsModuleInfo && r.command <= kVrsWriteInArea) return true;
    return false;
  }

  Vrs vrs;
  std::shared_ptr<sim::SModuleDualPort> module = std::make_shared<sim::SModuleDualPort>();
  sim::RemoteServer server;
  VrsHandle* handle = nullptr;
};

TEST_P(EthVrs, ModuleInformationMailsAndAreas) {
  VrsModuleInfo info{};
  // The caller states the structure's size before the call.
  info.Size = sizeof info;
  ASSERT_EQ(vrs.ModuleInfo(handle, &info, kTimeout), VRS_OK);
  sim::SModuleIdentity id;
  EXPECT_EQ(info.ModuleType, id.moduleType);
  EXPECT_EQ(info.FieldbusType, id.fieldbusType);
  EXPECT_EQ(info.ControlLong6, id.controlLong6);
  EXPECT_EQ(info.BootloaderVersion, id.bootloaderVersion);
  EXPECT_EQ(info.ControlByte25, id.controlByte25);

  Mail out{};
  out.Header.MsgId = 7;
  out.Header.Command = 0x21;
  out.Header.DataSize = 300;  // 256 travel, the header keeps 300
  for (int i = 0; i < 256; ++i) out.Data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(vrs.SendMail(handle, &out, kTimeout), VRS_OK);
  Mail in{};
  ASSERT_EQ(vrs.ReceiveMail(handle, &in, kTimeout), VRS_OK);
  // The simulated module hands back the mail it was sent, so the fields must match those of out.
  EXPECT_EQ(in.Header.MsgId, 7);
  EXPECT_EQ(in.Header.Command, 0x21);
  EXPECT_EQ(in.Header.DataSize, 300);
  EXPECT_EQ(std::memcmp(in.Data, out.Data, 256), 0);

  std::vector<uint8_t> data(200);
  // The values wrap at 256: index 85 gives 255, index 86 gives 258 - 256 = 2.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(vrs.WriteInArea(handle, 16, data.data(), 200, kTimeout), VRS_OK);
  std::vector<uint8_t> back(200);
  ASSERT_EQ(vrs.ReadInArea(handle, 16, back.data(), 200, kTimeout), VRS_OK);
  EXPECT_EQ(back, data);

  // The results above are the same in both variants. This line proves that each took its own way:
  // module requests at the server with true, none with false.
  EXPECT_EQ(moduleRequestsSeen(), GetParam());
}

TEST_P(EthVrs, BadArgumentsAndModuleTimeOuts) {
  EXPECT_EQ(vrs.RequestArea(handle, 9, kTimeout), VRS_BAD_PARAMETER);
  sim::SModuleFaults faults;
  faults.neverGrant = true;
  module->module().setFaults(faults);
  uint8_t b[4];
  // The module never grants the area, so this wait is meant to run out; 100 ms keeps it short.
  EXPECT_EQ(vrs.ReadInArea(handle, 0, b, 4, 100), VRS_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(EthPath, EthVrs, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "FastPaths" : "CarriedByTheLibrary"; });

}  // namespace
}  // namespace zym::ethpath
