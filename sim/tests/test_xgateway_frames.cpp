// The simulated X-family gateway on its byte stream: slot selection, request
// framing and resynchronisation, and its faults, with frames written out by
// hand and a bitwise CRC of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/modbus_crc.h"
#include "sim/xgateway.h"

using zym::sim::XGateway;
using zym::sim::XGatewayFaults;
using Bytes = std::vector<uint8_t>;

namespace {

// CRC-16/MODBUS, bit by bit, in the line's order (low byte of the value first).
void appendCrc(Bytes& f) {
  const uint16_t crc = zym::sim::modbusCrc(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
}

Bytes request(uint8_t command, const Bytes& body) {
  Bytes f{0, 0, 8, command, 0, 0};
  f.insert(f.end(), body.begin(), body.end());
  f[1] = static_cast<uint8_t>(f.size() + 2);
  appendCrc(f);
  return f;
}

Bytes joined(const std::vector<Bytes>& blocks) {
  Bytes all;
  for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  return all;
}

class XGatewayFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int slot = 0; slot < 2; ++slot)
      for (int i = 0; i < 5000 && !gateway.module(slot).running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Bytes send(const Bytes& bytes) { return joined(gateway.receive(bytes)); }
  XGateway gateway;
};

TEST_F(XGatewayFrames, SlotSelectionIsAnsweredWithTheSlotAndTimeout) {
  const Bytes select{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3};
  Bytes expected{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01};
  appendCrc(expected);
  EXPECT_EQ(send(select), expected);
  EXPECT_EQ(gateway.selectedSlot(), 1);
  EXPECT_FALSE(gateway.linkOpen());

  XGatewayFaults faults;
  faults.refuseSlot = true;
  faults.slotTimeoutByte = 12;
  gateway.setFaults(faults);
  Bytes lower{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x00};
  appendCrc(lower);
  const Bytes reply = send(lower);
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(reply[2], 0xC0);
  EXPECT_EQ(reply[5], 12);
  EXPECT_EQ(gateway.selectedSlot(), 1);  // a refusal changes nothing
}

TEST_F(XGatewayFrames, RequestsNeedASlotAndAnOpenLink) {
  EXPECT_EQ(send(request(3, {0x0F, 0xC0, 0x00, 0x02}))[7], 1);  // no slot yet
  send({0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3});
  EXPECT_EQ(send(request(3, {0x0F, 0xC0, 0x00, 0x02}))[7], 10);  // link not open
  const Bytes open = send(request(1, {}));
  ASSERT_EQ(open.size(), 10u);
  EXPECT_EQ(open[1], 10);
  EXPECT_EQ(open[3], 1);
  EXPECT_EQ(open[7], 0);
  EXPECT_TRUE(gateway.linkOpen());
  // Memory read of the Upper module's control area.
  const Bytes read = send(request(3, {0x0F, 0xC0, 0x00, 0x04}));
  ASSERT_EQ(read.size(), 14u);
  EXPECT_EQ(std::memcmp(read.data() + 8, gateway.module(1).memory() + 0xFC0, 4), 0);
  send(request(2, {}));
  EXPECT_FALSE(gateway.linkOpen());
}

TEST_F(XGatewayFrames, CorruptRequestsAreDroppedAndNoiseIsSkipped) {
  send({0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x00, 0x00, 0x00});  // wrong CRC
  EXPECT_EQ(gateway.selectedSlot(), -1);
  Bytes open = request(1, {});
  Bytes bad = open;
  bad.back() ^= 1;
  EXPECT_TRUE(send(bad).empty());
  Bytes lower{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x00};
  appendCrc(lower);
  // Noise, then a request cut into two arrivals.
  Bytes noisy{0x00, 0x03};
  noisy.insert(noisy.end(), lower.begin(), lower.end());
  noisy.insert(noisy.end(), open.begin(), open.begin() + 3);
  const Bytes first = send(noisy);
  EXPECT_EQ(first.size(), 9u);
  const Bytes second = send(Bytes(open.begin() + 3, open.end()));
  EXPECT_EQ(second.size(), 10u);
  EXPECT_TRUE(gateway.linkOpen());
  EXPECT_EQ(gateway.selectedSlot(), 0);
}

TEST_F(XGatewayFrames, ReplyFaults) {
  send({0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3});
  send(request(1, {}));
  XGatewayFaults faults;
  faults.splitReplies = true;
  gateway.setFaults(faults);
  auto blocks = gateway.receive(request(32, {0x03, 0xE8}));
  ASSERT_EQ(joined(blocks).size(), 8u + 19 + 2);
  EXPECT_EQ(blocks.size(), 5u);
  for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i].size(), 7u);

  faults = {};
  faults.status[33] = 0x4242;
  faults.badCrc = true;
  faults.lengthWord = 601;
  gateway.setFaults(faults);
  const Bytes reply = send(request(33, {0x03, 0xE8}));
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[0] << 8 | reply[1], 601);
  EXPECT_EQ(reply[6] << 8 | reply[7], 0x4242);
  Bytes check(reply.begin(), reply.end() - 2);
  appendCrc(check);
  EXPECT_NE(check, reply);

  faults = {};
  faults.silent = true;
  gateway.setFaults(faults);
  EXPECT_TRUE(send(request(33, {0x03, 0xE8})).empty());
  EXPECT_EQ(gateway.requests().back().command, 33);
}

}  // namespace

namespace {

// Faults given as zymsim takes them: the reply to the chosen request goes
// out twice (the copy 50 ms behind), behind a stray byte, or late; requests
// are counted from the setFaults call.
TEST_F(XGatewayFrames, RepeatedStrayAndLateRepliesAsTheCommandLineGivesThem) {
  const Bytes select{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3};
  send(select);
  const Bytes open = request(1, {});
  const Bytes plain = send(open);
  ASSERT_EQ(plain.size(), 10u);
  struct Case {
    const char* spec;
    std::vector<Bytes> blocks;
    std::vector<long> delays;
  } cases[] = {
      {"duplicate-at=2", {plain}, {0}},  // request 1 is plain
      {"duplicate-at=1", {plain, plain}, {0, 50}},
      {"stray-at=1", {Bytes{0x00}}, {0}},
      {"stray-at=1,duplicate-at=1", {Bytes{0x00}, plain}, {0, 50}},
      {"late-at=1,late-ms=1200", {plain}, {1200}},
      {"late-at=1", {plain}, {1000}},
      {"late-all,late-ms=1450", {plain}, {1450}},
      {"late-all", {plain}, {1000}},
  };
  for (auto& c : cases) {
    if (c.blocks.front() == Bytes{0x00}) c.blocks.front().insert(c.blocks.front().end(), plain.begin(), plain.end());
    XGatewayFaults faults;
    std::string error;
    ASSERT_TRUE(zym::sim::parseXGatewayFaults(c.spec, faults, &error)) << error;
    gateway.setFaults(faults);
    const auto blocks = gateway.receiveTimed(open);
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.spec;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].bytes, c.blocks[i]) << c.spec << ", block " << i;
      EXPECT_EQ(blocks[i].delay.count(), c.delays[i]) << c.spec << ", block " << i;
      // A late reply counts from its request; a copy from the block before it.
      EXPECT_EQ(blocks[i].fromRequest, std::string_view(c.spec).rfind("late", 0) == 0) << c.spec << ", block " << i;
    }
  }
  XGatewayFaults faults;
  EXPECT_TRUE(zym::sim::parseXGatewayFaults("power-up", faults));
  EXPECT_TRUE(zym::sim::parseXGatewayFaults("lose=30:7", faults));
  EXPECT_EQ(faults.loseOneIn, 30u);
  EXPECT_EQ(faults.lossSeed, 7u);
  for (const char* wrong : {"lose=1", "lose=1:7", "lose", "lose=30:x", "lose-1-in=30", "seed=7"})
    EXPECT_FALSE(zym::sim::parseXGatewayFaults(wrong, faults)) << wrong;
  EXPECT_FALSE(faults.powerUpText.empty());
  for (const char* wrong : {"late-at=0", "late-at=x", "bogus=1", "duplicate-at", "late-all=5"})
    EXPECT_FALSE(zym::sim::parseXGatewayFaults(wrong, faults)) << wrong;
}

// A noisy line: requests not heard and replies lost, one in N each, the
// same ones for the same seed; what was not heard is not carried out.
TEST_F(XGatewayFrames, ANoisyLineLosesRequestsAndRepliesOneInNTheSameForTheSameSeed) {
  send({0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3});
  const Bytes open = request(1, {});
  ASSERT_EQ(send(open).size(), 10u);
  auto run = [&](const char* spec) {
    XGatewayFaults faults;
    EXPECT_TRUE(zym::sim::parseXGatewayFaults(spec, faults)) << spec;
    gateway.setFaults(faults);
    gateway.clearRecords();
    std::vector<bool> answered;
    for (int i = 0; i < 200; ++i) answered.push_back(send(open).size() == 10);
    const auto lost = gateway.losses();
    EXPECT_EQ(gateway.requests().size(), 200u - lost.requests) << spec;
    EXPECT_EQ(static_cast<size_t>(std::count(answered.begin(), answered.end(), true)),
              200u - lost.requests - lost.replies)
        << spec;
    EXPECT_GT(lost.requests, 0u) << spec;
    EXPECT_GT(lost.replies, 0u) << spec;
    EXPECT_LT(lost.requests + lost.replies, 120u) << spec;
    return answered;
  };
  const auto first = run("lose=5:3");
  EXPECT_EQ(run("lose=5:3"), first);
  EXPECT_NE(run("lose=5:4"), first);
  gateway.setFaults({});
  EXPECT_EQ(send(open).size(), 10u);
  EXPECT_EQ(gateway.losses().requests + gateway.losses().replies, 0u);
}

}  // namespace
