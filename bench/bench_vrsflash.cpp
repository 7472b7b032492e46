// Flashing a 448 KiB image end to end over loopback (TcpDelay 0, no erase
// wait), reported against the bound (mails sent) x (mail round trip).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

std::string hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

std::string srec(int type, uint32_t address, const uint8_t* data, size_t n) {
  const int ab = type == 0 ? 2 : 4;
  unsigned sum = static_cast<unsigned>(ab + n + 1);
  std::string line = "S" + std::to_string(type) + hex2(sum);
  for (int i = ab - 1; i >= 0; --i) sum += (address >> (8 * i)) & 0xFF, line += hex2(address >> (8 * i));
  for (size_t i = 0; i < n; ++i) sum += data[i], line += hex2(data[i]);
  return line + hex2(~sum) + "\n";
}

std::string imageFile(const fs::path& dir) {
  uint8_t h[29] = {};
  h[5] = 1, h[6] = 1, h[8] = 5, h[9] = 2, h[10] = 3;
  const uint32_t end = kFirst + kBytes - 1;
  for (int i = 0; i < 4; ++i) h[17 + i] = static_cast<uint8_t>(kFirst >> (24 - 8 * i)), h[21 + i] = static_cast<uint8_t>(end >> (24 - 8 * i));
  h[25] = 'V', h[26] = 'R', h[27] = 'S';
  std::string text = srec(0, 0, h, sizeof h);
  uint8_t row[32];
  for (uint32_t off = 0; off < kBytes; off += 32) {
    for (int i = 0; i < 32; ++i) row[i] = static_cast<uint8_t>((off + i) * 31 + 7);
    text += srec(3, kFirst + off, row, 32);
  }
  text += srec(7, 0x10000, nullptr, 0);
  const std::string path = (dir / "bench.s19").string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct Setup {
  Setup() {
    dir = fs::temp_directory_path() / ("bench-vrsflash-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("ZYM_REGISTRY_MACHINE", (dir / "machine.reg").c_str(), 1);
    setenv("ZYM_REGISTRY_USER", (dir / "user.reg").c_str(), 1);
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
    file = imageFile(dir);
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
  select(kPathId, &h);
  constexpr int kProbes = 200;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kProbes; ++i) {
    Mail m{};
    m.Header.MsgInfo = 0x4006;
    m.Header.Command = 1;
    send(h, &m, 10000);
    receive(h, &m, 10000);
  }
  const double rtt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kProbes;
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
  state.counters["mails"] = static_cast<double>(mails);
  state.counters["rtt_us"] = rtt * 1e6;
  state.counters["ratio_to_bound"] = seconds / (static_cast<double>(mails) * rtt);
}
BENCHMARK(BM_FlashImageOverEthernet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
