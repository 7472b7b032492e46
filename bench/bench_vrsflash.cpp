// Flashing a 448 KiB image end to end over loopback (TcpDelay 0, no erase
// wait), reported against its bound measured in the same run: (mails sent +
// one for the reset and module-information requests) x (the fastest mail
// round trip on the same path),
// plus the fixed 100-ms pause the plug-in makes after the reset. Wall-clock
// time throughout; a round trip that fails ends the run with an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_setup.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "sim/remote_server.h"
#include "sim/remote_smodule.h"
#include "sim/sflash.h"
#include "zym/fwdl.h"
#include "zym/provider.h"
#include "zym/vrs.h"

namespace {

namespace fs = std::filesystem;
namespace reg = zym::registry;

constexpr uint32_t kPathId = 31;
constexpr uint32_t kFirst = 0x10400;
constexpr uint32_t kBytes = 448 * 1024;
// The plug-in lets a module settle this long after a reset.
constexpr double kResetSettleSeconds = 0.100;

bool g_referenceFailed = false;
double g_seconds = 0;
double g_boundSeconds = 0;

struct Setup {
  Setup() {
    dir = bench::registryFolder("bench-vrsflash");
    setenv("ZYM_NET_LOOPBACK_ONLY", "1", 1);
    memory = std::make_shared<zym::sim::SModuleDualPort>();
    memory->module().setIdentity(zym::sim::SFlashModule::identity());
    flash.attach(memory->module());
    server.addParallelPath(0, "Velmor-S module", memory);
    server.start(0, false);
    EthPathConfig c{};
    c.Size = sizeof c;
    c.HostAddress[0] = 127, c.HostAddress[3] = 1;
    c.Latency = 250, c.KeepAlive = 10000, c.Port = server.port(), c.TcpDelay = 0;
    auto k = reg::RegKey::open(reg::Hive::LocalMachine,
                               "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Parallel\\" + std::to_string(kPathId),
                               reg::Access::Full, true);
    k->writeString("User Name", "bench");
    k->writeString("Transport provider", "ethpath.dll");
    const auto* p = reinterpret_cast<const uint8_t*>(&c);
    k->writeBinary("Configuration", std::vector<uint8_t>(p, p + sizeof c));
    auto list = reg::RegKey::open(reg::Hive::LocalMachine, "\\SOFTWARE\\ZYM\\Trelvo\\2.00\\Interfaces", reg::Access::Full, true);
    const std::string libDir = zym::dynlib::folderOfAddress(reinterpret_cast<const void*>(&zym::dynlib::mapLibraryName));
    list->writeString("Velmor-S", libDir + "vrsflash.so");
    plugin = std::move(*zym::dynlib::Library::load(libDir + "vrsflash.so"));
    file = bench::flashImageFile(dir, kFirst, kBytes);
  }
  ~Setup() { fs::remove_all(dir); }
  fs::path dir;
  std::shared_ptr<zym::sim::SModuleDualPort> memory;
  zym::sim::SFlashModule flash;
  zym::sim::RemoteServer server;
  zym::dynlib::Library plugin;
  std::string file;
};

void BM_FlashImageOverEthernet(benchmark::State& state) {
  static Setup s;
  auto init = s.plugin.function<FwdlInitInterfaceFn>(FWDL_INIT_INTERFACE);
  auto update = s.plugin.function<FwdlUpdateSettingsFn>(FWDL_UPDATE_SETTINGS);
  auto load = s.plugin.function<FwdlLoadFirmwareFileFn>(FWDL_LOAD_FIRMWARE_FILE);
  auto setPath = s.plugin.function<FwdlSetPathFn>(FWDL_SET_PATH);
  auto prepare = s.plugin.function<FwdlPrepareFirmwareDownloadFn>(FWDL_PREPARE_FIRMWARE_DOWNLOAD);
  auto run = s.plugin.function<FwdlRunFirmwareDownloadFn>(FWDL_RUN_FIRMWARE_DOWNLOAD);
  auto close = s.plugin.function<FwdlCloseInterfaceFn>(FWDL_CLOSE_INTERFACE);
  if (!init || init(nullptr) != 0) {
    state.SkipWithError("vrsflash did not bind");
    return;
  }
  FwdlSettings settings{};
  settings.ProgramMode = FWDL_MODE_FIRMWARE;
  settings.EraseDelay = 0;  // the erase wait is left out
  update(nullptr, &settings);
  FwdlFileInfo info{};
  load(s.file.c_str(), 1, &info);

  // One mail round trip on the same path, through vrsapi.
  auto vrsLib = zym::dynlib::Library::load(zym::dynlib::folderOfAddress(reinterpret_cast<const void*>(&zym::dynlib::mapLibraryName)) + "vrsapi.so");
  auto select = vrsLib->function<VRS_SelectPathFn>("VRS_SelectPath");
  auto send = vrsLib->function<VRS_MailFn>("VRS_SendMail");
  auto receive = vrsLib->function<VRS_MailFn>("VRS_ReceiveMail");
  auto destroy = vrsLib->function<VRS_DestroyPathFn>("VRS_DestroyPath");
  VrsHandle* h = nullptr;
  if (select(kPathId, &h) != 0) {
    g_referenceFailed = true;
    state.SkipWithError("VRS_SelectPath failed: no round trip to compare with");
    return;
  }
  // Each round trip is timed on its own and the fastest is taken: on a
  // shared machine the mean wanders with the load, and a bound must not lie
  // above what the download itself reaches.
  constexpr int kWarmUp = 50;
  constexpr int kProbes = 500;
  double rtt = 1e9;
  for (int i = 0; i < kWarmUp + kProbes; ++i) {
    // A program-block mail of 256 bytes, as most of the download's mails are.
    Mail m{};
    m.Header.MsgInfo = 0x4004;
    m.Header.Command = 2;
    m.Header.DataSize = 256;
    const auto t0 = std::chrono::steady_clock::now();
    if (send(h, &m, 10000) != 0 || receive(h, &m, 10000) != 0) {
      g_referenceFailed = true;
      destroy(h);
      state.SkipWithError("the mail round trip failed");
      return;
    }
    if (i >= kWarmUp) rtt = std::min(rtt, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  destroy(h);

  double seconds = 0;
  size_t mails = 0;
  for (auto _ : state) {
    const unsigned blocksBefore = s.flash.blocksStored();
    uint32_t id = kPathId;
    const auto start = std::chrono::steady_clock::now();
    setPath(&id);
    prepare();
    int32_t r = 0;
    while (r >= 0 && r < 99) r = run();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r < 0) state.SkipWithError("download failed");
    mails = (s.flash.blocksStored() - blocksBefore) + 5;  // + 2 preparation, erase, start, checksum
    run();  // the final message step
  }
  FwdlFileInfo closeInfo{};
  close(&closeInfo);
  const double bound = static_cast<double>(mails + 1) * rtt + kResetSettleSeconds;
  state.counters["mails"] = static_cast<double>(mails);
  state.counters["fastest_rtt_us"] = rtt * 1e6;
  state.counters["bound_ms"] = bound * 1e3;
  state.counters["ratio_to_bound"] = seconds / bound;
  g_seconds = seconds;
  g_boundSeconds = bound;
}
BENCHMARK(BM_FlashImageOverEthernet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_referenceFailed) {
    std::fprintf(stderr, "bench_vrsflash: the mail round trip failed; no bound to compare with\n");
    return 1;
  }
  if (g_boundSeconds > 0)
    std::printf("Flashing 448 KiB: %.1f ms, %.2fx its bound of %.1f ms (mails x fastest round trip + 100-ms reset pause)\n",
                g_seconds * 1e3, g_seconds / g_boundSeconds, g_boundSeconds * 1e3);
  return 0;
}
