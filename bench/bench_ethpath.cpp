// Module access over an Ethernet path. Each request is one TCP exchange with
// the simulated server; the bare round trip of a 4-byte frame over a loopback
// socket pair in the same run is the floor, so the ratio of the two times is
// our overhead per request (framing, the provider, vrsapi, the server's work).
// Everything waits on sockets, so every figure is wall-clock time, and a
// floor that fails ends the run with an error instead of a ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_setup.h"
#include "platform/dynlib.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "ratio_reporter.h"
#include "sim/remote_smodule.h"
#include "sim/tcp_server.h"
#include "zym/vrs.h"

using namespace zym;

namespace {

constexpr uint16_t kTimeout = 5000;

struct Setup {
  Setup() {
    setenv("ZYM_NET_LOOPBACK_ONLY", "1", 1);
    dir = bench::registryFolder("bench-ethpath");
    server.addParallelPath(0, "Module", module);
    std::string error;
    if (!server.start(0, false, &error)) throw std::runtime_error(error);
    addPath(1, 0);
    addPath(2, 5);
    auto v = dynlib::Library::load("vrsapi.so", &error);
    if (!v) throw std::runtime_error(error);
    vrs = std::move(*v);
    auto select = vrs.function<VRS_SelectPathFn>("VRS_SelectPath");
    if (select(1, &fast) != 0 || select(2, &delayed) != 0) throw std::runtime_error("VRS_SelectPath failed");
    sendMail = vrs.function<VRS_MailFn>("VRS_SendMail");
    receiveMail = vrs.function<VRS_MailFn>("VRS_ReceiveMail");
    parallelRead = vrs.function<VRS_ParallelReadFn>("VRS_ParallelRead");

    // The floor: one 4-byte frame each way on a loopback socket pair. The
    // echo has no idle limit: the link must outlive any pause the other
    // benchmarks make, or the floor would be measured on a dead link.
    echo.start([](sim::TcpServer::Connection& c) {
      std::array<uint8_t, 4> frame;
      size_t have = 0;
      while (!c.stop.requested()) {
        auto r = c.socket.read(std::span<uint8_t>(frame).subspan(have), Millis(200));
        if (!r.ok()) break;
        have += r.count;
        if (have < frame.size()) continue;
        have = 0;
        if (!c.socket.write(frame, Millis(5000)).ok()) break;
      }
    });
    if (!bare.connect(0x7F000001, echo.port(), Millis(1000))) throw std::runtime_error("no echo link");
    bare.setNoDelay(false);
  }
  ~Setup() {
    auto destroy = vrs.function<VRS_DestroyPathFn>("VRS_DestroyPath");
    destroy(fast);
    destroy(delayed);
    bare.close();
    echo.stop();
    server.stop();
    std::filesystem::remove_all(dir);
  }
  void addPath(int id, uint16_t tcpDelay) {
    EthPathConfig c{ETH_PATH_CONFIG_SIZE, 0, {127, 0, 0, 1}, 0, tcpDelay, 250, 10000, server.port()};
    const auto* b = reinterpret_cast<const uint8_t*>(&c);
    auto key = registry::RegKey::open(registry::Hive::LocalMachine,
                                      "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Parallel\\" + std::to_string(id),
                                      registry::Access::Full, true);
    key->writeString("User Name", "Remote module");
    key->writeString("Transport provider", "ethpath.so");
    key->writeBinary("Configuration", std::vector<uint8_t>(b, b + sizeof c));
  }

  std::filesystem::path dir;
  std::shared_ptr<sim::SModuleDualPort> module = std::make_shared<sim::SModuleDualPort>();
  sim::RemoteServer server;
  sim::TcpServer echo;
  net::TcpClient bare;
  dynlib::Library vrs;
  VrsHandle* fast = nullptr;
  VrsHandle* delayed = nullptr;
  VRS_MailFn sendMail = nullptr;
  VRS_MailFn receiveMail = nullptr;
  VRS_ParallelReadFn parallelRead = nullptr;
};

Setup& setup() {
  static Setup s;
  return s;
}

bool g_floorFailed = false;

void BM_BareTcpRoundTrip(benchmark::State& state) {
  auto& s = setup();
  std::array<uint8_t, 4> frame{0, 4, 0, 0};
  for (auto _ : state) {
    if (s.bare.write(frame, Millis(1000)).count != frame.size() ||
        s.bare.read(frame, Millis(1000)).count != frame.size()) {
      g_floorFailed = true;
      state.SkipWithError("the bare echo link failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Send and receive one mail: two requests (the module echoes it).
void mailRoundTrips(benchmark::State& state, VrsHandle* handle) {
  auto& s = setup();
  Mail out{};
  out.Header.DataSize = 256;
  Mail in{};
  for (auto _ : state) {
    if (s.sendMail(handle, &out, kTimeout) != 0 || s.receiveMail(handle, &in, kTimeout) != 0) {
      state.SkipWithError("mail failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["requests"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_MailRoundTrip_TcpDelay0(benchmark::State& state) { mailRoundTrips(state, setup().fast); }
void BM_MailRoundTrip_TcpDelay5(benchmark::State& state) { mailRoundTrips(state, setup().delayed); }

// 64 KiB as sixteen reads of the whole 4096-byte window (four pieces each at
// the server's largest frame of 1024).
void parallelRead64K(benchmark::State& state, VrsHandle* handle) {
  auto& s = setup();
  std::vector<uint8_t> buf(4096);
  for (auto _ : state) {
    bool failed = false;
    for (int i = 0; i < 16 && !failed; ++i) failed = s.parallelRead(handle, 0, buf.data(), 4096) != 0;
    if (failed) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 65536);
}

void BM_ParallelRead64K_TcpDelay0(benchmark::State& state) { parallelRead64K(state, setup().fast); }
void BM_ParallelRead64K_TcpDelay5(benchmark::State& state) { parallelRead64K(state, setup().delayed); }

}  // namespace

BENCHMARK(BM_BareTcpRoundTrip)->UseRealTime();
BENCHMARK(BM_MailRoundTrip_TcpDelay0)->UseRealTime();
BENCHMARK(BM_MailRoundTrip_TcpDelay5)->Iterations(50)->UseRealTime();
BENCHMARK(BM_ParallelRead64K_TcpDelay0)->UseRealTime();
BENCHMARK(BM_ParallelRead64K_TcpDelay5)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_floorFailed) {
    std::fprintf(stderr, "bench_ethpath: the bare TCP round trip failed; no ratios\n");
    return 1;
  }
  const auto floor = reporter.times.find("BM_BareTcpRoundTrip/real_time");
  if (floor == reporter.times.end() || floor->second <= 0) return 0;  // filtered out: nothing to compare with
  // Requests per iteration: a mail round trip is two, 64 KiB is sixteen
  // reads of four pieces.
  const struct {
    const char* name;
    double requests;
  } runs[] = {{"BM_MailRoundTrip_TcpDelay0/real_time", 2},
              {"BM_MailRoundTrip_TcpDelay5/iterations:50/real_time", 2},
              {"BM_ParallelRead64K_TcpDelay0/real_time", 64},
              {"BM_ParallelRead64K_TcpDelay5/iterations:5/real_time", 64}};
  for (const auto& r : runs) {
    const auto it = reporter.times.find(r.name);
    if (it == reporter.times.end()) continue;
    std::printf("%s: %.2fx the bare TCP round trip per request\n", r.name, it->second / r.requests / floor->second);
  }
  return 0;
}
