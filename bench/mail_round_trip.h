// What the serial mail benchmarks share: a mail sent and received through a
// module access library, against the bare exchange of the same request
// frames and replies with TP_SerialWrite and TP_SerialRead on the same router
// path and peer. Both are timed in every iteration, in turn.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zym/router.h"
#include "zym/vrs.h"

namespace bench {

// The router's serial functions a bare exchange goes through.
struct BareLine {
  TP_SerialWriteFn write = nullptr;
  TP_SerialReadFn read = nullptr;
  TpPath* path = nullptr;
  uint16_t timeoutMs = 2000;

  // One bare exchange: the request, then exactly replyBytes bytes back; true
  // when the 16-bit status at statusAt in the reply is 0.
  bool exchange(const std::vector<uint8_t>& frame, size_t replyBytes, size_t statusAt) const {
    uint16_t count = static_cast<uint16_t>(frame.size());
    if (write(path, frame.data(), &count, timeoutMs) != 0 || count != frame.size()) return false;
    std::array<uint8_t, 600> reply{};
    if (replyBytes > reply.size() || statusAt + 2 > replyBytes) return false;
    size_t got = 0;
    while (got < replyBytes) {
      uint16_t n = static_cast<uint16_t>(replyBytes - got);
      if (read(path, reply.data() + got, &n, timeoutMs) != 0 || n == 0) return false;
      got += n;
    }
    return reply[statusAt] == 0 && reply[statusAt + 1] == 0;
  }
};

// Times VRS_SendMail and VRS_ReceiveMail of mail through the library (send,
// receive on handle) against bare() in every iteration. Counters: library
// time as libraryCounter, bare time as "bare_us", and "ratio", library time
// over bare time (ideal: 1).
template <class Bare>
void mailRoundTripVsBare(benchmark::State& state, VRS_MailFn send, VRS_MailFn receive, VrsHandle* handle,
                         Mail& mail, uint16_t timeoutMs, const std::string& library, const char* libraryCounter,
                         Bare&& bare) {
  using Clock = std::chrono::steady_clock;
  Clock::duration lib{}, bareTime{};
  Mail in{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (send(handle, &mail, timeoutMs) != 0 || receive(handle, &in, timeoutMs) != 0) {
      state.SkipWithError(("mail through " + library + " failed").c_str());
      break;
    }
    auto t1 = Clock::now();
    if (!bare()) {
      state.SkipWithError("bare exchange failed");
      break;
    }
    auto t2 = Clock::now();
    lib += t1 - t0;
    bareTime += t2 - t1;
  }
  using us = std::chrono::duration<double, std::micro>;
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters[libraryCounter] = us(lib).count() / n;
  state.counters["bare_us"] = us(bareTime).count() / n;
  state.counters["ratio"] =
      bareTime.count() ? static_cast<double>(lib.count()) / static_cast<double>(bareTime.count()) : 0;
}

}  // namespace bench
