// zicp.so against simulated modules on loopback: the library is loaded by
// name and its ten exports fetched as its caller does, and unloaded after
// each test so every test starts from a freshly loaded library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/version.h"
#include "sim/zicp_modules.h"
#include "zym/zicp.h"

namespace {

using namespace std::chrono_literals;

struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> list;
};
Events g_events;

void ZYM_CDECL recordEvent(int32_t event) {
  std::lock_guard<std::mutex> hold(g_events.mutex);
  g_events.list.push_back(event);
  g_events.cv.notify_all();
}

size_t countOf(int event) {
  std::lock_guard<std::mutex> hold(g_events.mutex);
  size_t n = 0;
  for (int e : g_events.list) n += e == event;
  return n;
}

// Waits (at most 10 s) until at least n events of the kind arrived.
bool waitFor(int event, size_t n) {
  std::unique_lock<std::mutex> hold(g_events.mutex);
  return g_events.cv.wait_for(hold, 10s, [&] {
    size_t c = 0;
    for (int e : g_events.list) c += e == event;
    return c >= n;
  });
}

std::string libraryPath() {
  const char* build = std::getenv("ZYM_BUILD_DIR");
  return std::string(build ? build : ".") + "/lib/zicp.so";
}

class ZicpLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_events.mutex);
      g_events.list.clear();
    }
    handle_ = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    fetch(GetResponse, "ZICP_GetResponse");
    fetch(GetInvPswdMacId, "ZICP_GetInvPswdMacId");
    fetch(RemoveFirstInvPswdMacId, "ZICP_RemoveFirstInvPswdMacId");
    fetch(Start, "ZICP_Start");
    fetch(SendModuleScan, "ZICP_SendModuleScan");
    fetch(SendConfigure, "ZICP_SendConfigure");
    fetch(RegisterCallBack, "ZICP_RegisterCallBack");
    fetch(GetVersion, "DllGetVersion");
    fetch(Stop, "ZICP_Stop");
    fetch(SetNetworkDevice, "ZICP_SetNetworkDevice");
  }
  void TearDown() override {
    sim_.stop();
    // Unloading stops a running worker first.
    if (handle_) dlclose(handle_);
  }
  template <class F>
  void fetch(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle_, name));
    ASSERT_NE(f, nullptr) << name;
  }
  void startSim(unsigned modules) {
    for (unsigned i = 0; i < modules; ++i) sim_.add(zym::sim::makeZicpModule(i));
    std::string error;
    ASSERT_TRUE(sim_.start(&error)) << error;
  }
  void runLibrary() {
    RegisterCallBack(recordEvent);
    EXPECT_EQ(Start(), 1);
  }
  // Broadcasts a status text and waits for its event, so that everything
  // sent before it has been seen by the library.
  void sentinel() {
    size_t before = countOf(ZicpReconfigured);
    static const char kText[] = "Reconfigured: sentinel";
    ASSERT_TRUE(sim_.broadcast(kText, sizeof kText));
    ASSERT_TRUE(waitFor(ZicpReconfigured, before + 1));
  }
  ConfigureRequest requestFor(const zym::sim::ZicpModule& m) {
    ConfigureRequest r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.Mac, m.mac.data(), 6);
    r.Ip = 0x0A000005u;
    r.SubnetMask = r.Gateway = r.Dns1 = r.Dns2 = 0xFFFFFFFFu;
    r.Dhcp = 1;
    std::strcpy(r.HostName, "renamed");
    return r;
  }

  void* handle_ = nullptr;
  zym::sim::ZicpModules sim_;
  PFN_ZICP_GetResponse GetResponse{};
  PFN_ZICP_GetInvPswdMacId GetInvPswdMacId{};
  PFN_ZICP_RemoveFirstInvPswdMacId RemoveFirstInvPswdMacId{};
  PFN_ZICP_Start Start{};
  PFN_ZICP_SendModuleScan SendModuleScan{};
  PFN_ZICP_SendConfigure SendConfigure{};
  PFN_ZICP_RegisterCallBack RegisterCallBack{};
  PFN_DllGetVersion GetVersion{};
  PFN_ZICP_Stop Stop{};
  PFN_ZICP_SetNetworkDevice SetNetworkDevice{};
};

TEST_F(ZicpLibrary, VersionNoteAndDllGetVersion) {
  auto info = zym::version::fileVersion(libraryPath());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fileVersion, "1.7.1.2");
  ZicpDllVersionInfo v;
  std::memset(&v, 0xAB, sizeof v);  // cbSize is not read
  EXPECT_EQ(GetVersion(&v), 0);
  EXPECT_EQ(v.dwMajorVersion, 1u);
  EXPECT_EQ(v.dwMinorVersion, 7u);
  EXPECT_EQ(v.dwBuildNumber, 2u);
  EXPECT_EQ(v.dwPlatformID, 1u);
  EXPECT_EQ(RegisterCallBack(recordEvent), recordEvent);
  EXPECT_EQ(RegisterCallBack(nullptr), nullptr);
}

TEST_F(ZicpLibrary, ScanQueuesOneRecordPerAnswerInOrder) {
  startSim(64);
  runLibrary();
  // No ZICP_SetNetworkDevice call: slot 0 hears every interface.
  EXPECT_EQ(SendModuleScan(), 1);
  ASSERT_TRUE(waitFor(ZicpAnswer, 64));
  sentinel();
  EXPECT_EQ(countOf(ZicpAnswer), 64u);  // our own scan echo raised nothing
  auto modules = sim_.modules();
  for (const auto& m : modules) {
    ModuleRecord r;
    ASSERT_EQ(GetResponse(&r), 1);
    EXPECT_EQ(std::memcmp(r.Mac, m.mac.data(), 6), 0);
    EXPECT_EQ(r.Ip, m.ip);
    EXPECT_STREQ(r.HostName, m.hostName.c_str());
    EXPECT_EQ(r.PasswordProtected, 0);
  }
  ModuleRecord untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(GetResponse(&untouched), 0);
  EXPECT_EQ(untouched.Ip, 0x5A5A5A5Au);
  EXPECT_EQ(Stop(), 1);
}

TEST_F(ZicpLibrary, QueuesWithoutACallback) {
  startSim(2);
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(SendModuleScan(), 1);
  ModuleRecord r;
  // Poll the queue, as a caller without a callback would.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  int got = 0;
  while (got < 2 && std::chrono::steady_clock::now() < deadline) {
    if (GetResponse(&r)) ++got;
    else std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(got, 2);
}

TEST_F(ZicpLibrary, ConfigureOutcomes) {
  startSim(3);
  {
    auto protectedModule = zym::sim::makeZicpModule(7);
    protectedModule.password = "secret";
    sim_.add(protectedModule);
  }
  runLibrary();
  auto modules = sim_.modules();

  // Accepted.
  ConfigureRequest ok = requestFor(modules[1]);
  EXPECT_EQ(SendConfigure(&ok), 1);
  ASSERT_TRUE(waitFor(ZicpReconfigured, 1));
  EXPECT_EQ(sim_.modules()[1].hostName, "renamed");
  EXPECT_TRUE(sim_.modules()[1].dhcp);

  // Refused by the module: a mask with a hole.
  ConfigureRequest bad = requestFor(modules[0]);
  bad.SubnetMask = 0xFF00FF00u;
  EXPECT_EQ(SendConfigure(&bad), 1);
  ASSERT_TRUE(waitFor(ZicpInvalidConfiguration, 1));

  // Wrong password: the module's MAC is queued and stays until removed.
  ConfigureRequest wrong = requestFor(modules[3]);
  std::strcpy(wrong.Password, "guess");
  EXPECT_EQ(SendConfigure(&wrong), 1);
  ASSERT_TRUE(waitFor(ZicpInvalidPassword, 1));
  uint8_t mac[6] = {};
  ASSERT_EQ(GetInvPswdMacId(mac), 1);
  EXPECT_EQ(std::memcmp(mac, modules[3].mac.data(), 6), 0);
  std::memset(mac, 0, 6);
  ASSERT_EQ(GetInvPswdMacId(mac), 1);
  EXPECT_EQ(std::memcmp(mac, modules[3].mac.data(), 6), 0);
  EXPECT_EQ(RemoveFirstInvPswdMacId(), 1);
  EXPECT_EQ(GetInvPswdMacId(mac), 0);
  EXPECT_EQ(RemoveFirstInvPswdMacId(), 1);  // empty queue: nothing happens

  // The right password.
  std::strcpy(wrong.Password, "secret");
  EXPECT_EQ(SendConfigure(&wrong), 1);
  ASSERT_TRUE(waitFor(ZicpReconfigured, 2));

  // A text field the wire cannot carry is refused, never sent.
  unsigned seen = sim_.configuresSeen();
  ConfigureRequest injected = requestFor(modules[2]);
  std::strcpy(injected.HostName, "x;Password: secret");
  EXPECT_EQ(SendConfigure(&injected), 0);
  EXPECT_EQ(SendConfigure(nullptr), 0);
  sentinel();
  EXPECT_EQ(sim_.configuresSeen(), seen);
  EXPECT_EQ(sim_.modules()[2].hostName, modules[2].hostName);
}

TEST_F(ZicpLibrary, RequestsAndOversizeDatagramsRaiseNothing) {
  startSim(0);
  runLibrary();
  EXPECT_EQ(SendModuleScan(), 1);
  // Requests, stray traffic with no field of an answer, an empty datagram.
  const std::string others[] = {"module scan", "Configure: 00-01-02-03-04-05;HN = ;", "hello", "mac = 00-0A-45", ""};
  for (const auto& t : others) ASSERT_TRUE(sim_.broadcast(t.c_str(), t.size() + 1));
  ASSERT_TRUE(sim_.broadcast("", 0));
  // 1500 bytes are read, 1501 dropped.
  std::string fit = "ip = 10.0.0.9;hn = " + std::string(1500 - 19, 'h');
  std::string over = fit + "h";
  ASSERT_EQ(fit.size(), 1500u);
  ASSERT_TRUE(sim_.broadcast(over.data(), over.size()));
  ASSERT_TRUE(sim_.broadcast(fit.data(), fit.size()));
  ASSERT_TRUE(waitFor(ZicpAnswer, 1));
  sentinel();
  EXPECT_EQ(countOf(ZicpAnswer), 1u);
  ModuleRecord r;
  ASSERT_EQ(GetResponse(&r), 1);
  EXPECT_EQ(r.Ip, 0x0A000009u);
  EXPECT_EQ(std::strlen(r.HostName), 127u);
  EXPECT_EQ(GetResponse(&r), 0);
}

TEST_F(ZicpLibrary, StartStopStart) {
  startSim(1);
  EXPECT_EQ(Stop(), 1);  // no worker: returns at once
  runLibrary();
  EXPECT_EQ(Start(), 1);  // a second start is harmless
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(Start(), 1);
  EXPECT_EQ(SendModuleScan(), 1);
  ASSERT_TRUE(waitFor(ZicpAnswer, 1));
  sentinel();
  EXPECT_EQ(countOf(ZicpAnswer), 1u);
  // Left running: unloading the library stops it.
}

namespace {
PFN_ZICP_Stop g_stopFromCallback = nullptr;
void ZYM_CDECL stopOnEvent(int32_t event) {
  recordEvent(event);
  g_stopFromCallback();
}
}  // namespace

TEST_F(ZicpLibrary, StopFromTheCallbackOnlyAsks) {
  startSim(0);
  g_stopFromCallback = Stop;
  RegisterCallBack(stopOnEvent);
  EXPECT_EQ(Start(), 1);
  static const char kText[] = "Reconfigured: x";
  ASSERT_TRUE(sim_.broadcast(kText, sizeof kText));
  ASSERT_TRUE(waitFor(ZicpReconfigured, 1));
  // The worker ended on its own; a new start runs again.
  RegisterCallBack(recordEvent);
  EXPECT_EQ(Start(), 1);
  sentinel();
  EXPECT_EQ(Stop(), 1);
}

TEST_F(ZicpLibrary, Slots) {
  startSim(2);
  runLibrary();
  EXPECT_EQ(SetNetworkDevice(64, "127.0.0.1"), 0);
  EXPECT_EQ(SetNetworkDevice(0, "not an address"), 0);
  EXPECT_EQ(SetNetworkDevice(0, "10.255.254.253"), 0);  // no interface holds it
  EXPECT_EQ(SetNetworkDevice(0, nullptr), 1);

  // Three slots on lo: three scans go out, yet each answer is one event.
  // That each slot hears only its own adapter needs two real interfaces;
  // with loopback alone the tests cannot show it.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(SetNetworkDevice(i, "127.0.0.1"), 1);
  EXPECT_EQ(SendModuleScan(), 1);
  ASSERT_TRUE(waitFor(ZicpAnswer, 6));
  sentinel();
  EXPECT_EQ(sim_.scansSeen(), 3u);
  EXPECT_EQ(countOf(ZicpAnswer), 6u);

  // Binding index 0 again leaves slot 0 alone in use.
  EXPECT_EQ(SetNetworkDevice(0, nullptr), 1);
  EXPECT_EQ(SendModuleScan(), 1);
  ASSERT_TRUE(waitFor(ZicpAnswer, 8));
  sentinel();
  EXPECT_EQ(sim_.scansSeen(), 4u);
  EXPECT_EQ(countOf(ZicpAnswer), 8u);

  // A failed open at index 1 leaves an empty slot below the count: the scan
  // reports the failure, a configure still reaches the modules through slot 0.
  EXPECT_EQ(SetNetworkDevice(1, "127.0.0.1"), 1);
  EXPECT_EQ(SetNetworkDevice(1, "bad"), 0);
  EXPECT_EQ(SendModuleScan(), 0);
  const size_t reconfigured = countOf(ZicpReconfigured);
  ConfigureRequest r = requestFor(sim_.modules()[0]);
  EXPECT_EQ(SendConfigure(&r), 0);
  ASSERT_TRUE(waitFor(ZicpReconfigured, reconfigured + 1));
  EXPECT_EQ(sim_.modules()[0].hostName, "renamed");
}

}  // namespace
