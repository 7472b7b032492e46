// A scan of 64 simulated modules on loopback: the time from
// ZICP_SendModuleScan to the 64th callback, against the same exchange over a
// bare UDP socket bound as the library binds its slot (0.0.0.0:3250), which
// sends the scan and reads the 64 answers itself.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sim/zicp_modules.h"
#include "zym/zicp.h"

namespace {

constexpr unsigned kModules = 64;
constexpr auto kScanTimeout = std::chrono::milliseconds(1000);

// Starts the modules on the first call and hands the same set to both benchmarks. The object is
// never deleted, so it answers until the process ends; a failed start ends the program with status
// 1.
zym::sim::ZicpModules& sim() {
  static zym::sim::ZicpModules* s = [] {
    auto* m = new zym::sim::ZicpModules;
    for (unsigned i = 0; i < kModules; ++i) m->add(zym::sim::makeZicpModule(i));
    std::string error;
    if (!m->start(&error)) {
      std::fprintf(stderr, "zicp-modules: %s\n", error.c_str());
      std::exit(1);
    }
    return m;
  }();
  return *s;
}

// Guards g_answers, which onEvent raises and BM_ZicpScan64 resets and waits on.
std::mutex g_mutex;
std::condition_variable g_cv;
unsigned g_answers = 0;

void ZYM_CDECL onEvent(int32_t event) {
  if (event != ZicpAnswer) return;
  std::lock_guard<std::mutex> hold(g_mutex);
  ++g_answers;
  g_cv.notify_all();
}

// Finds the library relative to the executable, not the working directory: /b/bench/prog gives
// /b/bench/../lib/zicp.so. readlink adds no terminator, hence the explicit length. If it fails,
// "./x" leads to ./../lib/zicp.so.
std::string libraryPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  dir.resize(dir.rfind('/'));
  return dir + "/../lib/zicp.so";
}

void BM_ZicpScan64(benchmark::State& state) {
  sim();
  void* lib = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    state.SkipWithError(dlerror());
    return;
  }
  auto reg = reinterpret_cast<PFN_ZICP_RegisterCallBack>(dlsym(lib, "ZICP_RegisterCallBack"));
  auto start = reinterpret_cast<PFN_ZICP_Start>(dlsym(lib, "ZICP_Start"));
  auto scan = reinterpret_cast<PFN_ZICP_SendModuleScan>(dlsym(lib, "ZICP_SendModuleScan"));
  auto get = reinterpret_cast<PFN_ZICP_GetResponse>(dlsym(lib, "ZICP_GetResponse"));
  auto stop = reinterpret_cast<PFN_ZICP_Stop>(dlsym(lib, "ZICP_Stop"));
  // Registered before the start and the first scan, so that no answer goes uncounted.
  reg(onEvent);
  start();
  double arrived = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> hold(g_mutex);
      g_answers = 0;
    }
    auto t0 = std::chrono::steady_clock::now();
    scan();
    unsigned got;
    {
      std::unique_lock<std::mutex> hold(g_mutex);
      // Returns at the 64th answer or after one second, whichever comes first. On a timeout got
      // stays below 64 and the iteration is recorded at about a second.
      g_cv.wait_for(hold, kScanTimeout, [] { return g_answers >= kModules; });
      got = g_answers;
    }
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    arrived += got;
    ModuleRecord r;
    // Takes out the queued responses until get returns zero, so they don't pile up from scan to
    // scan. This comes after t1 and stays out of the reported time.
    while (get(&r)) {
    }
  }
  // The mean per scan: 630 answers over 10 iterations give 63, which shows that some scans timed
  // out.
  state.counters["arrived_of_64"] = benchmark::Counter(arrived / static_cast<double>(state.iterations()));
  // The library is stopped before it is unloaded, as its code must not be running when dlclose
  // unmaps it.
  stop();
  dlclose(lib);
}

void BM_BareUdpScan64(benchmark::State& state) {
  sim();
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1, size = 256 * 1024;
  // SO_REUSEADDR has to be set before bind to have an effect, and without SO_BROADCAST the kernel
  // refuses a send to a broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(ZICP_PORT);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    state.SkipWithError("bind 0.0.0.0:3250");
    ::close(fd);
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(ZICP_PORT);
  to.sin_addr.s_addr = htonl(zym::sim::ZicpModules::destination());
  static const char kScan[] = "Module Scan";
  char buf[1501];
  double arrived = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto deadline = t0 + kScanTimeout;
    // sizeof counts the terminating zero, so 12 bytes go out.
    sendto(fd, kScan, sizeof kScan, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    unsigned got = 0;
    while (got < kModules) {
      // The time left is worked out from one deadline, so the second covers the whole scan and not
      // each answer. The cast rounds down: with 0.6 ms left it gives 0 and the loop ends.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0 && std::strncmp(buf, "Module Scan", 11) != 0) ++got;  // skip our own echo
    }
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    arrived += got;
  }
  state.counters["arrived_of_64"] = benchmark::Counter(arrived / static_cast<double>(state.iterations()));
  ::close(fd);
}

// With manual time only the SetIterationTime values count. Benchmarks run in the order registered,
// so the bare socket has released the port before the library starts.
BENCHMARK(BM_BareUdpScan64)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZicpScan64)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Loopback only, as in the tests: no scan ever leaves this machine.
  setenv("ZYM_NET_BROADCAST", "127.255.255.255", 1);
  setenv("ZYM_NET_LOOPBACK_ONLY", "1", 1);
  setenv("ZYM_NET_INTERFACES", "127.0.0.1/8", 1);
  // The variables above replace inherited values and must be set by now, because the simulator
  // starts and the library is loaded inside the benchmarks.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
