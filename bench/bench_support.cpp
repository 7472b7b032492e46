// The support library's hot paths beside an independent peer in the same run:
// CRC-16 over 4 MiB against boost::crc_optimal, and loading (read + parse) an
// S-record file of a full 4 MiB image against srec_cat writing it as binary.
#include <benchmark/benchmark.h>

#include <boost/crc.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "srecords.h"
#include "support/crc.h"
#include "support/s19.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageBytes = 4u << 20;

const std::vector<std::uint8_t>& imageBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(kImageBytes);
    std::mt19937 rng(42);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }();
  return bytes;
}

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
    for (std::size_t a = 0; a < bytes.size(); a += 32)
      out << zymtest::srecord(2, static_cast<std::uint32_t>(a), std::vector<std::uint8_t>(bytes.begin() + a, bytes.begin() + a + 32))
          << "\r\n";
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
    boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
    crc.process_bytes(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(crc.checksum());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc16_Boost)->Unit(benchmark::kMicrosecond);

void BM_LoadS19_Ours(benchmark::State& state) {
  const std::string path = srecordFile().string();
  for (auto _ : state) {
    zym::S19 image(path);
    if (!image.Parse()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(image.LastUsedAddress());
  }
}
BENCHMARK(BM_LoadS19_Ours)->Unit(benchmark::kMillisecond);

void BM_LoadS19_SrecCat(benchmark::State& state) {
  const auto tool = zymtest::findProgram("srec_cat");
  if (!tool) {
    state.SkipWithError("srec_cat (package srecord) is not installed");
    for (auto _ : state) {
    }
    return;
  }
  const std::string path = srecordFile().string();
  const std::string out = (srecordFile().parent_path() / "image.bin").string();
  for (auto _ : state)
    if (zymtest::runTool(*tool, {path, "-o", out, "-binary"}) != 0) state.SkipWithError("srec_cat failed");
}
BENCHMARK(BM_LoadS19_SrecCat)->Unit(benchmark::kMillisecond);

// Keeps each run's time so the ratios against the peers can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* peer, const char* what) {
    auto o = reporter.times.find(ours), p = reporter.times.find(peer);
    if (o != reporter.times.end() && p != reporter.times.end() && o->second > 0)
      std::printf("%s: %.2fx the speed of %s\n", what, p->second / o->second, peer);
  };
  ratio("BM_Crc16_Ours", "BM_Crc16_Boost", "CRC-16 over 4 MiB");
  ratio("BM_LoadS19_Ours", "BM_LoadS19_SrecCat", "S-record load of a 4 MiB image");
  if (fileWritten) fs::remove_all(srecordFile().parent_path());
  benchmark::Shutdown();
  return 0;
}
