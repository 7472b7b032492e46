// The support library's hot paths beside an independent peer in the same run:
// CRC-16 over 4 MiB against boost::crc_optimal, and loading (read + parse) an
// S-record file of a full 4 MiB image against srec_cat writing it as binary.
// The load is compared as whole processes on both sides (our s19_load beside
// srec_cat, each started, run and ended), timed by the wall clock, and the
// peak memory of each is printed beside the other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "srecords.h"
#include "ratio_reporter.h"
#include "support/crc.h"
#include "support/s19.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageBytes = 4u << 20;

// Both CRC benchmarks and the S-record file use these bytes. The fixed seed makes them the same in
// each run.
const std::vector<std::uint8_t>& imageBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(kImageBytes);
    std::mt19937 rng(42);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }();
  return bytes;
}

// Set once srecordFile has built its folder. main tests it before the cleanup, because calling
// srecordFile just to remove the folder would first create it.
bool fileWritten = false;

// S2 records of 32 bytes covering the whole image, then a terminator.
const fs::path& srecordFile() {
  static const fs::path path = [] {
    char dir[] = "/tmp/zym_bench_support_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    fs::path p = fs::path(dir) / "image.s28";
    std::ofstream out(p, std::ios::binary);
    out << zymtest::srecord(0, 0, {'B', 'E', 'N', 'C', 'H'}) << "\r\n";
    const auto& bytes = imageBytes();
    // S2 records have 24-bit addresses, enough for the last one here, 0x3FFFE0. The image takes
    // 4194304 / 32 = 131072 data records.
    for (std::size_t a = 0; a < bytes.size(); a += 32)
      out << zymtest::srecord(2, static_cast<std::uint32_t>(a), std::vector<std::uint8_t>(bytes.begin() + a, bytes.begin() + a + 32))
          << "\r\n";
    // S8 is the terminator that belongs to S2 data records.
    out << zymtest::srecord(8, 0, {}) << "\r\n";
    fileWritten = true;
    return p;
  }();
  return path;
}

void BM_Crc16_Ours(benchmark::State& state) {
  const auto& bytes = imageBytes();
  zym::CRC crc;
  for (auto _ : state) benchmark::DoNotOptimize(crc.Calculate(bytes.data(), bytes.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc16_Ours)->Unit(benchmark::kMicrosecond);

void BM_Crc16_Boost(benchmark::State& state) {
  const auto& bytes = imageBytes();
  for (auto _ : state) {
    // The object is made anew in each pass because process_bytes carries the remainder on; a fresh
    // one starts from 0xFFFF again. The other parameters are polynomial 0x8005, no final XOR, and
    // input and output reflected.
    boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
    crc.process_bytes(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(crc.checksum());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc16_Boost)->Unit(benchmark::kMicrosecond);

// Peak resident memory of the last run of each side, in KiB.
long g_peakOurs = 0;
long g_peakSrecCat = 0;
// Kept apart from the skipped state so that main can turn a missing or failing srec_cat into exit
// code 1.
bool g_referenceFailed = false;

// Finds the loader beside the running executable, so the working directory does not matter. If the
// link cannot be read, the error is swallowed and the bare name "bench_s19_load" is returned.
std::string loaderPath() {
  std::error_code ec;
  return (fs::read_symlink("/proc/self/exe", ec).parent_path() / "bench_s19_load").string();
}

void BM_LoadS19_Ours(benchmark::State& state) {
  // Fetched before the loop, so that writing the file on first use is not timed.
  const std::string path = srecordFile().string();
  const std::string loader = loaderPath();
  for (auto _ : state) {
    long peak = 0;
    if (zymtest::runTool(loader, {path}, std::chrono::seconds(60), &peak) != 0) {
      state.SkipWithError("s19_load failed");
      break;
    }
    // Keeps the largest peak over all passes, also when the library calls this function several
    // times while it settles on an iteration count.
    g_peakOurs = std::max(g_peakOurs, peak);
  }
}
BENCHMARK(BM_LoadS19_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadS19_SrecCat(benchmark::State& state) {
  const auto tool = zymtest::findProgram("srec_cat");
  if (!tool) {
    g_referenceFailed = true;
    state.SkipWithError("srec_cat (package srecord) is not installed");
    // Has no passes after the skip; it only takes the state through its loop before returning.
    for (auto _ : state) {
    }
    return;
  }
  const std::string path = srecordFile().string();
  const std::string out = (srecordFile().parent_path() / "image.bin").string();
  for (auto _ : state) {
    long peak = 0;
    if (zymtest::runTool(*tool, {path, "-o", out, "-binary"}, std::chrono::seconds(60), &peak) != 0) {
      g_referenceFailed = true;
      state.SkipWithError("srec_cat failed");
      break;
    }
    // Kept in the same way as for our loader, so the two peaks can be compared.
    g_peakSrecCat = std::max(g_peakSrecCat, peak);
  }
}
BENCHMARK(BM_LoadS19_SrecCat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints peer time over our time, so a value above 1 means ours is faster. With 10 ms against 25
  // ms it prints 2.50x. If either side is missing, it prints nothing.
  auto ratio = [&](const char* ours, const char* peer, const char* what, const char* peerName) {
    auto o = reporter.times.find(ours), p = reporter.times.find(peer);
    if (o != reporter.times.end() && p != reporter.times.end() && o->second > 0)
      std::printf("%s: %.2fx the speed of %s\n", what, p->second / o->second, peerName);
  };
  ratio("BM_Crc16_Ours", "BM_Crc16_Boost", "CRC-16 over 4 MiB", "boost::crc_optimal");
  // These two use real time and carry the suffix in their names; the CRC pair above does not.
  ratio("BM_LoadS19_Ours/real_time", "BM_LoadS19_SrecCat/real_time",
        "S-record load of a 4 MiB image (whole processes, wall clock)", "srec_cat");
  // Both peaks are above zero only if both loaders ran, so the S-record file exists when its size
  // is read.
  if (g_peakOurs > 0 && g_peakSrecCat > 0) {
    std::error_code ec;
    const double fileMiB = static_cast<double>(fs::file_size(srecordFile(), ec)) / (1 << 20);
    // The peaks are in KiB, so 1024 turns them into MiB; the ratio needs no conversion.
    std::printf("Peak memory loading the %.1f MiB S-record file: %.1f MiB, srec_cat %.1f MiB (%.2fx)\n", fileMiB,
                g_peakOurs / 1024.0, g_peakSrecCat / 1024.0, static_cast<double>(g_peakOurs) / g_peakSrecCat);
  }
  // Must come after the size has been read above.
  if (fileWritten) fs::remove_all(srecordFile().parent_path());
  benchmark::Shutdown();
  if (g_referenceFailed) {
    std::fprintf(stderr, "bench_support: the srec_cat reference failed; no S-record ratio\n");
    return 1;
  }
  return 0;
}
