// Flashing a 448 KiB image over the direct route (router, serial provider, a
// pseudo-terminal, the simulated module), with the erase wait and the start
// pause on a clock that skips its sleeps. Reported against (frames sent) x
// (one bare round trip of a 290-byte frame and its reply over the same
// line), both measured in this run, and in bytes per second against the
// 3840 B/s that a 38400-baud line carries.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_setup.h"
#include "direct_route.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "sim/sflash.h"
#include "sim/smodule_serial.h"

namespace {

namespace fs = std::filesystem;
namespace reg = zym::registry;

// The same id names the registry key that Setup writes and is passed to SelectPath and
// OpenDownloadPath, so the probe and the flash run over one configured path.
constexpr uint32_t kPathId = 51;
constexpr uint32_t kFirst = 0x10400;
// 448 KiB is 0x70000 bytes, so with kFirst the image covers 0x10400 to 0x803FF.
constexpr uint32_t kBytes = 448 * 1024;
// A byte takes ten bits on the wire (start, eight data, stop), hence 38400 / 10 = 3840.
constexpr double kLineBytesPerSecond = 38400.0 / 10;
constexpr int kProbes = 200;

// Real time, but sleeps cost nothing.
class SkippingClock : public zym::Clock {
 public:
  // Skipped time is added to the real time, so code that sleeps and then checks a deadline still
  // sees it pass. 2 ms after the start, with one sleepMs(1500) behind it, this returns 1502.
  uint64_t nowMs() override {
    return static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count()) +
           skipped_.load();
  }
  void sleepMs(uint32_t ms) override { skipped_ += ms; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // Atomic, so a sleep on one thread and a time check on another need no lock.
  std::atomic<uint64_t> skipped_{0};
};

// The callbacks are empty so that no display work enters the measured time.
class NoWindow : public trelvo::RouteHost {
 public:
  void Pump() override {}
  void ShowStatus(const std::string&) override {}
  void StepProgress() override {}
  void ShowListing(std::vector<std::string>) override {}
  void RefuseFile() override { refused = true; }
  void ShowTitle(const std::string&) override {}
  void ShowChecks(uint16_t, uint16_t) override {}
  void SetProgressRange(int) override {}
  void AcceptFile(const std::string&) override {}
  bool refused = false;
};

struct Setup {
  // The order matters: registryFolder sets the variables that name the registry files, so it must
  // run before the key is opened. If the pseudo-terminal fails, the constructor returns early with
  // problem set and file and libDir still empty, so callers must check problem first.
  Setup() {
    dir = bench::registryFolder("bench-direct-route");
    setenv("ZYM_NET_LOOPBACK_ONLY", "1", 1);
    std::string error;
    if (!line.startPty("COM12", &error)) {
      problem = "pseudo-terminal: " + error;
      return;
    }
    auto k = reg::RegKey::open(reg::Hive::LocalMachine,
                               "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\" + std::to_string(kPathId),
                               reg::Access::Full, true);
    k->writeString("User Name", "bench");
    k->writeString("Transport provider", "serialpath.dll");
    k->writeBinary("Configuration", {8, 0, 12, 0, 1, 2, 0, 0});
    // The folder is found from the address of a linked function, not from the working directory.
    // The library name is appended to it with no separator in between.
    libDir = zym::dynlib::folderOfAddress(reinterpret_cast<const void*>(&zym::dynlib::mapLibraryName));
    file = bench::flashImageFile(dir, kFirst, kBytes);
  }
  ~Setup() {
    // The line stops before the folder is removed and before any member is destroyed, because its
    // callback still uses flash.
    line.stopPty();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string libDir;
  std::string file;
  std::string problem;
  // Must stay declared before line: the callback in line refers to flash, and members are
  // destroyed in reverse order, so the line goes first.
  zym::sim::SFlashModule flash;
  zym::sim::SModuleSerial line{zym::sim::SerialMailFormat::Frame290, [this](const Mail& m) { return flash.handle(m); }};
};

// One frame and its reply, straight through the router, on the same line.
double bareRoundTrip(const trelvo::RouterTable& api, TpPath* path) {
  // Returns the mean seconds per round trip, or -1 as soon as one write or read fails, is short,
  // or brings a reply with a bad CRC. A single bad probe thus voids the reference instead of
  // skewing the mean.
  Mail m{};
  m.Header.MsgInfo = 0x4006;
  m.Header.Command = 1;
  const trelvo::Frame f = trelvo::MakeFrame(m);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kProbes; ++i) {
    // The count goes in as the size wanted and comes back as the size moved, so it is set again
    // before each call.
    uint16_t n = static_cast<uint16_t>(f.size());
    if (api.SerialWrite(path, f.data(), &n, 1000) != 0 || n != f.size()) return -1;
    trelvo::Frame reply{};
    n = static_cast<uint16_t>(reply.size());
    if (api.SerialRead(path, reply.data(), &n, 1000) != 0 || n != reply.size() || !trelvo::FrameCrcGood(reply))
      return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kProbes;
}

void BM_DirectRouteFlash448KiB(benchmark::State& state) {
  // Static, so the line, registry and image are built once even if the library calls this function
  // again.
  static Setup s;
  if (!s.problem.empty()) {
    state.SkipWithError(s.problem.c_str());
    return;
  }
  SkippingClock clock;
  // The clock is a local object, so each way out of this function has to call setClock(nullptr)
  // before it goes out of scope.
  zym::setClock(&clock);
  trelvo::DirectRoute route;
  if (!route.Bind(s.libDir + "pathrouter.so")) {
    zym::setClock(nullptr);
    state.SkipWithError("pathrouter.so did not bind");
    return;
  }
  NoWindow host;
  if (route.LoadSerialFirmwareFile(s.file, host) != 0) {
    zym::setClock(nullptr);
    state.SkipWithError("the image was refused");
    return;
  }

  // The reference: bare round trips on the same line, in this run.
  double rtt = -1;
  {
    // The probe loads the router itself and opens its own path. Both are released at the end of
    // this block, so the serial line is free when the route opens it in the timed loop.
    auto lib = zym::dynlib::Library::load(s.libDir + "pathrouter.so");
    auto api = lib ? trelvo::fetchRouterTable(*lib) : std::nullopt;
    int32_t type = 1;
    TpPath* path = nullptr;
    if (api && api->SelectPath(&type, kPathId, &path) == 0 && api->SerialOpen(path, 38400, 8, 0, 0) == 0)
      rtt = bareRoundTrip(*api, path);
    // Tests path and not the result of the probe, so a path that was selected is also destroyed
    // when opening it or a round trip failed.
    if (api && path) {
      api->SerialClose(path);
      api->DestroyPath(path);
    }
  }
  // Catches the initial -1 as well as a failed probe, and keeps zero out of the divisions below.
  if (rtt <= 0) {
    zym::setClock(nullptr);
    state.SkipWithError("the bare round trip failed");
    return;
  }

  double seconds = 0;
  size_t frames = 0;
  for (auto _ : state) {
    // The log of the line outlives a pass, so the frames of this download are counted as the
    // difference between two sizes.
    const size_t mailsBefore = s.line.mails().size();
    const auto start = std::chrono::steady_clock::now();
    route.PrepareStart(true);
    int32_t type = 1;
    if (!route.OpenDownloadPath(type, kPathId, host)) {
      state.SkipWithError("the path did not open");
      break;
    }
    clock.sleepMs(1500);  // the start pause, skipped
    route.SerialDownload(host, 30000);
    route.ClosePath();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames = s.line.mails().size() - mailsBefore;
    // Success needs both ends to agree: the simulated module accepted the checksum and the route
    // reached kDone.
    const auto c = s.flash.lastChecksum();
    if (!c || !c->accepted || route.downloadState() != trelvo::kDone) {
      state.SkipWithError("the download did not complete");
      break;
    }
  }
  zym::setClock(nullptr);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["rtt_us"] = rtt * 1e6;
  // For example, 1000 frames at a round trip of 100 us give a bound of 0.1 s, and a flash that
  // took 0.12 s is reported as 1.2.
  state.counters["ratio_to_bound"] = seconds / (static_cast<double>(frames) * rtt);
  state.counters["bytes_per_s"] = kBytes / seconds;
  state.counters["ratio_to_38400_baud"] = (kBytes / seconds) / kLineBytesPerSecond;
  std::printf("direct route: %zu frames in %.3f s; bare round trip %.1f us; %.2f x the bound; %.0f B/s = %.1f x %.0f B/s\n",
              frames, seconds, rtt * 1e6, seconds / (static_cast<double>(frames) * rtt), kBytes / seconds,
              (kBytes / seconds) / kLineBytesPerSecond, kLineBytesPerSecond);
}
// One pass is a whole flash. Real time is used because much of the work is waiting for the line,
// which CPU time would not show.
BENCHMARK(BM_DirectRouteFlash448KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
