// The file handler's read path beside an independent peer in the same run:
// a 4 MiB image as an Intel hex file (32-byte records, an extended linear
// address record per 64 KiB) read through hexparse.so into an image, against
// srec_cat converting the same file to binary.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "handlers/handler_binder.h"
#include "ratio_reporter.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageBytes = 4u << 20;

// Appends one record: colon, count, address, type, data, checksum. The checksum is the two's
// complement of the byte sum, so all bytes of a record add up to 0 modulo 256. Type 4 with data 00
// 01 sums to 2 + 4 + 1 = 7 and ends in F9: ":020000040001F9".
void putRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, uint8_t n) {
  static const char* hex = "0123456789ABCDEF";
  uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + address + type);
  auto put = [&](uint8_t b) {
    out += hex[b >> 4];
    out += hex[b & 15];
  };
  out += ':';
  put(n);
  put(static_cast<uint8_t>(address >> 8));
  put(static_cast<uint8_t>(address));
  put(type);
  for (uint8_t i = 0; i < n; ++i) {
    put(data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  put(static_cast<uint8_t>(-sum));
  out += "\r\n";
}

// Builds the file on the first call and returns the same path afterwards, so both benchmarks read
// identical input. The fixed seed keeps the contents equal from run to run.
const fs::path& hexFile() {
  static const fs::path path = [] {
    char dir[] = "/tmp/zym_bench_handlers_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    std::vector<uint8_t> image(kImageBytes);
    std::mt19937 rng(42);
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    std::string text;
    // A data record is 77 characters for 32 bytes, about 2.4 per byte, so three per byte also
    // leaves room for the address records.
    text.reserve(kImageBytes * 3);
    for (std::size_t a = 0; a < image.size(); a += 32) {
      // Data records carry only 16 address bits, so the upper half must be announced before the
      // first record of each 64 KiB block. At a = 0x10000 the two bytes are 00 01.
      if (a % 0x10000 == 0) {
        const uint8_t upper[2] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16)};
        putRecord(text, 4, 0, upper, 2);
      }
      putRecord(text, 0, static_cast<uint16_t>(a), image.data() + a, 32);
    }
    text += ":00000001FF\r\n";
    fs::path p = fs::path(dir) / "image.hex";
    // The stream is a temporary, so the file is flushed and closed before the path is handed out.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }();
  return path;
}

void BM_ReadHex_HexParse(benchmark::State& state) {
  zym::HandlerBinder binder;
  if (!binder.loadFileHandler("hexparse.dll", zym::FileHandlerNeeds::Download)) {
    state.SkipWithError(("hexparse.so cannot be bound: " + binder.cause()).c_str());
    return;
  }
  const auto& f = binder.file();
  const std::string path = hexFile().string();
  std::vector<uint8_t> image(kImageBytes, 0xFF);
  for (auto _ : state) {
    if (!f.Open(path.c_str(), "")) {
      state.SkipWithError(f.GetErrorString());
      break;
    }
    std::size_t bytes = 0;
    FwRecord r;
    // The loop ends on a false return or on a record of length zero, whichever comes first.
    while (f.GetNextFwRecord(&r) && r.Length > 0) {
      // A record that would run past the image is not copied, but its length still counts towards
      // the total checked below.
      if (r.Address + r.Length <= image.size()) std::copy(r.Data, r.Data + r.Length, image.begin() + r.Address);
      bytes += r.Length;
    }
    f.CloseFwFile();
    // Checked in each pass, so a read that stops early cannot be reported as a fast one.
    if (bytes != kImageBytes) {
      state.SkipWithError("hexparse delivered a wrong byte count");
      break;
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_ReadHex_HexParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadHex_SrecCat(benchmark::State& state) {
  const auto tool = zymtest::findProgram("srec_cat");
  if (!tool) {
    std::fprintf(stderr, "srec_cat (package srecord) is not installed: no reference\n");
    state.SkipWithError("srec_cat (package srecord) is not installed");
    return;
  }
  const std::string path = hexFile().string();
  const std::string out = (hexFile().parent_path() / "image.bin").string();
  for (auto _ : state) {
    // The output size is checked as well as the exit status, so a partial conversion is not timed
    // as a full one.
    if (zymtest::runTool(*tool, {path, "-intel", "-o", out, "-binary"}) != 0 ||
        fs::file_size(out) != kImageBytes) {
      std::fprintf(stderr, "srec_cat failed to convert %s\n", path.c_str());
      state.SkipWithError("srec_cat failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_ReadHex_SrecCat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  int status = 0;
  // UseRealTime adds "/real_time" to the reported names, so the lookup keys need that suffix.
  auto o = reporter.times.find("BM_ReadHex_HexParse/real_time"),
       p = reporter.times.find("BM_ReadHex_SrecCat/real_time");
  if (o != reporter.times.end() && p != reporter.times.end() && o->second > 0) {
    // Speed is the inverse of time, so the peer's time is on top: 20 ms for ours and 50 ms for
    // srec_cat print 2.50x.
    std::printf("Intel hex read of a 4 MiB image: hexparse.so %.2fx the speed of srec_cat\n", p->second / o->second);
  } else {
    std::fprintf(stderr, "no ratio: a side of the comparison failed\n");
    status = 1;
  }
  // Removed only here because both benchmarks share the folder.
  fs::remove_all(hexFile().parent_path());
  benchmark::Shutdown();
  return status;
}
