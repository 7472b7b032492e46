// Module access over a PCI path: a mail round trip, a VRS_ParallelRead of the
// whole 4096-byte window and a VRS_ReadInArea of the whole In area (4096
// layout), each beside bare TP_ParallelRead calls that move the same bytes
// through the same router and provider. The ratio of the two rates is what
// the library's handshakes and checks cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_setup.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "sim/smodule_pci.h"
#include "zym/router.h"
#include "zym/vrs.h"

using namespace zym;

namespace {

constexpr uint32_t kPathId = 1;
constexpr uint16_t kTimeout = 5000;
constexpr uint16_t kMailBytes = 32 + 256;  // one way, header and full data block
constexpr uint16_t kInArea4096 = 0x600;

struct Setup {
  Setup() {
    dir = bench::registryFolder("bench-vrsapi");
    setenv("ZYM_PCI_ROOT", (dir / "pci").c_str(), 1);
    std::string error;
    const std::string folder = sim::createFakePciDevice(dir / "pci", sim::FakePciDevice{}, &error);
    if (folder.empty() || !board.open(folder, &error)) throw std::runtime_error(error);
    board.start();
    auto key = registry::RegKey::open(registry::Hive::LocalMachine,
                                      "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Parallel\\1",
                                      registry::Access::Full, true);
    key->writeString("User Name", "PCI board");
    key->writeString("Transport provider", "pcipath.so");
    key->writeBinary("Configuration", {6, 0, 1, 4, 0xFF, 0});

    auto v = dynlib::Library::load("vrsapi.so", &error);
    auto r = dynlib::Library::load("pathrouter.so", &error);
    if (!v || !r) throw std::runtime_error(error);
    vrs = std::move(*v);
    router = std::move(*r);
    if (vrs.function<VRS_SelectPathFn>("VRS_SelectPath")(kPathId, &handle) != 0)
      throw std::runtime_error("VRS_SelectPath failed");
    int32_t type = 0;
    if (router.function<TP_SelectPathFn>("TP_SelectPath")(&type, kPathId, &path) != 0 ||
        router.function<TP_ParallelOpenFn>("TP_ParallelOpen")(path, 4096) != 0)
      throw std::runtime_error("TP_SelectPath failed");
    tpRead = router.function<TP_ParallelReadFn>("TP_ParallelRead");
  }
  ~Setup() {
    vrs.function<VRS_DestroyPathFn>("VRS_DestroyPath")(handle);
    router.function<TP_ParallelCloseFn>("TP_ParallelClose")(path);
    router.function<TP_DestroyPathFn>("TP_DestroyPath")(path);
    board.stop();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  sim::SModulePciBoard board;
  dynlib::Library vrs, router;
  VrsHandle* handle = nullptr;
  TpPath* path = nullptr;
  TP_ParallelReadFn tpRead = nullptr;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_VrsMailRoundTrip(benchmark::State& state) {
  auto send = setup().vrs.function<VRS_MailFn>("VRS_SendMail");
  auto receive = setup().vrs.function<VRS_MailFn>("VRS_ReceiveMail");
  Mail out{}, in{};
  out.Header.DataSize = 256;
  for (auto _ : state) {
    if (send(setup().handle, &out, kTimeout) != 0 || receive(setup().handle, &in, kTimeout) != 0)
      state.SkipWithError("mail failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kMailBytes);
}

void BM_VrsParallelRead4096(benchmark::State& state) {
  auto read = setup().vrs.function<VRS_ParallelReadFn>("VRS_ParallelRead");
  uint8_t buffer[4096];
  for (auto _ : state) benchmark::DoNotOptimize(read(setup().handle, 0, buffer, 4096));
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}

void BM_VrsReadInArea(benchmark::State& state) {
  auto setSize = setup().vrs.function<VRS_SetDpramSizeFn>("VRS_SetDpramSize");
  auto read = setup().vrs.function<VRS_ReadAreaFn>("VRS_ReadInArea");
  setSize(setup().handle, 4096);
  uint8_t buffer[kInArea4096];
  for (auto _ : state) {
    if (read(setup().handle, 0, buffer, kInArea4096, kTimeout) != 0) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kInArea4096);
}

// The same bytes as the VRS call beside it, in as few bare reads as there
// are transfers in it (one, or two for the mail round trip).
void BM_TpParallelRead(benchmark::State& state) {
  const auto bytes = static_cast<uint16_t>(state.range(0));
  const int transfers = static_cast<int>(state.range(1));
  uint8_t buffer[4096];
  for (auto _ : state)
    for (int t = 0; t < transfers; ++t)
      benchmark::DoNotOptimize(setup().tpRead(setup().path, 0, buffer, bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes * transfers);
}

BENCHMARK(BM_VrsMailRoundTrip)->UseRealTime();
BENCHMARK(BM_TpParallelRead)->Args({kMailBytes, 2})->UseRealTime();
BENCHMARK(BM_VrsParallelRead4096)->UseRealTime();
BENCHMARK(BM_TpParallelRead)->Args({4096, 1})->UseRealTime();
BENCHMARK(BM_VrsReadInArea)->UseRealTime();
BENCHMARK(BM_TpParallelRead)->Args({kInArea4096, 1})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
