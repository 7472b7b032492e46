// The gateway library end to end: the real vrsgate.so, pathrouter.so and
// serialpath.so, a pseudo-terminal mapped as COM4, and the simulated gateway
// with its two module slots on the far end.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "gateway_library.h"
#include "config_form.h"
#include "path_form.h"
#include "platform/line_time.h"
#include "platform/registry.h"
#include "platform/ui_script.h"
#include "sim/xgateway.h"
#include "sim/xgateway_unit.h"

using namespace zym;
using zym::sim::XGateway;

namespace {

constexpr uint32_t kPathId = 4;
constexpr uint16_t kTimeout = 3000;
const char* const kPathKey = "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\4";

void writeBlock(const std::vector<uint8_t>& block) {
  auto k = registry::RegKey::open(registry::Hive::LocalMachine, kPathKey, registry::Access::Full, true);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->writeString("User Name", "Gateway line"), registry::Status::Ok);
  ASSERT_EQ(k->writeString("Transport provider", "serialpath.so"), registry::Status::Ok);
  ASSERT_EQ(k->writeBinary("Configuration", block), registry::Status::Ok);
}

std::vector<uint8_t> readBlock() {
  auto k = registry::RegKey::open(registry::Hive::LocalMachine, kPathKey, registry::Access::Read);
  if (!k) return {};
  return k->readBinary("Configuration").value_or(std::vector<uint8_t>{});
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Mail makeMail(uint16_t size) {
  Mail m{};
  m.Header.MsgId = 0x0203;
  m.Header.MsgInfo = 0x0040;
  m.Header.Command = 0x11;
  m.Header.DataSize = size;
  m.Header.Extended[7] = 0xBEEF;
  for (int i = 0; i < 256; ++i) m.Data[i] = static_cast<uint8_t>(i * 7 + 1);
  return m;
}

class GatewayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM4, slot 1 "Upper", 2 s.
    writeBlock({8, 0, 4, 0, 1, 2, 0, 0});
    std::string error;
    ASSERT_TRUE(gateway.startOnPty("COM4", &error)) << error;
    for (int slot = 0; slot < 2; ++slot)
      ASSERT_TRUE(waitFor([&] { return gateway.module(slot).running(); })) << "slot " << slot;
  }
  XGateway gateway;
};

TEST_F(GatewayE2e, UpperSlotServesTheModuleThenTheDialogSettingsHoldForTheNextSelect) {
  VrsHandle* h = nullptr;
  ASSERT_EQ(GATE(VRS_SelectPath)(kPathId, &h), VRS_OK);
  ASSERT_NE(h, nullptr);
  auto* g = reinterpret_cast<GatewayHandle*>(h);
  EXPECT_EQ(h->PathType, PATH_TYPE_SERIAL);
  EXPECT_EQ(g->GatewaySlot, 1);
  EXPECT_EQ(g->GatewayTimeout, 2);
  EXPECT_EQ(g->GatewayLinkOpen, 1);
  EXPECT_EQ(g->ProviderKnown, 1);
  const std::array<uint8_t, 9> upper2s{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3};
  ASSERT_EQ(gateway.slotSelections().size(), 1u);
  EXPECT_EQ(gateway.slotSelections()[0], upper2s);
  EXPECT_EQ(gateway.selectedSlot(), 1);

  // Module information of the Upper module.
  VrsModuleInfo info{};
  info.Size = 24;
  ASSERT_EQ(GATE(VRS_ModuleInfo)(h, &info, kTimeout), VRS_OK);
  const sim::SModuleIdentity id;
  EXPECT_EQ(info.Size, 24);
  EXPECT_EQ(info.ModuleType, id.moduleType);
  EXPECT_EQ(info.FieldbusType, id.fieldbusType);
  EXPECT_EQ(info.ControlLong6, id.controlLong6);
  EXPECT_EQ(info.BootloaderVersion, id.bootloaderVersion);
  EXPECT_EQ(info.ControlByte25, id.controlByte25);

  // A 256-byte mail, echoed by the Upper module.
  Mail sent = makeMail(256);
  ASSERT_EQ(GATE_AS(VRS_MailFn, VRS_SendMail)(h, &sent, kTimeout), VRS_OK);
  Mail back{};
  ASSERT_EQ(GATE_AS(VRS_MailFn, VRS_ReceiveMail)(h, &back, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(&back, &sent, sizeof sent), 0);
  EXPECT_EQ(gateway.module(1).receivedMails().size(), 1u);
  EXPECT_TRUE(gateway.module(0).receivedMails().empty());

  // An In-area write, read back.
  std::vector<uint8_t> data(300), read(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0xA5);
  ASSERT_EQ(GATE_AS(VRS_WriteAreaFn, VRS_WriteInArea)(h, 0x10, data.data(), 300, kTimeout), VRS_OK);
  ASSERT_EQ(GATE_AS(VRS_ReadAreaFn, VRS_ReadInArea)(h, 0x10, read.data(), 300, kTimeout), VRS_OK);
  EXPECT_EQ(read, data);
  EXPECT_EQ(std::memcmp(gateway.module(1).memory() + 0x810, data.data(), data.size()), 0);

  // Reset: the module restarts and runs again.
  const unsigned boots = gateway.module(1).boots();
  ASSERT_EQ(GATE(VRS_Reset)(h, VRS_RESET_RESTART, 5000), VRS_OK);
  EXPECT_GT(gateway.module(1).boots(), boots);
  EXPECT_EQ(gateway.module(0).boots(), 1u);
  ASSERT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
  EXPECT_FALSE(gateway.linkOpen());

  // The engineer picks the path and sets "Lower" with 3 s.
  gateway.clearRecords();
  ui::ScriptedBackend ui;
  ui.expectDialog([](ui::DialogLogic& logic) {
    EXPECT_EQ(logic.dialogName(), "TPathForm");
    auto& form = static_cast<router::TPathForm&>(logic);
    form.PageControlChange(router::TPathForm::SerialTab);
    form.GridSelectCell(router::TPathForm::SerialTab, 0);
    return form.OkButtonClick() ? router::TPathForm::mrOk : router::TPathForm::mrCancel;
  });
  ui.expectDialog([](ui::DialogLogic& logic) {
    EXPECT_EQ(logic.dialogName(), "TConfigForm");
    auto& form = static_cast<vrsgate::TConfigForm&>(logic);
    EXPECT_EQ(form.VR_Slot.itemIndex, 1);
    EXPECT_EQ(form.VR_Timeout, "2");
    form.VR_Slot.itemIndex = 0;
    form.VR_Timeout = "3";
    return form.OKButtonClick() ? vrsgate::TConfigForm::mrOk : vrsgate::TConfigForm::mrCancel;
  });
  uint32_t chosen = 0;
  h = nullptr;
  ASSERT_EQ(GATE(VRS_UserSelectPath)(&chosen, &h), VRS_OK);
  EXPECT_TRUE(ui.unexpected().empty());
  EXPECT_EQ(chosen, kPathId);
  g = reinterpret_cast<GatewayHandle*>(h);
  EXPECT_EQ(g->GatewaySlot, 0);
  EXPECT_EQ(g->GatewayTimeout, 3);
  EXPECT_EQ(readBlock(), (std::vector<uint8_t>{8, 0, 4, 0, 0, 3, 0, 0}));
  ASSERT_EQ(gateway.slotSelections().size(), 1u);
  EXPECT_EQ(gateway.slotSelections()[0][5], 12);
  EXPECT_EQ(gateway.slotSelections()[0][6], 0);
  EXPECT_EQ(gateway.selectedSlot(), 0);
  ASSERT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);

  // The next select takes the dialog's values, not the registry's.
  writeBlock({8, 0, 4, 0, 1, 7, 0, 0});
  gateway.clearRecords();
  h = nullptr;
  ASSERT_EQ(GATE(VRS_SelectPath)(kPathId, &h), VRS_OK);
  g = reinterpret_cast<GatewayHandle*>(h);
  EXPECT_EQ(g->GatewaySlot, 0);
  EXPECT_EQ(g->GatewayTimeout, 3);
  ASSERT_EQ(gateway.slotSelections().size(), 1u);
  EXPECT_EQ(gateway.slotSelections()[0][5], 12);
  EXPECT_EQ(gateway.slotSelections()[0][6], 0);
  info = VrsModuleInfo{};
  info.Size = 24;
  EXPECT_EQ(GATE(VRS_ModuleInfo)(h, &info, kTimeout), VRS_OK);
  ASSERT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
}

// Writes a pattern of its own at each address (in the In area, which the
// module leaves alone), length bytes each.
void fillPatterns(uint8_t* memory, std::span<const uint16_t> addresses, uint16_t length) {
  for (size_t i = 0; i < addresses.size(); ++i)
    for (int k = 0; k < length; ++k) memory[addresses[i] + k] = static_cast<uint8_t>(0x10 * (i + 1) + k);
}

// A read of length bytes at address into out, plain or verified (three
// tries).
VrsResult readAt(VrsHandle* h, bool verified, uint16_t address, uint16_t length, std::vector<uint8_t>& out) {
  out.assign(length, 0);
  return verified ? GATE(VRS_ParallelVerifyRead)(h, address, out.data(), length, 3)
                  : GATE(VRS_ParallelRead)(h, address, out.data(), length);
}

// Gateway replies name their request only by their order. A gateway that
// uses the whole time its request grants, answers after that time (so the
// library sends the request again and both answers come), repeats a reply
// or puts a stray byte before one: every read gets its own address's bytes
// or an honest failure, and the next reads are not thrown out of step.
TEST_F(GatewayE2e, ReadsGetTheirOwnBytesWhenRepliesComeLateTwiceOrBehindAStrayByte) {
  // The gateway's slot reply sets the time-out to 1 s: a request's first
  // try grants it 1 s.
  sim::XGatewayFaults slotFaults;
  slotFaults.slotTimeoutByte = 4;
  gateway.setFaults(slotFaults);
  VrsHandle* h = nullptr;
  ASSERT_EQ(GATE(VRS_SelectPath)(kPathId, &h), VRS_OK);
  auto* g = reinterpret_cast<GatewayHandle*>(h);
  ASSERT_EQ(g->GatewayTimeout, 1);
  uint8_t* memory = gateway.module(g->GatewaySlot).memory();
  constexpr uint16_t kAddresses[3] = {0x820, 0x880, 0x8E0};  // In area: the module leaves it alone
  constexpr uint16_t kLength = 16;
  constexpr int kReplyBytes = 10 + kLength;
  fillPatterns(memory, kAddresses, kLength);
  auto expectedAt = [&](uint16_t address) { return std::vector<uint8_t>(memory + address, memory + address + kLength); };

  struct Case {
    const char* name;
    std::string faults;   // on the first request of the case: the read of kAddresses[0]
    bool failureAllowed;  // an honest failure instead of the first read's bytes
    int waitingAfter;     // bytes that wait on the line before the next read
  } cases[] = {
      // Granted 1 s; the answer comes 1 s after the request arrived.
      {"uses its whole time", "late-at=1,late-ms=1000", false, 0},
      // Past the grant by less than a tick of the gateway's clock.
      {"answers a tick late", "late-at=1,late-ms=1100", false, 0},
      // After the first try's time (1 s granted, plus a tick and the line
      // times) and well inside the second's.
      {"answers after its time", "late-at=1,late-ms=2000", false, 0},
      {"answers twice", "duplicate-at=1", false, kReplyBytes},
      {"stray byte before the answer", "stray-at=1", true, 0},
  };
  for (bool verified : {false, true}) {
    for (const Case& c : cases) {
      const std::string name = std::string(verified ? "verified read, " : "read, ") + c.name;
      sim::XGatewayFaults faults = slotFaults;
      std::string error;
      ASSERT_TRUE(sim::parseXGatewayFaults(c.faults, faults, &error)) << error;
      gateway.setFaults(faults);
      auto read = [&](uint16_t address, std::vector<uint8_t>& out) { return readAt(h, verified, address, kLength, out); };
      std::vector<uint8_t> got;
      const VrsResult first = read(kAddresses[0], got);
      if (!(c.failureAllowed && first != VRS_OK)) {
        EXPECT_EQ(first, VRS_OK) << name;
        EXPECT_EQ(got, expectedAt(kAddresses[0])) << name;
      }
      if (c.waitingAfter) {
        ASSERT_TRUE(gateway.pty().waitForWaiting(c.waitingAfter)) << name;
      }
      for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(read(kAddresses[i], got), VRS_OK) << name << ", read " << i + 1;
        EXPECT_EQ(got, expectedAt(kAddresses[i])) << name << ", read " << i + 1;
      }
    }
  }
  gateway.setFaults({});
  EXPECT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
}

// A gateway that answers in order, every request it heard, however late: a
// reply that comes after its try's time (both the request and its resend
// get answered), or a stall that makes a read give up before the gateway
// answers everything queued, never answers a later read. Each read gets its
// own address's bytes or an honest failure; a gateway at its grant plus a
// tick of its clock is served as before.
TEST_F(GatewayE2e, InOrderLateRepliesNeverAnswerALaterRead) {
  sim::XGatewayFaults slotFaults;
  slotFaults.slotTimeoutByte = 4;  // 1 s: the first try grants 1 s
  gateway.setFaults(slotFaults);
  VrsHandle* h = nullptr;
  ASSERT_EQ(GATE(VRS_SelectPath)(kPathId, &h), VRS_OK);
  auto* g = reinterpret_cast<GatewayHandle*>(h);
  ASSERT_EQ(g->GatewayTimeout, 1);
  uint8_t* memory = gateway.module(g->GatewaySlot).memory();
  constexpr uint16_t kAddresses[4] = {0x820, 0x860, 0x8A0, 0x8E0};  // In area: the module leaves it alone
  constexpr uint16_t kLength = 16;
  fillPatterns(memory, kAddresses, kLength);
  auto expectedAt = [&](uint16_t address) { return std::vector<uint8_t>(memory + address, memory + address + kLength); };

  struct Case {
    const char* name;
    std::string faults;
    bool firstMayFail;  // the first read may end in an honest failure
  } cases[] = {
      // Past the 1-s grant and the try's wait: try 1 times out, the resend
      // is answered too.
      {"every reply 1.45 s late", "late-all,late-ms=1450", false},
      // Three tries end before the gateway answers the first of them.
      {"a 5-s stall on the first read", "late-at=1,late-ms=5000", true},
      {"every reply at the grant plus a tick", "late-all,late-ms=1250", false},
  };
  for (bool verified : {false, true}) {
    for (const Case& c : cases) {
      const std::string name = std::string(verified ? "verified read, " : "read, ") + c.name;
      sim::XGatewayFaults faults = slotFaults;
      std::string error;
      ASSERT_TRUE(sim::parseXGatewayFaults(c.faults, faults, &error)) << error;
      gateway.setFaults(faults);
      auto read = [&](uint16_t address, std::vector<uint8_t>& out) { return readAt(h, verified, address, kLength, out); };
      for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> got;
        const VrsResult r = read(kAddresses[i], got);
        if (i == 0 && c.firstMayFail && r != VRS_OK) {
          EXPECT_EQ(r, VRS_GATEWAY_SILENT) << name;
          continue;
        }
        EXPECT_EQ(r, VRS_OK) << name << ", read " << i + 1;
        EXPECT_EQ(got, expectedAt(kAddresses[i])) << name << ", read " << i + 1;
      }
      // What the gateway still owes is settled before the next case's faults.
      gateway.setFaults(slotFaults);
      std::vector<uint8_t> got;
      EXPECT_EQ(read(kAddresses[0], got), VRS_OK) << name << ", after";
      EXPECT_EQ(got, expectedAt(kAddresses[0])) << name << ", after";
    }
  }
  gateway.setFaults({});
  EXPECT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
}

// A line that loses one frame in 30 (a request the gateway does not hear, or
// its reply lost on the way; seeded, so the same frames each run) to a
// gateway that answers what it hears at once: 300 reads of known patterns
// each get their own bytes, and the run takes no longer than the same reads
// on a clean line plus, for each frame lost, one resend (the first try's
// wait), one grant for the copy that may still come (that wait and the line
// times again), and the quiet check behind the next reply.
TEST_F(GatewayE2e, ALineThatLosesOneFrameIn30CostsEachLossOneResendAndOneGrant) {
  sim::XGatewayFaults slotFaults;
  slotFaults.slotTimeoutByte = 4;  // 1 s: the first try grants 1 s
  gateway.setFaults(slotFaults);
  VrsHandle* h = nullptr;
  ASSERT_EQ(GATE(VRS_SelectPath)(kPathId, &h), VRS_OK);
  auto* g = reinterpret_cast<GatewayHandle*>(h);
  ASSERT_EQ(g->GatewayTimeout, 1);
  uint8_t* memory = gateway.module(g->GatewaySlot).memory();
  constexpr uint16_t kAddresses[8] = {0x820, 0x840, 0x860, 0x880, 0x8A0, 0x8C0, 0x8E0, 0x900};  // In area
  constexpr uint16_t kLength = 16;
  constexpr int kReads = 300;
  fillPatterns(memory, kAddresses, kLength);
  auto run = [&](const sim::XGatewayFaults& faults, const char* name) {
    gateway.setFaults(faults);
    int wrong = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) {
      const uint16_t address = kAddresses[i % 8];
      std::vector<uint8_t> got;
      const VrsResult r = readAt(h, false, address, kLength, got);
      if (r != VRS_OK || got != std::vector<uint8_t>(memory + address, memory + address + kLength)) {
        if (++wrong <= 3) ADD_FAILURE() << name << ", read " << i + 1 << ": result " << r;
      }
    }
    EXPECT_EQ(wrong, 0) << name;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  const auto clean = run(slotFaults, "clean line");
  sim::XGatewayFaults noisy = slotFaults;
  std::string error;
  ASSERT_TRUE(sim::parseXGatewayFaults("lose=30:5", noisy, &error)) << error;
  const auto lossy = run(noisy, "noisy line");
  const auto lost = gateway.losses();
  const unsigned losses = lost.requests + lost.replies;
  EXPECT_GT(losses, 0u);
  // The protocol's figures at a 1-s time-out: the first try's wait is the
  // second its request grants, a tick of the gateway's clock and the
  // request's (12 bytes) and the longest reply's (600 bytes) time on the
  // line; the quiet check is a tick and a longest reply.
  const uint32_t lineMs = zym::lineTimeMs(12, 57600) + zym::lineTimeMs(600, 57600);
  const uint32_t resendMs = 1000 + 250 + lineMs;
  const uint32_t grantMs = resendMs + lineMs;
  const uint32_t quietCheckMs = 250 + zym::lineTimeMs(600, 57600);
  // A busy machine may slow any read of either run.
  const std::chrono::milliseconds margin(10000);
  const auto budget = clean + losses * std::chrono::milliseconds(resendMs + grantMs + quietCheckMs) + margin;
  EXPECT_LE(lossy.count(), budget.count()) << losses << " frames lost (" << lost.requests << " requests, "
                                          << lost.replies << " replies); clean run " << clean.count() << " ms";
  std::printf("clean %lld ms, noisy %lld ms, %u lost (%u requests, %u replies), budget %lld ms\n",
              static_cast<long long>(clean.count()), static_cast<long long>(lossy.count()), losses, lost.requests,
              lost.replies, static_cast<long long>(budget.count()));
  gateway.setFaults({});
  EXPECT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
}

// A freshly started gateway unit has printed its power-up text, which still
// waits on the line when the library selects the slot: the selection reads
// the gateway's reply, not the text.
TEST(GatewayUnit, FreshlyStartedUnitAnswersTheSlotSelection) {
  writeBlock({8, 0, 4, 0, 1, 2, 0, 0});
  sim::XGatewayUnit unit;
  std::string error;
  ASSERT_TRUE(unit.start("COM4", {}, &error)) << error;
  const std::string text = "\r\nX-gateway firmware started\r\n";
  ASSERT_TRUE(unit.board().pty().waitForWaiting(static_cast<int>(text.size())));
  VrsHandle* h = nullptr;
  ASSERT_EQ(GATE(VRS_SelectPath)(kPathId, &h), VRS_OK);
  auto* g = reinterpret_cast<GatewayHandle*>(h);
  EXPECT_EQ(g->GatewayLinkOpen, 1);
  EXPECT_EQ(unit.gateway().selectedSlot(), g->GatewaySlot);
  VrsModuleInfo info{};
  info.Size = 24;
  ASSERT_EQ(GATE(VRS_ModuleInfo)(h, &info, kTimeout), VRS_OK);
  EXPECT_EQ(info.ModuleType, sim::SFlashModule::identity().moduleType);
  EXPECT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
  unit.stop();
}

}  // namespace
