// XMODEM-CRC of a 32 KiB file, from the first block to the acknowledged EOT,
// to the simulated boot monitor paced at 57600 baud (10 bits per byte), as a
// ratio to the time the same paced board takes to drain the same 133-byte
// blocks written back to back (ideal: 1). Both are measured in each run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_setup.h"
#include "boot_dialogue.h"
#include "platform/registry.h"
#include "ser.h"
#include "sim/xgateway_board.h"
#include "xmodem_send.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr size_t kFileSize = 32 * 1024;
constexpr char kCom[] = "COM9";

// Times the transfer inside the dialogue: from the first block written to
// the ACK read after the last EOT.
class TimedLine : public zym::vrx::SerialLine {
 public:
  explicit TimedLine(zym::vrx::SerialLine& line) : line_(line) {}
  std::vector<uint8_t> ReadPending() override {
    auto b = line_.ReadPending();
    if (eotSent_ && !b.empty() && b[0] == zym::vrx::kACK && !ended_) end_ = Clock::now(), ended_ = true;
    return b;
  }
  void WriteBytes(std::span<const uint8_t> bytes) override {
    if (bytes.size() == zym::vrx::kXmodemBlock) {
      blocks_.emplace_back(bytes.begin(), bytes.end());
      if (!started_) start_ = Clock::now(), started_ = true;
    }
    eotSent_ = bytes.size() == 1 && bytes[0] == zym::vrx::kEOT;
    line_.WriteBytes(bytes);
  }
  void DiscardInput() override { line_.DiscardInput(); }
  bool Vanished() const override { return line_.Vanished(); }
  double seconds() const { return std::chrono::duration<double>(end_ - start_).count(); }
  bool complete() const { return started_ && ended_; }
  const std::vector<std::vector<uint8_t>>& blocks() const { return blocks_; }

 private:
  zym::vrx::SerialLine& line_;
  bool started_ = false, ended_ = false, eotSent_ = false;
  Clock::time_point start_, end_;
  std::vector<std::vector<uint8_t>> blocks_;
};

struct Setup {
  Setup() {
    dir = bench::registryFolder("bench-xmodem");
    file = (dir / "loader.bin").string();
    std::ofstream out(file, std::ios::binary);
    for (size_t i = 0; i < kFileSize; ++i) out.put(static_cast<char>((i * 37 + (i >> 9)) & 0xFF));
  }
  ~Setup() { fs::remove_all(dir); }
  fs::path dir;
  std::string file;
};

void BM_XmodemPaced57600(benchmark::State& state) {
  static Setup s;
  zym::sim::XBoardOptions options;
  options.paced = true;
  zym::sim::XGatewayBoard board;
  std::string error;
  if (!board.start(kCom, options, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double transfer = 0, drain = 0;
  for (auto _ : state) {
    bool ok = false;
    zym::vrx::SER ser(kCom, ok);
    if (!ok) {
      state.SkipWithError(ser.OpenError().message.c_str());
      return;
    }
    TimedLine line(ser);
    const unsigned before = board.menusShown();
    board.powerCycle();
    for (int i = 0; i < 1000 && board.menusShown() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int next = zym::vrx::BootMonitorMenuStep(line, s.file);
    if (next != zym::vrx::kStateAfterTransfer || !line.complete()) {
      state.SkipWithError("the XMODEM transfer to the paced monitor failed");
      return;
    }
    transfer = line.seconds();

    // The reference: the same blocks, back to back, into the same paced line.
    board.startSink();
    board.waitForMode(zym::sim::XGatewayBoard::Mode::Sink, std::chrono::seconds(5));
    size_t total = 0;
    for (const auto& b : line.blocks()) total += b.size();
    const auto start = Clock::now();
    for (const auto& b : line.blocks()) ser.WriteBytes(b);
    const auto deadline = start + std::chrono::seconds(60);
    while (board.drained() < total && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (board.drained() < total) {
      state.SkipWithError("the paced board did not drain the reference blocks");
      return;
    }
    drain = std::chrono::duration<double>(Clock::now() - start).count();
    board.powerCycle();  // back to the monitor for the next run
    state.counters["blocks"] = static_cast<double>(line.blocks().size());
  }
  state.counters["xmodem_ms"] = transfer * 1e3;
  state.counters["drain_ms"] = drain * 1e3;
  state.counters["ratio_to_drain"] = transfer / drain;
}
BENCHMARK(BM_XmodemPaced57600)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
