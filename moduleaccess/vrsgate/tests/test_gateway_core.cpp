// The gateway core over a router table of the test's own: frames, retries
// and time-outs on a fake clock, the engine route that a router without the
// provider report takes on a serial path, and the path settings in the
// registry.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "config_form.h"
#include "fake_line.h"
#include "gateway_core.h"
#include "gateway_link.h"
#include "library_state.h"
#include "path_settings.h"
#include "platform/registry.h"
#include "platform/ui_script.h"

using namespace zym;
using namespace zym::vrsgate;
using zym::testing::line;

namespace {

constexpr uint16_t kTimeout = 3000;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string serialKey(uint32_t id) {
  return "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\" + std::to_string(id);
}

void writeBlock(uint32_t id, const std::vector<uint8_t>& block) {
  const auto hive = id < 10000 ? registry::Hive::LocalMachine : registry::Hive::CurrentUser;
  auto k = registry::RegKey::open(hive, serialKey(id), registry::Access::Full, true);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->writeBinary("Configuration", block), registry::Status::Ok);
}

std::optional<std::vector<uint8_t>> storedBlock(uint32_t id, registry::Hive hive) {
  auto k = registry::RegKey::open(hive, serialKey(id), registry::Access::Read);
  if (!k) return std::nullopt;
  return k->readBinary("Configuration");
}

TEST(GatewayFrames, SlotSelectionForUpperWithTwoSeconds) {
  const std::array<uint8_t, 9> expected{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3};
  EXPECT_EQ(slotSelectFrame(1, 2), expected);
}

TEST(GatewayFrames, CrcGoesInModbusRtuOrder) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  uint8_t crc[2];
  placeCrc(digits, sizeof digits, crc);
  EXPECT_EQ(crc[0], 0x37);
  EXPECT_EQ(crc[1], 0x4B);
}

TEST(PathSettings, BlockTable) {
  struct Case {
    const char* name;
    ConfigBlock block;
    uint16_t slot, timeout;
    std::vector<uint8_t> written;  // after Lower (0), 3 s
  } cases[] = {
      {"missing", std::nullopt, 1, 2, {0, 0, 0, 0, 0, 3}},
      {"new path 02 00", std::vector<uint8_t>{2, 0}, 1, 2, {2, 0, 0, 0, 0, 3}},
      {"four bytes", std::vector<uint8_t>{8, 0, 3, 0}, 1, 2, {8, 0, 3, 0, 0, 3}},
      {"five bytes: slot only", std::vector<uint8_t>{8, 0, 3, 0, 0}, 0, 2, {8, 0, 3, 0, 0, 3}},
      {"serial block", std::vector<uint8_t>{8, 0, 3, 0, 1, 9, 0, 0}, 1, 9, {8, 0, 3, 0, 0, 3, 0, 0}},
      {"twelve bytes keep 6-11", std::vector<uint8_t>{12, 0, 3, 0, 0, 4, 6, 7, 8, 9, 10, 11}, 0, 4,
       {12, 0, 3, 0, 0, 3, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SlotSettings s = settingsOf(c.block);
    EXPECT_EQ(s.slot, c.slot) << c.name;
    EXPECT_EQ(s.timeout, c.timeout) << c.name;
    EXPECT_EQ(withSettings(c.block, SlotSettings{0, 3}), c.written) << c.name;
  }
}

std::vector<uint8_t> slotReply(std::span<const uint8_t> request) {
  std::vector<uint8_t> r{0xFF, 0xFF, 0x40, 0x01, 0x01, request[5], request[6]};
  uint8_t crc[2];
  placeCrc(r.data(), r.size(), crc);
  r.insert(r.end(), crc, crc + 2);
  return r;
}

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLibraryState();
    zym::testing::resetLine();
    line().gateway = &gateway;
    registry::deleteKey(registry::Hive::LocalMachine, "\\SOFTWARE\\ZYM");
    registry::deleteKey(registry::Hive::CurrentUser, "\\SOFTWARE\\ZYM");
    for (int slot = 0; slot < 2; ++slot)
      for (int i = 0; i < 5000 && !gateway.module(slot).running(); ++i) systemClock().sleepMs(1);
  }
  void TearDown() override {
    if (h) {
      h->GatewayLinkOpen = 1;
      gateway.setFaults({});
      EXPECT_EQ(destroyPath(api, h, clock), VRS_OK);
    }
  }
  VrsResult select(uint32_t id) { return selectPath(api, id, &h, clock); }
  Gateway gate() { return Gateway(api, *h, clock); }
  std::vector<sim::XGateway::Request> requestsOf(uint8_t command) const {
    std::vector<sim::XGateway::Request> out;
    for (auto& r : gateway.requests())
      if (r.command == command) out.push_back(r);
    return out;
  }

  sim::XGateway gateway;
  FakeClock clock{1000};
  RouterApi api = zym::testing::fakeRouter(true);
  GatewayHandle* h = nullptr;
};

TEST_F(Core, OpenSelectsTheSlotOpensTheLinkAndTakesTheHighLevelRoute) {
  writeBlock(3, {8, 0, 1, 0, 1, 2, 0, 0});
  ASSERT_EQ(select(3), VRS_OK);
  EXPECT_EQ(h->Base.PathType, PATH_TYPE_SERIAL);
  EXPECT_EQ(h->GatewayLinkOpen, 1);
  EXPECT_EQ(h->ProviderKnown, 1);
  EXPECT_EQ(h->Base.InArea, 0x800u);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].command, 1);
  VrsModuleInfo info{};
  info.Size = 21;
  ASSERT_EQ(gate().moduleInfo(&info, kTimeout), VRS_OK);
  EXPECT_EQ(info.Size, 24);
  EXPECT_EQ(requestsOf(32).size(), 1u);
  EXPECT_TRUE(requestsOf(3).empty());
  info.Size = 20;
  gateway.clearRecords();
  EXPECT_EQ(gate().moduleInfo(&info, kTimeout), VRS_BAD_PARAMETER);
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(Core, MinTimeoutRaisesTheRequestedTimeout) {
  writeBlock(3, {8, 0, 1, 0, 1, 2, 0, 0});
  setMinTimeout(5);
  ASSERT_EQ(select(3), VRS_OK);
  ASSERT_EQ(gateway.slotSelections().size(), 1u);
  EXPECT_EQ(gateway.slotSelections()[0][5], 20);
  EXPECT_EQ(h->GatewayTimeout, 5);
}

// The first try waits the 3 s its request grants, a tick of the gateway's
// clock (250 ms) and the time on the line of the request (2 ms) and of the
// longest reply (105 ms); the later tries grant less and wait the 3 s.
TEST_F(Core, SlotReplyTimeoutSetsTheTriesAndABadCrcCostsThreeTries) {
  writeBlock(3, {8, 0, 1, 0, 1, 2, 0, 0});
  sim::XGatewayFaults faults;
  faults.slotTimeoutByte = 12;
  gateway.setFaults(faults);
  ASSERT_EQ(select(3), VRS_OK);
  EXPECT_EQ(h->GatewayTimeout, 3);
  faults.badCrc = true;
  gateway.setFaults(faults);
  gateway.clearRecords();
  const uint64_t start = clock.nowMs();
  VrsModuleStatus status{};
  status.Size = 13;
  EXPECT_EQ(gate().moduleStatus(&status, kTimeout), VRS_GATEWAY_SILENT);
  const uint64_t elapsed = clock.nowMs() - start;
  EXPECT_GE(elapsed, 9357u);
  EXPECT_LT(elapsed, 9367u);
  auto sent = requestsOf(33);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].timeoutByte, 12);
  EXPECT_EQ(sent[1].timeoutByte, 9);
  EXPECT_EQ(sent[2].timeoutByte, 6);
}

TEST_F(Core, SilentGateway) {
  writeBlock(3, {8, 0, 1, 0, 1, 2, 0, 0});
  sim::XGatewayFaults faults;
  faults.silent = true;
  gateway.setFaults(faults);
  // Nothing comes back to the slot selection: 8 at once, nothing remains.
  EXPECT_EQ(select(3), VRS_GATEWAY_SILENT);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(line().serialCloses, 1);
  EXPECT_EQ(line().destroyed, 1);
  EXPECT_EQ(line().written.size(), 1u);

  gateway.setFaults({});
  ASSERT_EQ(select(3), VRS_OK);
  gateway.setFaults(faults);
  line().written.clear();
  uint8_t buffer[8];
  EXPECT_EQ(gate().readArea(dpram::Area::Out, 0, buffer, 8, kTimeout), VRS_GATEWAY_SILENT);
  EXPECT_EQ(line().written.size(), 3u);
}

TEST_F(Core, RefusedSlotLeavesNothing) {
  sim::XGatewayFaults faults;
  faults.refuseSlot = true;
  gateway.setFaults(faults);
  EXPECT_EQ(select(3), VRS_PROTOCOL_ERROR);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(line().serialCloses, 1);
  EXPECT_EQ(line().destroyed, 1);
}

TEST_F(Core, GatewayStatusAndOverlongRepliesAreTheResult) {
  ASSERT_EQ(select(3), VRS_OK);
  sim::XGatewayFaults faults;
  faults.status[36] = 0x2345;
  gateway.setFaults(faults);
  uint8_t buffer[16];
  EXPECT_EQ(gate().readArea(dpram::Area::In, 0, buffer, 16, kTimeout), 0x2345);
  faults = {};
  faults.lengthWord = 601;
  gateway.setFaults(faults);
  line().written.clear();
  EXPECT_EQ(gate().readArea(dpram::Area::In, 0, buffer, 16, kTimeout), VRS_BAD_PARAMETER);
  EXPECT_EQ(line().written.size(), 1u);  // no further try
}

// A reply whose payload is not the length its request fixes answers some
// other request: it is waited past. A gateway that answers, but only with
// such replies, is not silent: the call ends with a protocol error. A mail
// reply too short for its own header and data is one too.
TEST_F(Core, PayloadsOfAnotherLengthAreNoAnswer) {
  line().gateway = nullptr;
  line().respond = [](std::span<const uint8_t> request) {
    if (request[0] == 0xFF) return slotReply(request);
    std::vector<uint8_t> req(request.begin(), request.end());
    const size_t payload = req[3] == kOpenLink || req[3] == kCloseLink ? 0 : req[3] == kReceiveMail ? 20 : 5;
    return zym::testing::replyFrame(req, 0, std::vector<uint8_t>(payload, 0x11));
  };
  ASSERT_EQ(select(3), VRS_OK);
  VrsModuleInfo info{};
  info.Size = 24;
  EXPECT_EQ(gate().moduleInfo(&info, kTimeout), VRS_PROTOCOL_ERROR);
  uint8_t buffer[10] = {};
  EXPECT_EQ(gate().readArea(dpram::Area::Control, 0, buffer, 10, kTimeout), VRS_PROTOCOL_ERROR);
  EXPECT_EQ(gate().parallelRead(0, buffer, 10), VRS_PROTOCOL_ERROR);
  EXPECT_EQ(gate().parallelRead(0, buffer, 4), VRS_PROTOCOL_ERROR);
  EXPECT_EQ(gate().parallelVerifyRead(0, buffer, 5, 3), VRS_OK);
  EXPECT_EQ(buffer[4], 0x11);
  EXPECT_EQ(gate().writeArea(dpram::Area::In, 0, buffer, 4, kTimeout), VRS_PROTOCOL_ERROR);
  Mail mail{};
  EXPECT_EQ(gate().receiveMail(&mail, kTimeout), VRS_PROTOCOL_ERROR);
}

// A reply of another length than the request fixes and the real answer
// right behind it arrive in one read: the first is dropped, the answer
// behind it is kept (and not lost for the whole read, try after try).
TEST_F(Core, TheAnswerBehindAReplyOfAnotherLengthIsKept) {
  line().gateway = nullptr;
  line().respond = [](std::span<const uint8_t> request) {
    if (request[0] == 0xFF) return slotReply(request);
    std::vector<uint8_t> req(request.begin(), request.end());
    if (req[3] == kOpenLink || req[3] == kCloseLink) return zym::testing::replyFrame(req, 0, {});
    auto out = zym::testing::replyFrame(req, 0, std::vector<uint8_t>(5, 0x22));
    const auto real = zym::testing::replyFrame(req, 0, std::vector<uint8_t>(be16(req.data() + 8), 0x11));
    out.insert(out.end(), real.begin(), real.end());
    return out;
  };
  ASSERT_EQ(select(3), VRS_OK);
  for (uint16_t length : {10, 16}) {
    std::vector<uint8_t> buffer(length, 0);
    EXPECT_EQ(gate().parallelRead(0, buffer.data(), length), VRS_OK) << length;
    EXPECT_EQ(buffer, std::vector<uint8_t>(length, 0x11)) << length;
  }
}

// A gateway that answers every request it heard, in order, but some only
// later: it holds the answers to some reads back (a stall) and sends them,
// in order, in front of the answer to a later request; or it never heard a
// request at all. Each read gets its own address's bytes or an honest
// failure, on the test's clock.
TEST_F(Core, AnswersHeldBackOrNeverSentDoNotAnswerALaterRead) {
  struct Case {
    const char* name;
    std::set<int> held;  // memory reads (from 1) whose answer waits for the next answered one
    std::set<int> lost;  // memory reads never heard
    VrsResult firstRead;
  } cases[] = {
      {"a stall outlasts the first read", {1, 2, 3}, {}, VRS_GATEWAY_SILENT},
      {"the first try answered with the resend", {1}, {}, VRS_OK},
      {"the first try never heard", {}, {1}, VRS_OK},
      {"two tries never heard", {}, {1, 2}, VRS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetLibraryState();
    zym::testing::resetLine();
    line().gateway = nullptr;
    int reads = 0;
    std::vector<uint8_t> backlog;
    line().respond = [&](std::span<const uint8_t> request) {
      if (request[0] == 0xFF) return slotReply(request);
      std::vector<uint8_t> req(request.begin(), request.end());
      if (req[3] != kMemoryRead) return zym::testing::replyFrame(req, 0, {});
      ++reads;
      const auto own = zym::testing::replyFrame(req, 0, std::vector<uint8_t>(be16(req.data() + 8), req[7]));
      if (c.lost.count(reads)) return std::vector<uint8_t>{};
      if (c.held.count(reads)) {
        backlog.insert(backlog.end(), own.begin(), own.end());
        return std::vector<uint8_t>{};
      }
      std::vector<uint8_t> out;
      out.swap(backlog);
      out.insert(out.end(), own.begin(), own.end());
      return out;
    };
    ASSERT_EQ(select(3), VRS_OK);
    for (uint16_t address : {0x10, 0x20, 0x30}) {
      std::vector<uint8_t> buffer(16, 0);
      const VrsResult r = gate().parallelRead(address, buffer.data(), 16);
      if (address == 0x10) {
        EXPECT_EQ(r, c.firstRead);
        if (r != VRS_OK) continue;
      }
      EXPECT_EQ(r, VRS_OK) << address;
      EXPECT_EQ(buffer, std::vector<uint8_t>(16, static_cast<uint8_t>(address))) << address;
    }
    EXPECT_EQ(destroyPath(api, h, clock), VRS_OK);
    h = nullptr;
  }
}

// A gateway on the test's clock that answers in order and treats each copy
// of a memory read by plan: at once, some time after it, or never (the
// request was not heard, or its reply was lost on the way). Each read's
// bytes are the low byte of its address; every other request is answered at
// once, a mail receive after mailDelayMs.
class LinkOnTheClock : public Core {
 protected:
  struct Copy {
    enum Kind { Prompt, Late, Lost } kind = Prompt;
    uint64_t lateMs = 0;
  };
  static Copy lost() { return {Copy::Lost, 0}; }
  static Copy late(uint64_t ms) { return {Copy::Late, ms}; }

  // The first try's own wait for a memory read at the 2-s time-out: the
  // 2 s the request grants the gateway, a tick of its clock, and the
  // request's and the longest reply's time on the line.
  static constexpr uint32_t kLineMs = 3 + 105;
  static constexpr uint32_t kOwnWaitMs = 2000 + 250 + kLineMs;
  // A copy that may still come is waited for as long and the line times
  // again; when the line stayed quiet, the next reply must then be followed
  // by a tick and a longest reply's time on the line of quiet too (a
  // written-off reply may yet come, with the answer right behind it).
  static constexpr uint32_t kQuietCheckMs = 250 + 105;

  void SetUp() override {
    Core::SetUp();
    openLink();
  }
  void openLink() {
    if (h) {
      EXPECT_EQ(destroyPath(api, h, clock), VRS_OK);
      h = nullptr;
    }
    resetLibraryState();
    zym::testing::resetLine();
    line().clock = &clock;
    plan.clear();
    line().respond = [this](std::span<const uint8_t> request) -> std::vector<uint8_t> {
      if (request[0] == 0xFF) return slotReply(request);
      std::vector<uint8_t> req(request.begin(), request.end());
      uint64_t at = clock.nowMs();
      std::vector<uint8_t> payload;
      if (req[3] == kMemoryRead) {
        Copy c;
        if (!plan.empty()) {
          c = plan.front();
          plan.pop_front();
        }
        if (c.kind == Copy::Lost) return {};
        at += c.lateMs;
        payload.assign(be16(req.data() + 8), req[7]);
      } else if (req[3] == kReceiveMail) {
        at += mailDelayMs;
        payload.assign(32, 0);  // a mail without data
      }
      zym::testing::deliverAt(at, zym::testing::replyFrame(req, 0, payload));
      return {};
    };
    ASSERT_EQ(select(3), VRS_OK);
    ASSERT_EQ(h->GatewayTimeout, 2);
  }
  // Reads 16 bytes at address with the given plan for its copies; the
  // result, and whether the bytes are the address's own.
  VrsResult read(uint16_t address, std::vector<Copy> copies, bool* own) {
    plan.assign(copies.begin(), copies.end());
    std::vector<uint8_t> buffer(16, 0xEE);
    const VrsResult r = gate().parallelRead(address, buffer.data(), 16);
    *own = buffer == std::vector<uint8_t>(16, static_cast<uint8_t>(address));
    return r;
  }
  // What a read whose first copy is lost costs, and what the clean read
  // behind it costs (it settles the copy that may still come).
  struct LossCost {
    uint64_t lost = 0, behind = 0;
  };
  LossCost loseOne(uint16_t address) {
    LossCost cost;
    bool own = false;
    uint64_t start = clock.nowMs();
    EXPECT_EQ(read(address, {lost()}, &own), VRS_OK) << address;
    EXPECT_TRUE(own) << address;
    cost.lost = clock.nowMs() - start;
    start = clock.nowMs();
    EXPECT_EQ(read(static_cast<uint16_t>(address + 1), {}, &own), VRS_OK) << address + 1;
    EXPECT_TRUE(own) << address + 1;
    cost.behind = clock.nowMs() - start;
    return cost;
  }

  std::deque<Copy> plan;
  uint64_t mailDelayMs = 0;
};

// What a link saw before (a resend's reply read only after the caller idled
// for a minute, the replies of a stalled read that come inside the next
// read's wait, mail receives that used most of the gateway's time) does not
// make a lost request dearer: it costs one try, as on a fresh link, and the
// read behind it the same as there.
TEST_F(LinkOnTheClock, WhatALinkSawBeforeDoesNotStretchALostRequest) {
  const LossCost fresh = loseOne(0x110);
  EXPECT_EQ(fresh.lost, kOwnWaitMs);
  EXPECT_EQ(fresh.behind, kOwnWaitMs + kLineMs + kQuietCheckMs);

  struct Case {
    const char* name;
    std::vector<Copy> first;  // the plan of the first read
    VrsResult firstResult;
    uint64_t idleMs;  // after the first read
    int slowMails;    // mail receives answered after 1.9 s, after the first read
  } cases[] = {
      {"a resend's reply read after an idle minute", {late(kOwnWaitMs + 500), late(kOwnWaitMs + 500)}, VRS_OK,
       60000, 0},
      {"a resend's reply read at once", {late(kOwnWaitMs + 500), late(kOwnWaitMs + 500)}, VRS_OK, 0, 0},
      {"a stalled read's replies come inside the next read's wait", {late(9000)}, VRS_GATEWAY_SILENT, 0, 0},
      {"a stalled read's replies read after an idle minute", {late(9000)}, VRS_GATEWAY_SILENT, 60000, 0},
      {"mails that came after 1.9 s of the gateway's 2 s", {}, VRS_OK, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openLink();
    bool own = false;
    EXPECT_EQ(read(0x120, c.first, &own), c.firstResult);
    if (c.firstResult == VRS_OK) {
      EXPECT_TRUE(own);
    }
    clock.advance(c.idleMs);
    mailDelayMs = 1900;
    for (int i = 0; i < c.slowMails; ++i) {
      Mail mail{};
      EXPECT_EQ(gate().receiveMail(&mail, 2000), VRS_OK);
    }
    mailDelayMs = 0;
    EXPECT_EQ(read(0x130, {}, &own), VRS_OK);
    EXPECT_TRUE(own);
    const LossCost now = loseOne(0x140);
    EXPECT_EQ(now.lost, fresh.lost);
    EXPECT_EQ(now.behind, fresh.behind);
  }
}

// A line that loses a frame now and then (a request not heard or its reply
// lost) from a gateway that answers what it hears at once: every loss costs
// the same, the 20th as the first, whether clean reads come between the
// losses or every read loses its first copy. Clean reads cost nothing on
// the test's clock, so the time from one lost read to the next is what a
// loss costs: its try, and the wait for the copy that may still come and
// the quiet check behind the next reply (which the next read pays, the next
// lost one when they follow each other).
TEST_F(LinkOnTheClock, EveryLostCopyCostsTheSameTheTwentiethAsTheFirst) {
  for (int cleanBetween : {14, 0}) {
    SCOPED_TRACE(cleanBetween);
    openLink();
    std::vector<uint64_t> lostAt;
    uint16_t address = 0x100;
    auto readAt = [&](std::vector<Copy> copies) {
      bool own = false;
      EXPECT_EQ(read(address, std::move(copies), &own), VRS_OK) << address;
      EXPECT_TRUE(own) << address;
      address = static_cast<uint16_t>(address + 1);
    };
    for (int loss = 0; loss < 20; ++loss) {
      lostAt.push_back(clock.nowMs());
      readAt({lost()});
      for (int i = 0; i < cleanBetween; ++i) readAt({});
    }
    readAt({});  // settles the last loss's copy
    const uint64_t end = clock.nowMs();
    const uint64_t perLoss = lostAt[2] - lostAt[1];
    for (size_t i = 1; i + 1 < lostAt.size(); ++i) EXPECT_EQ(lostAt[i + 1] - lostAt[i], perLoss) << "loss " << i + 1;
    EXPECT_EQ(end - lostAt[0], lostAt.size() * perLoss);
    EXPECT_EQ(perLoss, kOwnWaitMs + kOwnWaitMs + kLineMs + kQuietCheckMs);
  }
}

// What waits on the line before a request (another read's answer that came
// late, a stray byte) is dropped before the request goes out.
TEST_F(Core, BytesWaitingBeforeARequestAreDropped) {
  ASSERT_EQ(select(3), VRS_OK);
  std::vector<uint8_t> earlier{0, 14, 0, kMemoryRead, 0, 0, 0x02, 0x00, 0, 16};
  line().in.push_back(0x00);
  for (uint8_t b : zym::testing::replyFrame(earlier, 0, std::vector<uint8_t>(16, 0xEE))) line().in.push_back(b);
  for (int i = 0; i < 16; ++i) gateway.module(1).memory()[0x100 + i] = static_cast<uint8_t>(0x40 + i);
  gateway.clearRecords();
  uint8_t buffer[16] = {};
  ASSERT_EQ(gate().parallelRead(0x100, buffer, 16), VRS_OK);
  EXPECT_EQ(std::memcmp(buffer, gateway.module(1).memory() + 0x100, 16), 0);
  EXPECT_EQ(requestsOf(3).size(), 1u);
  EXPECT_TRUE(line().in.empty());
}

TEST_F(Core, AreaTransfersThatDoNotFitTheBuffersAreRefusedBeforeSending) {
  ASSERT_EQ(select(3), VRS_OK);
  std::vector<uint8_t> buffer(600, 0x3C);
  gateway.clearRecords();
  EXPECT_EQ(gate().readArea(dpram::Area::Fieldbus, 0, buffer.data(), 591, kTimeout), VRS_BAD_PARAMETER);
  EXPECT_EQ(gate().writeArea(dpram::Area::Fieldbus, 0, buffer.data(), 589, kTimeout), VRS_BAD_PARAMETER);
  EXPECT_TRUE(gateway.requests().empty());
  // The largest that fit go out whole (the gateway's module checks the window).
  EXPECT_EQ(gate().writeArea(dpram::Area::In, 0, buffer.data(), 588, kTimeout), VRS_OK);
  EXPECT_EQ(gate().readArea(dpram::Area::In, 0, buffer.data(), 590, kTimeout), VRS_OK);
  ASSERT_EQ(requestsOf(46).size(), 1u);
  EXPECT_EQ(requestsOf(46)[0].body.size(), 2u + 4 + 588);
}

TEST_F(Core, ClosedLinkAnswers10) {
  ASSERT_EQ(select(3), VRS_OK);
  h->GatewayLinkOpen = 0;
  uint8_t b[4];
  Mail m{};
  VrsModuleInfo info{};
  info.Size = 24;
  PscBlock block{};
  block.Code = 1;
  block.Length = 1;
  EXPECT_EQ(gate().moduleInfo(&info, kTimeout), VRS_NOT_OPEN);
  EXPECT_EQ(gate().sendMail(&m, kTimeout), VRS_NOT_OPEN);
  EXPECT_EQ(gate().parallelRead(0, b, 4), VRS_NOT_OPEN);
  EXPECT_EQ(gate().providerCommand(&block), VRS_NOT_OPEN);
  EXPECT_EQ(gate().setApplicationLed(0, 1), VRS_NOT_OPEN);
}

// A router without the provider report: the serial path carries the
// dual-port memory algorithm over gateway memory commands.
class EngineRoute : public Core {
 protected:
  void SetUp() override {
    Core::SetUp();
    api = zym::testing::fakeRouter(false);
    ASSERT_EQ(select(3), VRS_OK);
    ASSERT_EQ(h->ProviderKnown, 0);
    gateway.clearRecords();
  }
};

TEST_F(EngineRoute, RegistersGoThroughVerifiedAccessesWithThreeTries) {
  VrsModuleInfo info{};
  info.Size = 24;
  ASSERT_EQ(gate().moduleInfo(&info, kTimeout), VRS_OK);
  const sim::SModuleIdentity id;
  EXPECT_EQ(info.ModuleType, id.moduleType);
  EXPECT_EQ(info.ControlWord14, id.controlWord14);
  EXPECT_TRUE(requestsOf(32).empty());
  auto verified = requestsOf(5);
  ASSERT_FALSE(verified.empty());
  for (auto& r : verified) EXPECT_EQ(be16(r.body.data() + 4), 3);
}

TEST_F(EngineRoute, CommandThreeMailOf0x4004CarriesExactly38DataBytes) {
  Mail mail{};
  mail.Header.MsgInfo = 0x4004;
  mail.Header.Command = 3;
  mail.Header.DataSize = 8;
  for (int i = 0; i < 256; ++i) mail.Data[i] = static_cast<uint8_t>(0x80 + i);
  ASSERT_EQ(gate().sendMail(&mail, kTimeout), VRS_OK);
  std::vector<uint16_t> dataWrites;
  for (auto& r : requestsOf(4))
    if (be16(r.body.data()) == 0xC20) dataWrites.push_back(be16(r.body.data() + 2));
  EXPECT_EQ(dataWrites, std::vector<uint16_t>{38});
  Mail back{};
  ASSERT_EQ(gate().receiveMail(&back, kTimeout), VRS_OK);
  EXPECT_EQ(back.Header.DataSize, 8);
  EXPECT_EQ(std::memcmp(back.Data, mail.Data, 8), 0);

  // Any other mail carries min(DataSize, 256) bytes, in pieces of 200.
  gateway.clearRecords();
  mail.Header.Command = 4;
  mail.Header.DataSize = 300;
  ASSERT_EQ(gate().sendMail(&mail, kTimeout), VRS_OK);
  std::vector<std::pair<uint16_t, uint16_t>> pieces;
  for (auto& r : requestsOf(4))
    if (be16(r.body.data()) >= 0xC20 && be16(r.body.data()) < 0xD20)
      pieces.emplace_back(be16(r.body.data()), be16(r.body.data() + 2));
  EXPECT_EQ(pieces, (std::vector<std::pair<uint16_t, uint16_t>>{{0xC20, 200}, {0xCE8, 56}}));
  ASSERT_EQ(gate().receiveMail(&back, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(back.Data, mail.Data, 256), 0);
}

TEST_F(EngineRoute, MemoryReadIsCutInto200BytePieces) {
  std::vector<uint8_t> buffer(450);
  ASSERT_EQ(gate().parallelRead(0x100, buffer.data(), 450), VRS_OK);
  std::vector<std::pair<uint16_t, uint16_t>> pieces;
  for (auto& r : requestsOf(3)) pieces.emplace_back(be16(r.body.data()), be16(r.body.data() + 2));
  EXPECT_EQ(pieces, (std::vector<std::pair<uint16_t, uint16_t>>{{0x100, 200}, {0x1C8, 200}, {0x290, 50}}));
  EXPECT_EQ(std::memcmp(buffer.data(), gateway.module(1).memory() + 0x100, 450), 0);
  gateway.clearRecords();
  EXPECT_EQ(gate().parallelRead(0x100, buffer.data(), 0), VRS_OK);
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(EngineRoute, OnlyTheResetLineIsServedAmongProviderCommands) {
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> data;
    VrsResult result;
    uint32_t answer;
  } cases[] = {
      {"line 0", 1, {0}, VRS_OK, PSC_ANSWER_DONE},
      {"line 1", 1, {1}, VRS_OK, PSC_ANSWER_DONE},
      {"line 2", 1, {2}, PR_FAILED, PSC_ANSWER_BAD_PARAMETER},
      {"two bytes", 1, {1, 0}, PR_FAILED, PSC_ANSWER_WRONG_LENGTH},
      {"wait", 2, {10, 0}, PR_FAILED, PSC_ANSWER_NOT_SUPPORTED},
      {"LED", 3, {0, 1}, PR_FAILED, PSC_ANSWER_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    PscBlock block{};
    block.Code = c.code;
    block.Length = static_cast<uint8_t>(c.data.size());
    std::memcpy(block.Data, c.data.data(), c.data.size());
    EXPECT_EQ(gate().providerCommand(&block), c.result) << c.name;
    EXPECT_EQ(block.Code, c.answer) << c.name;
    EXPECT_EQ(block.Length, 0) << c.name;
  }
  auto lines = requestsOf(7);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].body, std::vector<uint8_t>{0});
  EXPECT_EQ(lines[1].body, std::vector<uint8_t>{1});
  EXPECT_TRUE(gateway.module(1).resetLine());
  EXPECT_EQ(gate().setApplicationLed(0, 1), PR_FAILED);

  sim::XGatewayFaults faults;
  faults.status[7] = 0x55;
  gateway.setFaults(faults);
  PscBlock block{};
  block.Code = 1;
  block.Length = 1;
  EXPECT_EQ(gate().providerCommand(&block), PR_FAILED);
  EXPECT_EQ(block.Code, 0x08000055u);
}

// ---- settings in the registry and the dialog ----

TEST_F(Core, UserSelectWritesTheSettingsBackIntoTheUsersHive) {
  writeBlock(10000, {2, 0});
  line().userPathId = 10000;
  ui::ScriptedBackend ui;
  ui.expectDialog([](ui::DialogLogic& logic) {
    auto& form = static_cast<TConfigForm&>(logic);
    EXPECT_EQ(form.VR_Slot.itemIndex, 1);
    EXPECT_EQ(form.VR_Timeout, "2");
    return TConfigForm::mrCancel;
  });
  uint32_t id = 0;
  ASSERT_EQ(userSelectPath(api, &id, &h, clock), VRS_OK);
  EXPECT_EQ(id, 10000u);
  EXPECT_EQ(storedBlock(10000, registry::Hive::CurrentUser), (std::vector<uint8_t>{2, 0, 0, 0, 1, 2}));
  EXPECT_FALSE(storedBlock(10000, registry::Hive::LocalMachine));
  EXPECT_EQ(gateway.slotSelections().at(0)[5], 8);
  EXPECT_EQ(gateway.slotSelections().at(0)[6], 1);
  EXPECT_TRUE(ui.unexpected().empty());
}

TEST_F(Core, DialogOkKeepsTheOtherBytesAndBecomesTheDefaultForLaterSelects) {
  writeBlock(6, {12, 0, 3, 0, 1, 4, 6, 7, 8, 9, 10, 11});
  writeBlock(7, {8, 0, 3, 0, 1, 9, 0, 0});
  line().userPathId = 6;
  ui::ScriptedBackend ui;
  ui.expectDialog([](ui::DialogLogic& logic) {
    auto& form = static_cast<TConfigForm&>(logic);
    form.VR_Slot.itemIndex = 0;
    form.VR_Timeout = "3";
    return form.OKButtonClick() ? TConfigForm::mrOk : TConfigForm::mrCancel;
  });
  uint32_t id = 0;
  ASSERT_EQ(userSelectPath(api, &id, &h, clock), VRS_OK);
  EXPECT_EQ(storedBlock(6, registry::Hive::LocalMachine),
            (std::vector<uint8_t>{12, 0, 3, 0, 0, 3, 6, 7, 8, 9, 10, 11}));
  ASSERT_EQ(destroyPath(api, h, clock), VRS_OK);
  h = nullptr;
  gateway.clearRecords();
  ASSERT_EQ(select(7), VRS_OK);
  EXPECT_EQ(gateway.slotSelections().at(0)[5], 12);
  EXPECT_EQ(gateway.slotSelections().at(0)[6], 0);
  EXPECT_EQ(storedBlock(7, registry::Hive::LocalMachine), (std::vector<uint8_t>{8, 0, 3, 0, 1, 9, 0, 0}));
}

TEST_F(Core, UnreadableRegistryIsReportedAndGivesUpperWithTwoSeconds) {
  const std::string hive = registry::hivePath(registry::Hive::LocalMachine);
  {
    FILE* f = std::fopen(hive.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("this is no registry file\n", f);
    std::fclose(f);
  }
  ui::ScriptedBackend ui;
  ui.expectBox("Cannot configure", "Could not retrieve path information from the registry!", ui::Answer::Ok);
  VrsResult r = select(8);
  std::remove(hive.c_str());
  ASSERT_EQ(r, VRS_OK);
  EXPECT_TRUE(ui.unexpected().empty());
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].icon, ui::Icon::Error);
  EXPECT_EQ(gateway.slotSelections().at(0)[5], 8);
  EXPECT_EQ(gateway.slotSelections().at(0)[6], 1);
}

TEST(ConfigForm, ShowAndOk) {
  struct Case {
    const char* name;
    unsigned shownSlot;
    int item;             // -1: leave the shown item
    const char* timeout;  // entered text
    bool closes;
    const char* box;      // text of the error box, "" for none
    unsigned slot, seconds;
  } cases[] = {
      {"lower 3", 1, 0, "3", true, "", 0, 3},
      {"upper 16", 0, 1, "16", true, "", 1, 16},
      {"zero", 1, -1, "0", true, "", 1, 0},
      {"blanks around", 0, -1, " 7 ", true, "", 0, 7},
      {"above 16", 1, 0, "17", false, "Please specify timeout between 0 and 16", 1, 2},
      {"negative", 1, 0, "-1", false, "Please specify timeout between 0 and 16", 1, 2},
      {"no number", 1, 0, "abc", false, "'abc' is not a valid integer value", 1, 2},
      {"empty", 1, 0, "", false, "'' is not a valid integer value", 1, 2},
      {"slot out of the list", 5, -1, "2", true, "", 1, 2},
  };
  for (const auto& c : cases) {
    ui::ScriptedBackend ui;
    if (*c.box) ui.expectBox("Error", c.box, ui::Answer::Ok);
    TConfigForm form;
    form.FormShow(c.shownSlot, 2);
    EXPECT_EQ(form.VR_Timeout, "2") << c.name;
    EXPECT_EQ(form.VR_Slot.itemIndex, c.shownSlot < 2 ? static_cast<int>(c.shownSlot) : -1) << c.name;
    if (c.item >= 0) form.VR_Slot.itemIndex = c.item;
    form.VR_Timeout = c.timeout;
    EXPECT_EQ(form.OKButtonClick(), c.closes) << c.name;
    EXPECT_EQ(form.Slot, c.slot) << c.name;
    EXPECT_EQ(form.Timeout, c.seconds) << c.name;
    EXPECT_TRUE(ui.unexpected().empty()) << c.name;
    if (*c.box) {
      ASSERT_EQ(ui.boxes().size(), 1u) << c.name;
      EXPECT_EQ(ui.boxes()[0].icon, ui::Icon::Error) << c.name;
    }
  }
  TConfigForm fresh;
  EXPECT_EQ(fresh.Caption, "Gateway Settings");
  EXPECT_EQ(fresh.VR_Slot.items, (std::vector<std::string>{"Lower", "Upper"}));
  EXPECT_EQ(fresh.VR_Slot.itemIndex, 1);
  EXPECT_EQ(fresh.VR_Timeout, "2");
}

}  // namespace
