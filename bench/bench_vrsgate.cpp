// Mail round trip through the gateway library: VRS_SendMail and
// VRS_ReceiveMail of a full 256-byte mail over the serial provider to the
// simulated gateway on a pseudo-terminal, against the bare exchange of the
// same four frames with TP_SerialWrite and TP_SerialRead on the same router
// path and the same peer. Both are timed in every iteration, in turn; the
// counter "ratio" is gateway time over bare time (ideal: 1). The peer's own
// work (the mailbox handshakes with its module) is in both.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_setup.h"
#include "mail_round_trip.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "sim/xgateway.h"
#include "support/crc.h"
#include "zym/router.h"
#include "zym/vrsgate.h"

using namespace zym;

namespace {

constexpr uint32_t kPathId = 4;
constexpr uint16_t kTimeout = 5000;
constexpr uint16_t kReadTimeout = 2000;

void putCrc(std::vector<uint8_t>& f) {
  const uint16_t crc = CRC().Calculate(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
}

// A gateway request: Length, time-out byte, command, 0 0, parameter, data, CRC.
std::vector<uint8_t> request(uint8_t timeoutByte, uint8_t command, uint16_t parameter,
                             const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f;
  f.reserve(data.size() + 10);
  f.assign({0, 0, timeoutByte, command, 0, 0, static_cast<uint8_t>(parameter >> 8), static_cast<uint8_t>(parameter)});
  for (uint8_t b : data) f.push_back(b);
  const size_t total = f.size() + 2;
  f[0] = static_cast<uint8_t>(total >> 8);
  f[1] = static_cast<uint8_t>(total);
  putCrc(f);
  return f;
}

struct Setup {
  Setup() {
    dir = bench::registryFolder("bench-vrsgate");
    auto key = registry::RegKey::open(registry::Hive::LocalMachine,
                                      "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\4",
                                      registry::Access::Full, true);
    key->writeString("User Name", "Gateway line");
    key->writeString("Transport provider", "serialpath.so");
    key->writeBinary("Configuration", {8, 0, 4, 0, 1, 2, 0, 0});
    std::string error;
    if (!gateway.startOnPty("COM4", &error)) throw std::runtime_error(error);
    for (int i = 0; i < 5000 && !(gateway.module(0).running() && gateway.module(1).running()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto v = dynlib::Library::load("vrsgate.so", &error);
    auto r = dynlib::Library::load("pathrouter.so", &error);
    if (!v || !r) throw std::runtime_error(error);
    vrs = std::move(*v);
    router = std::move(*r);
    if (vrs.function<VRS_SelectPathFn>("VRS_SelectPath")(kPathId, &handle) != 0)
      throw std::runtime_error("VRS_SelectPath failed");
    send = vrs.function<VRS_MailFn>("VRS_SendMail");
    receive = vrs.function<VRS_MailFn>("VRS_ReceiveMail");
    bare = {router.function<TP_SerialWriteFn>("TP_SerialWrite"), router.function<TP_SerialReadFn>("TP_SerialRead"),
            handle->Path, kReadTimeout};

    // The same frames the library sends for this mail, built here.
    mail.Header.MsgId = 1;
    mail.Header.DataSize = 256;
    for (int i = 0; i < 256; ++i) mail.Data[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> data;
    const auto* words = reinterpret_cast<const uint16_t*>(&mail.Header);
    for (int i = 0; i < 16; ++i) {
      data.push_back(static_cast<uint8_t>(words[i] >> 8));
      data.push_back(static_cast<uint8_t>(words[i]));
    }
    data.insert(data.end(), mail.Data, mail.Data + 256);
    const auto timeoutByte = static_cast<uint8_t>(4 * reinterpret_cast<GatewayHandle*>(handle)->GatewayTimeout);
    sendFrame = request(timeoutByte, 42, kTimeout, data);
    receiveFrame = request(timeoutByte, 38, kTimeout, {});
  }
  ~Setup() {
    vrs.function<VRS_DestroyPathFn>("VRS_DestroyPath")(handle);
    gateway.stop();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  sim::XGateway gateway;
  dynlib::Library vrs, router;
  VrsHandle* handle = nullptr;
  VRS_MailFn send = nullptr, receive = nullptr;
  bench::BareLine bare;
  Mail mail{};
  std::vector<uint8_t> sendFrame, receiveFrame;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_MailRoundTripGatewayVsBare(benchmark::State& state) {
  Setup& s = setup();
  // Send-mail reply: 10 bytes; receive-mail reply: 8 + 32 + 256 + 2. Status:
  // bytes 6 and 7.
  bench::mailRoundTripVsBare(state, s.send, s.receive, s.handle, s.mail, kTimeout, "vrsgate", "gateway_us", [&] {
    return s.bare.exchange(s.sendFrame, 10, 6) && s.bare.exchange(s.receiveFrame, 298, 6);
  });
}

BENCHMARK(BM_MailRoundTripGatewayVsBare)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
