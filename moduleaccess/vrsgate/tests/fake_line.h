// A router table for the gateway core whose one serial path is a line to an
// in-process simulated gateway (or to a test's own answers). Reads never
// wait: what the gateway answered is there at once, so waits run on the
// test's clock.
#pragma once

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "handlers/router_api.h"
#include "platform/clock.h"
#include "sim/xgateway.h"

namespace zym::testing {

struct FakeLine {
  sim::XGateway* gateway = nullptr;
  // Answers instead of the gateway when set.
  std::function<std::vector<uint8_t>(std::span<const uint8_t> request)> respond;
  int32_t pathType = PATH_TYPE_SERIAL;
  uint32_t userPathId = 0;
  std::deque<uint8_t> in;
  // Bytes that reach the line later, on this clock (deliverAt).
  Clock* clock = nullptr;
  struct Due {
    uint64_t atMs;
    std::vector<uint8_t> bytes;
  };
  std::deque<Due> due;
  std::vector<std::vector<uint8_t>> written;
  int destroyed = 0, serialCloses = 0, parallelCloses = 0;
  bool serialOpen = false;
};

FakeLine& line();
void resetLine();
// Bytes that reach the line at atMs on line().clock, or right behind what is
// due before them: a gateway answers in order.
void deliverAt(uint64_t atMs, std::vector<uint8_t> bytes);
// The table; withProviderReport: with TP_GetProviderHandleAndPath.
RouterApi fakeRouter(bool withProviderReport);

// A gateway reply frame around a payload (status 0), with its CRC.
std::vector<uint8_t> replyFrame(const std::vector<uint8_t>& request, uint16_t status,
                                const std::vector<uint8_t>& payload);

}  // namespace zym::testing
