// A 448 KiB firmware image into the C-family module's flash loader, on the
// real clock: 0x10-0x12, the loader's 10-s start, then one mail telegram and
// its answer per 256-byte block. Reported as image bytes / (time x 3840 B/s),
// the share of a 38400 8N1 line's one-way capacity the image gets, with the
// module pacing both directions at that rate; the same run without pacing is
// the reference. Wall-clock time; a run that fails ends with an error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "bench_setup.h"
#include "platform/dynlib.h"
#include "sim/cmodule.h"
#include "zym/vrcwire.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFirst = 0x10400;
constexpr uint32_t kBytes = 448 * 1024;
// An 8N1 byte takes ten bit times, so 38400 / 10 = 3840. The paced run hands this same value to
// the module.
constexpr unsigned kLineBytesPerSecond = 3840;
constexpr const char* kPort = "COM13";

// Set on each failure path in download() and read by main(), because a skipped benchmark does not
// by itself change the exit code.
bool g_failed = false;

std::string hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// The count byte covers address, data and checksum, and must fit two hex digits, so a four-byte
// address leaves room for at most 250 data bytes. The sum starts at that count, adds each address
// and data byte, and its inverted low byte ends the record. Type 7 at 0x10000 gives count 05, sum
// 5 + 1 = 6 and checksum F9: S70500010000F9.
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
  h[5] = 1, h[6] = 1;
  // The end address is inclusive: 0x10400 + 0x70000 - 1 = 0x803FF. Both bounds go into the header
  // high byte first.
  const uint32_t end = kFirst + kBytes - 1;
  for (int i = 0; i < 4; ++i) h[17 + i] = static_cast<uint8_t>(kFirst >> (24 - 8 * i)), h[21 + i] = static_cast<uint8_t>(end >> (24 - 8 * i));
  h[25] = 'V', h[26] = 'R', h[27] = 'S';
  std::string text = srec(0, 0, h, sizeof h);
  uint8_t row[32];
  for (uint32_t off = 0; off < kBytes; off += 32) {
    // Modulo 255 keeps values in 0 to 254, so 0xFF never occurs; offset 0 gives 7, offset 8 gives
    // 255 % 255 = 0.
    for (int i = 0; i < 32; ++i) row[i] = static_cast<uint8_t>(((off + i) * 31 + 7) % 255);
    text += srec(3, kFirst + off, row, 32);
  }
  text += srec(7, 0x10000, nullptr, 0);
  const std::string path = (dir / "bench.s19").string();
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before its path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct Setup {
  Setup() {
    dir = bench::registryFolder("bench-vrc");
    const std::string libDir = zym::dynlib::folderOfAddress(reinterpret_cast<const void*>(&zym::dynlib::mapLibraryName));
    if (auto l = zym::dynlib::Library::load(libDir + "vrcwire.so")) library = std::move(*l);
    file = imageFile(dir);
  }
  ~Setup() { fs::remove_all(dir); }
  fs::path dir;
  zym::dynlib::Library library;
  std::string file;
};

Setup& setup() {
  // Built on first use and shared by both benchmarks, so the image is written once.
  static Setup s;
  return s;
}

void download(benchmark::State& state, unsigned pacing) {
  Setup& s = setup();
  auto init = s.library.function<VRCWIRE_InitFn>("VRCWIRE_Init");
  auto close = s.library.function<VRCWIRE_VoidFn>("VRCWIRE_Close");
  auto open = s.library.function<VRCWIRE_TextByteFn>("VRCWIRE_OpenComPort");
  auto start = s.library.function<VRCWIRE_TextRequestFn>("VRCWIRE_FirmwareDownloadRequest");
  auto response = s.library.function<VRCWIRE_CommandResponseFn>("VRCWIRE_CommandResponse");
  if (!init || !close || !open || !start || !response) {
    g_failed = true;
    state.SkipWithError("vrcwire.so did not bind");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    zym::sim::CModule module;
    module.setPacing(pacing);
    if (!module.start(kPort)) {
      g_failed = true;
      state.SkipWithError("the simulated module did not start");
      return;
    }
    init(0, 0);
    open(kPort);
    // The port is already open here, so the time covers the request, the loader's start and the
    // transfer, but not the module's setup.
    const auto t0 = std::chrono::steady_clock::now();
    const int16_t started = start(s.file.c_str());
    // 1 means still in progress; any other value ends the polling.
    int16_t outcome = 1;
    while ((outcome = response(nullptr, nullptr)) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before close() so that closing the port is not counted.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close();
    const auto checksum = module.flash().lastChecksum();
    // Success also needs the simulated flash to have accepted a checksum, not just the library's
    // own result.
    if (started != 0 || outcome != 0 || !checksum || !checksum->accepted) {
      g_failed = true;
      state.SkipWithError("the download failed");
      return;
    }
  }
  state.counters["seconds"] = seconds;
  // A ratio of 1 would take 458752 / 3840, about 119.5 s; 150 s gives about 0.80. The unpaced run
  // uses the same divisor and may exceed 1.
  state.counters["ratio_to_line"] = static_cast<double>(kBytes) / (seconds * kLineBytesPerSecond);
}

void BM_CarrierboardPaced(benchmark::State& state) { download(state, kLineBytesPerSecond); }
void BM_CarrierboardUnpaced(benchmark::State& state) { download(state, 0); }
// The counters keep only the last iteration's time, which fits a single iteration. Real time is
// needed because the polling thread mostly sleeps.
BENCHMARK(BM_CarrierboardPaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CarrierboardUnpaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_failed) {
    std::fprintf(stderr, "bench_vrc: a download failed; no figure to report\n");
    return 1;
  }
  return 0;
}
