// Mail round trip through vrsapi over a serial path: VRS_SendMail and
// VRS_ReceiveMail of a full 256-byte mail over the serial provider to the
// simulated S-family module on a pseudo-terminal (it echoes every mail), on a
// clean link, against the bare exchange of the same two request frames and
// their replies with TP_SerialWrite and TP_SerialRead on the same router path
// and the same peer. Both are timed in every iteration, in turn; the counter
// "ratio" is library time over bare time (ideal: 1).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
#include "serial_frame.h"
#include "sim/smodule_serial.h"
#include "zym/router.h"
#include "zym/vrs.h"

using namespace zym;

namespace {

constexpr uint32_t kPathId = 5;
constexpr uint16_t kTimeout = 2000;
constexpr uint16_t kReadTimeout = 2000;

struct Setup {
  Setup() : module(sim::SerialMailFormat::MailFrame, nullptr) {
    dir = bench::registryFolder("bench-vrsapi-serial");
    auto key = registry::RegKey::open(registry::Hive::LocalMachine,
                                      "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\5",
                                      registry::Access::Full, true);
    key->writeString("User Name", "Module line");
    key->writeString("Transport provider", "serialpath.so");
    key->writeBinary("Configuration", {8, 0, 5, 0, 1, 2, 0, 0});
    std::string error;
    if (!module.startPty("COM5", &error)) throw std::runtime_error(error);

    auto v = dynlib::Library::load("vrsapi.so", &error);
    auto r = dynlib::Library::load("pathrouter.so", &error);
    if (!v || !r) throw std::runtime_error(error);
    vrs = std::move(*v);
    router = std::move(*r);
    // The open reply must come within the library's 100 ms, which a freshly
    // started far end may miss: ask again then.
    auto select = vrs.function<VRS_SelectPathFn>("VRS_SelectPath");
    VrsResult res = VRS_TIMEOUT;
    for (int i = 0; i < 5 && res == VRS_TIMEOUT; ++i) res = select(kPathId, &handle);
    if (res != VRS_OK) throw std::runtime_error("VRS_SelectPath failed: " + std::to_string(res));
    send = vrs.function<VRS_MailFn>("VRS_SendMail");
    receive = vrs.function<VRS_MailFn>("VRS_ReceiveMail");
    bare = {router.function<TP_SerialWriteFn>("TP_SerialWrite"), router.function<TP_SerialReadFn>("TP_SerialRead"),
            handle->Path, kReadTimeout};

    mail.Header.MsgId = 1;
    mail.Header.DataSize = 256;
    for (int i = 0; i < 256; ++i) mail.Data[i] = static_cast<uint8_t>(i);
    // The same frames the library sends for this mail.
    sendFrame = vrsapi::EncodeSendMailRequest(mail, kTimeout);
    receiveFrame = vrsapi::EncodeReceiveMailRequest(kTimeout);
  }
  ~Setup() {
    vrs.function<VRS_DestroyPathFn>("VRS_DestroyPath")(handle);
    module.stopPty();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  sim::SModuleSerial module;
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

void BM_SerialMailRoundTripVrsapiVsBare(benchmark::State& state) {
  Setup& s = setup();
  // Send-mail reply: the head and the CRC; receive-mail reply: the head, the
  // mail header, 256 data bytes and the CRC. Status: bytes 4 and 5.
  const size_t mailReply = vrsapi::kMailReplyMinBytes + vrsapi::kMailDataMax;
  bench::mailRoundTripVsBare(state, s.send, s.receive, s.handle, s.mail, kTimeout, "vrsapi", "vrsapi_us", [&] {
    return s.bare.exchange(s.sendFrame, vrsapi::kStatusReplyBytes, 4) && s.bare.exchange(s.receiveFrame, mailReply, 4);
  });
}

BENCHMARK(BM_SerialMailRoundTripVrsapiVsBare)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
