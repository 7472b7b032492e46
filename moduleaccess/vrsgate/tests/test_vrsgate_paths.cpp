// Every call of the real vrsgate.so over the router: on a serial path through
// the serial provider on a pseudo-terminal to the simulated gateway, and on
// a parallel path through the PCI provider on the fake PCI tree, where the
// library runs the dual-port memory algorithm itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "gateway_library.h"
#include "platform/registry.h"
#include "platform/ui_script.h"
#include "sim/remote_server.h"
#include "sim/smodule_pci.h"
#include "sim/xgateway.h"
#include "test_scratch.h"

using namespace zym;
using zym::sim::XGateway;

namespace {

// These tests call the gateway library's exports through GATE and GATE_AS and compare each result
// with what the simulated module and gateway saw on the far end. A path must be in the registry
// before it is selected, so the fixtures write it with addPath, start the simulation and wait
// until its modules run; the select then yields the handle that the other calls take. On the
// serial paths a call becomes gateway requests, which the simulation records and the tests count.
// On the parallel path the module's memory is checked directly. Each kind of path has its own id,
// so one test's registry entry does not overwrite another's.
constexpr uint32_t kSerialPath = 5, kPciPath = 6, kRemoteSerialPath = 7;
constexpr uint16_t kTimeout = 3000;

// Reads a big-endian word, the order used in request bodies: the bytes 0x0C, 0xC8 give 0xCC8.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The type picks the Parallel or Serial branch of the key and the id is its last part, so writing
// the same type and id again replaces the entry. The user name "Path <id>" is what VRS_PathName
// later returns.
void addPath(int type, uint32_t id, const std::string& provider, const std::vector<uint8_t>& config) {
  const std::string key = std::string("\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\") +
                          (type == PATH_TYPE_PARALLEL ? "Parallel\\" : "Serial\\") + std::to_string(id);
  auto k = registry::RegKey::open(registry::Hive::LocalMachine, key, registry::Access::Full, true);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->writeString("User Name", "Path " + std::to_string(id)), registry::Status::Ok);
  ASSERT_EQ(k->writeString("Transport provider", provider), registry::Status::Ok);
  ASSERT_EQ(k->writeBinary("Configuration", config), registry::Status::Ok);
}

// Polls about once a millisecond for at least five seconds. The check after the loop counts a
// condition that comes true during the last sleep.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The other arguments point at real buffers, so the null handle is what each call has to refuse.
// The index in a failure message is the position in this array, counted from 0: export 3 is
// VRS_ParallelRead. VRS_SetMinTimeout takes no handle and therefore stands apart and succeeds.
TEST(NullHandle, EveryExportAnswers10) {
  uint8_t b[4] = {};
  Mail m{};
  VrsModuleInfo info{};
  VrsModuleStatus status{};
  PscBlock block{};
  const char* name = nullptr;
  const VrsResult results[] = {
      GATE(VRS_DestroyPath)(nullptr),
      GATE(VRS_PathName)(nullptr, &name),
      GATE(VRS_ProviderSpecificCommand)(nullptr, &block),
      GATE(VRS_ParallelRead)(nullptr, 0, b, 4),
      GATE(VRS_ParallelWrite)(nullptr, 0, b, 4),
      GATE(VRS_ParallelVerifyRead)(nullptr, 0, b, 4, 3),
      GATE(VRS_ParallelVerifyWrite)(nullptr, 0, b, 4, 3),
      GATE_AS(VRS_ReadAreaFn, VRS_ReadControlArea)(nullptr, 0, b, 4, 10),
      GATE_AS(VRS_ReadAreaFn, VRS_ReadFieldbusArea)(nullptr, 0, b, 4, 10),
      GATE_AS(VRS_ReadAreaFn, VRS_ReadInArea)(nullptr, 0, b, 4, 10),
      GATE_AS(VRS_ReadAreaFn, VRS_ReadOutArea)(nullptr, 0, b, 4, 10),
      GATE_AS(VRS_WriteAreaFn, VRS_WriteControlArea)(nullptr, 0, b, 4, 10),
      GATE_AS(VRS_WriteAreaFn, VRS_WriteFieldbusArea)(nullptr, 0, b, 4, 10),
      GATE_AS(VRS_WriteAreaFn, VRS_WriteInArea)(nullptr, 0, b, 4, 10),
      GATE_AS(VRS_AreaMaskFn, VRS_RequestArea)(nullptr, 1, 10),
      GATE_AS(VRS_AreaMaskFn, VRS_ReleaseArea)(nullptr, 1, 10),
      GATE_AS(VRS_MailFn, VRS_SendMail)(nullptr, &m, 10),
      GATE_AS(VRS_MailFn, VRS_ReceiveMail)(nullptr, &m, 10),
      GATE(VRS_ModuleInfo)(nullptr, &info, 10),
      GATE(VRS_ModuleStatus)(nullptr, &status, 10),
      GATE(VRS_Reset)(nullptr, 0, 10),
      GATE(VRS_SetDpramSize)(nullptr, 4096),
      GATE(VRS_SetApplicationLed)(nullptr, 0, 1),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], VRS_NOT_OPEN) << "export " << i;
  EXPECT_EQ(GATE(VRS_SetMinTimeout)(0), VRS_OK);
}

TEST(UserSelect, CancelledPathDialogLeavesNoHandle) {
  ui::ScriptedBackend ui;
  ui.expectDialog([](ui::DialogLogic& logic) {
    EXPECT_EQ(logic.dialogName(), "TPathForm");
    return 2;  // Cancel
  });
  uint32_t id = 77;
  // A non-null start value, never dereferenced: the null check below then proves that the call
  // itself cleared the pointer.
  VrsHandle* h = reinterpret_cast<VrsHandle*>(0x10);
  EXPECT_EQ(GATE(VRS_UserSelectPath)(&id, &h), PR_CANCELLED);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(ui.unexpected().empty());
  // One dialog in total: after the cancel no configuration form may open.
  EXPECT_EQ(ui.dialogs().size(), 1u);
}

// Fixture for the serial path. It keeps the handle in h so that TearDown can close it even when a
// test stops at a failed assertion; h stays null if no select succeeded, and then nothing is
// closed.
class OverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // The block names COM5 in its third byte, slot 1 in byte 4 and a time-out of 2 s in byte 5,
    // counted from 0. The port must match the one the gateway is started on below.
    addPath(PATH_TYPE_SERIAL, kSerialPath, "serialpath.so", {8, 0, 5, 0, 1, 2, 0, 0});
    std::string error;
    ASSERT_TRUE(gateway.startOnPty("COM5", &error)) << error;
    for (int slot = 0; slot < 2; ++slot) ASSERT_TRUE(waitFor([&] { return gateway.module(slot).running(); }));
  }
  void TearDown() override {
    // Faults go first, so that closing the path does not run into one that a test left set.
    gateway.setFaults({});
    if (h) {
      EXPECT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
    }
  }
  void open() {
    ASSERT_EQ(GATE(VRS_SelectPath)(kSerialPath, &h), VRS_OK);
    // Drops the records of the select itself, so request counts in a test start from zero.
    gateway.clearRecords();
  }
  // Returns copies in the order of the gateway's record, counted since the last clearRecords.
  std::vector<XGateway::Request> requestsOf(uint8_t command) const {
    std::vector<XGateway::Request> out;
    for (auto& r : gateway.requests())
      if (r.command == command) out.push_back(r);
    return out;
  }
  // Slot 1, the one the path's configuration block selects.
  sim::SModule& upper() { return gateway.module(1); }

  XGateway gateway;
  VrsHandle* h = nullptr;
};

TEST_F(OverPty, RecordsAndAreas) {
  open();
  const sim::SModuleIdentity id;
  VrsModuleStatus status{};
  // Goes in as 13 and comes back as 14, so the call must set the field itself.
  status.Size = 13;
  ASSERT_EQ(GATE(VRS_ModuleStatus)(h, &status, kTimeout), VRS_OK);
  EXPECT_EQ(status.Size, 14);
  EXPECT_EQ(status.ControlWord34, id.controlWord34);
  EXPECT_EQ(std::memcmp(status.ControlBytes26, id.controlBytes26.data(), 6), 0);
  EXPECT_EQ(status.ControlAreaFlag, 0);

  // base is where the area starts in the module's memory and offset is counted from there: the
  // fieldbus case touches 0xE40 + 4 = 0xE44 up to 0xF6F. The In case fills 0x800 to 0x9FF, right
  // up to the Out area at 0xA00.
  struct AreaCase {
    const char* name;
    VRS_WriteAreaFn write;
    VRS_ReadAreaFn read;
    uint16_t base, offset, length;
  } cases[] = {
      {"control", GATE_AS(VRS_WriteAreaFn, VRS_WriteControlArea), GATE_AS(VRS_ReadAreaFn, VRS_ReadControlArea),
       0xFC0, 40, 20},
      {"fieldbus", GATE_AS(VRS_WriteAreaFn, VRS_WriteFieldbusArea), GATE_AS(VRS_ReadAreaFn, VRS_ReadFieldbusArea),
       0xE40, 4, 300},
      {"in", GATE_AS(VRS_WriteAreaFn, VRS_WriteInArea), GATE_AS(VRS_ReadAreaFn, VRS_ReadInArea), 0x800, 0, 512},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data(c.length), back(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + c.base);
    ASSERT_EQ(c.write(h, c.offset, data.data(), c.length, kTimeout), VRS_OK) << c.name;
    ASSERT_EQ(c.read(h, c.offset, back.data(), c.length, kTimeout), VRS_OK) << c.name;
    EXPECT_EQ(back, data) << c.name;
    // Looks at the module's memory itself. A write and a read that were both off by the same
    // distance would still agree with each other above.
    EXPECT_EQ(std::memcmp(upper().memory() + c.base + c.offset, data.data(), c.length), 0) << c.name;
  }
  // The Out area belongs to the module.
  for (int i = 0; i < 64; ++i) upper().memory()[0xA00 + 16 + i] = static_cast<uint8_t>(0xF0 ^ i);
  uint8_t out[64];
  // Offset 16 in the area at 0xA00 is address 0xA10, where the loop above put its pattern.
  ASSERT_EQ(GATE_AS(VRS_ReadAreaFn, VRS_ReadOutArea)(h, 16, out, 64, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(out, upper().memory() + 0xA10, 64), 0);
  // Every area call was one high-level command.
  EXPECT_TRUE(requestsOf(3).empty());
  EXPECT_EQ(requestsOf(37).size(), 1u);
  EXPECT_EQ(requestsOf(44).size(), 1u);

  ASSERT_EQ(GATE_AS(VRS_AreaMaskFn, VRS_RequestArea)(h, VRS_AREA_IN, kTimeout), VRS_OK);
  // The low three bits hold the requested areas. Comparing them as a whole also shows that no
  // other area was taken along.
  EXPECT_EQ(upper().moduleRegister() & 7, VRS_AREA_IN);
  ASSERT_EQ(GATE_AS(VRS_AreaMaskFn, VRS_ReleaseArea)(h, VRS_AREA_IN, kTimeout), VRS_OK);
  EXPECT_EQ(upper().moduleRegister() & 7, 0);
  // The gateway keeps its own layout; the handle's addresses stay.
  ASSERT_EQ(GATE(VRS_SetDpramSize)(h, 4096), VRS_OK);
  EXPECT_EQ(h->InArea, 0x800u);
  ASSERT_EQ(requestsOf(43).size(), 1u);
  // 4096 is 0x1000, sent high byte first.
  EXPECT_EQ(requestsOf(43)[0].body, (std::vector<uint8_t>{0x10, 0x00}));
}

TEST_F(OverPty, MailsResetLineLedAndMemory) {
  open();
  Mail mail{};
  mail.Header.MsgId = 9;
  mail.Header.DataSize = 40;
  for (int i = 0; i < 40; ++i) mail.Data[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(GATE_AS(VRS_MailFn, VRS_SendMail)(h, &mail, kTimeout), VRS_OK);
  Mail back{};
  ASSERT_EQ(GATE_AS(VRS_MailFn, VRS_ReceiveMail)(h, &back, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(&back, &mail, sizeof(MailHeader) + 40), 0);
  ASSERT_EQ(requestsOf(42).size(), 1u);
  // 74 bytes: the 40 data bytes that DataSize counts, not the whole 256-byte data field, and 34
  // more.
  EXPECT_EQ(requestsOf(42)[0].body.size(), 2u + 32 + 40);

  // The cases build on each other: the refused value 2 must leave the line as value 1 set it,
  // hence true in the last row.
  struct PscCase {
    uint8_t value;
    VrsResult result;
    uint32_t answer;
    bool line;
  } lineCases[] = {{0, VRS_OK, PSC_ANSWER_DONE, false},
                   {1, VRS_OK, PSC_ANSWER_DONE, true},
                   {2, PR_FAILED, PSC_ANSWER_BAD_PARAMETER, true}};
  for (const auto& c : lineCases) {
    // A new block for each case, because the call overwrites Code with its answer.
    PscBlock block{};
    block.Code = PSC_RESET_LINE;
    block.Length = 1;
    block.Data[0] = c.value;
    EXPECT_EQ(GATE(VRS_ProviderSpecificCommand)(h, &block), c.result) << int(c.value);
    EXPECT_EQ(block.Code, c.answer) << int(c.value);
    EXPECT_EQ(upper().resetLine(), c.line) << int(c.value);
  }
  // Refused on this path, while the same call succeeds on the parallel path in OverPci.
  EXPECT_EQ(GATE(VRS_SetApplicationLed)(h, 0, 1), PR_FAILED);
  EXPECT_EQ(upper().led(), 0);

  // 450 bytes of raw memory: three gateway reads of 200, 200 and 50.
  ASSERT_TRUE(waitFor([&] { return upper().running(); }));
  gateway.clearRecords();
  std::vector<uint8_t> raw(450);
  ASSERT_EQ(GATE(VRS_ParallelRead)(h, 0xC00, raw.data(), 450), VRS_OK);
  std::vector<std::pair<uint16_t, uint16_t>> pieces;
  // The body starts with the address and then the length, two bytes each. The addresses follow
  // from the sizes: 0xC00 + 200 = 0xCC8, and 0xCC8 + 200 = 0xD90.
  for (auto& r : requestsOf(3)) pieces.emplace_back(be16(r.body.data()), be16(r.body.data() + 2));
  EXPECT_EQ(pieces, (std::vector<std::pair<uint16_t, uint16_t>>{{0xC00, 200}, {0xCC8, 200}, {0xD90, 50}}));
  EXPECT_EQ(std::memcmp(raw.data(), upper().memory() + 0xC00, 450), 0);
  const uint8_t pattern[3] = {1, 2, 3};
  ASSERT_EQ(GATE(VRS_ParallelVerifyWrite)(h, 0x900, pattern, 3, 5), VRS_OK);
  ASSERT_EQ(requestsOf(6).size(), 1u);
  // The 5 tries travel inside the one request, in body bytes 4 and 5, instead of being made as
  // separate requests from here.
  EXPECT_EQ(be16(requestsOf(6)[0].body.data() + 4), 5);
  EXPECT_EQ(std::memcmp(upper().memory() + 0x900, pattern, 3), 0);
  const char* name = nullptr;
  ASSERT_EQ(GATE(VRS_PathName)(h, &name), VRS_OK);
  EXPECT_STREQ(name, "Path 5");
}

TEST_F(OverPty, GatewayFaults) {
  sim::XGatewayFaults faults;
  faults.refuseSlot = true;
  gateway.setFaults(faults);
  EXPECT_EQ(GATE(VRS_SelectPath)(kSerialPath, &h), VRS_PROTOCOL_ERROR);
  // The refused select must leave the handle null, since TearDown closes whatever h holds.
  EXPECT_EQ(h, nullptr);

  gateway.setFaults({});
  open();
  VrsModuleInfo info{};
  info.Size = 24;
  faults = {};
  faults.splitReplies = true;
  gateway.setFaults(faults);
  EXPECT_EQ(GATE(VRS_ModuleInfo)(h, &info, kTimeout), VRS_OK);
  EXPECT_EQ(info.ModuleType, sim::SModuleIdentity{}.moduleType);

  faults = {};
  faults.status[32] = 0x1234;
  gateway.setFaults(faults);
  // The gateway's status word becomes the call's result unchanged.
  EXPECT_EQ(GATE(VRS_ModuleInfo)(h, &info, kTimeout), 0x1234);

  faults = {};
  // One more than the 600 bytes a reply may have. The call must fail at once: the single request
  // counted below shows that it is not sent again.
  faults.lengthWord = 601;
  gateway.setFaults(faults);
  gateway.clearRecords();
  EXPECT_EQ(GATE(VRS_ModuleInfo)(h, &info, kTimeout), VRS_BAD_PARAMETER);
  EXPECT_EQ(gateway.requests().size(), 1u);
}

// A reply of the largest size the gateway may send (600 bytes) is taken.
TEST_F(OverPty, LargestReplyIsRead) {
  open();
  // 590 data bytes and the 10 bytes around them in a reply make exactly 600.
  std::vector<uint8_t> area(590);
  EXPECT_EQ(GATE_AS(VRS_ReadAreaFn, VRS_ReadInArea)(h, 0, area.data(), 590, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(area.data(), upper().memory() + 0x800, 590), 0);
}

// ---- parallel path: the PCI provider serves no fast path ----

class OverPci : public ::testing::Test {
 protected:
  // The device folder has to exist before the board opens it, and the root variable is set before
  // a test selects the path. The wait keeps tests from reaching a module that is still starting.
  void SetUp() override {
    setenv("ZYM_PCI_ROOT", root.c_str(), 1);
    std::string error;
    const std::string folder = sim::createFakePciDevice(root, sim::FakePciDevice{}, &error);
    ASSERT_FALSE(folder.empty()) << error;
    addPath(PATH_TYPE_PARALLEL, kPciPath, "pcipath.so", {6, 0, 1, 4, 0, 0});
    ASSERT_TRUE(board.open(folder, &error)) << error;
    board.start();
    ASSERT_TRUE(waitFor([&] { return board.module().running(); }));
  }
  void TearDown() override {
    board.stop();
  }
  // The order of these members matters: root is initialised from scratch, and since destruction
  // runs backwards, the board goes before its folder does.
  zym::testing::ScratchFolder scratch{"vrsgate"};
  std::filesystem::path root = scratch.path();
  sim::SModulePciBoard board;
};

TEST_F(OverPci, EngineRouteWithTheGatewayMailRule) {
  VrsHandle* h = nullptr;
  ASSERT_EQ(GATE(VRS_SelectPath)(kPciPath, &h), VRS_OK);
  auto* g = reinterpret_cast<GatewayHandle*>(h);
  EXPECT_EQ(h->PathType, PATH_TYPE_PARALLEL);
  EXPECT_EQ(g->ProviderKnown, 1);
  EXPECT_EQ(g->GatewayLinkOpen, 0);
  // With no fast path from the provider, the library has to work the mailbox in dual-port memory
  // itself.
  EXPECT_EQ(h->FastPaths.SendMail, nullptr);

  VrsModuleInfo info{};
  info.Size = 24;
  ASSERT_EQ(GATE(VRS_ModuleInfo)(h, &info, kTimeout), VRS_OK);
  EXPECT_EQ(info.ModuleType, sim::SModuleIdentity{}.moduleType);

  // Command 3 with MsgInfo 0x4004 fills 38 data bytes of the mailbox.
  uint8_t* mailbox = board.module().memory() + 0xC20;
  // Cleared so that the end of the copy shows: data byte 38 is 0x40 + 38 = 0x66, so a 0 there
  // means that copying stopped after 38 bytes.
  std::memset(mailbox, 0, 256);
  Mail mail{};
  mail.Header.MsgInfo = 0x4004;
  mail.Header.Command = 3;
  mail.Header.DataSize = 8;
  for (int i = 0; i < 256; ++i) mail.Data[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_EQ(GATE_AS(VRS_MailFn, VRS_SendMail)(h, &mail, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(mailbox, mail.Data, 38), 0);
  EXPECT_EQ(mailbox[38], 0);
  Mail back{};
  ASSERT_EQ(GATE_AS(VRS_MailFn, VRS_ReceiveMail)(h, &back, kTimeout), VRS_OK);
  // The longer copy does not touch the header: the echoed mail still says 8.
  EXPECT_EQ(back.Header.DataSize, 8);

  // Areas and the provider's own commands go the parallel way.
  std::vector<uint8_t> data(100, 0x5E), read(100);
  ASSERT_EQ(GATE_AS(VRS_WriteAreaFn, VRS_WriteInArea)(h, 0, data.data(), 100, kTimeout), VRS_OK);
  ASSERT_EQ(GATE_AS(VRS_ReadAreaFn, VRS_ReadInArea)(h, 0, read.data(), 100, kTimeout), VRS_OK);
  EXPECT_EQ(read, data);
  EXPECT_EQ(GATE(VRS_SetApplicationLed)(h, 0, 1), VRS_OK);
  // Polled, because the module may take up the LED request after the call has returned.
  EXPECT_TRUE(waitFor([&] { return board.module().led() == 1; }));
  ASSERT_EQ(GATE(VRS_SetDpramSize)(h, 4096), VRS_OK);
  // Here the handle's own addresses move with the size, unlike on the gateway path, where InArea
  // stays at 0x800.
  EXPECT_EQ(h->InArea, 0u);
  ASSERT_EQ(GATE(VRS_Reset)(h, VRS_RESET_RESTART, 5000), VRS_OK);
  EXPECT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
}

// ---- a serial path of the remote path server, with the gateway behind it ----

TEST(OverRemoteServer, GatewayBehindARemoteSerialPath) {
  // The skip leaves the test at once, before a gateway or server is started.
  if (!dynlib::resolve("ethpath.so")) GTEST_SKIP() << "the Ethernet provider is not built";
  XGateway gateway;
  for (int slot = 0; slot < 2; ++slot) ASSERT_TRUE(waitFor([&] { return gateway.module(slot).running(); }));
  // Declared after the gateway and so destroyed before it, while the serial device it was given
  // still exists.
  sim::RemoteServer server;
  server.addSerialPath(3, "Gateway line", gateway.serialDevice());
  std::string error;
  ASSERT_TRUE(server.start(0, false, &error)) << error;
  EthPathConfig c{};
  c.Size = ETH_PATH_CONFIG_SIZE;
  c.HostAddress[0] = 127;
  c.HostAddress[3] = 1;
  c.RemotePath = 3;
  c.TcpDelay = 0;
  c.Latency = 250;
  c.KeepAlive = 10000;
  // Read after the start, which was asked for port 0, so the port in use is known only now.
  c.Port = server.port();
  // The structure's bytes are stored as they lie in memory, so its layout is the format of the
  // registry block.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  addPath(PATH_TYPE_SERIAL, kRemoteSerialPath, "ethpath.dll", std::vector<uint8_t>(bytes, bytes + sizeof c));
  // Bytes 4 and 5 of this block are the host address (127, 0): slot 127 and
  // no time-out, which the smallest time-out lifts to something usable.
  ASSERT_EQ(GATE(VRS_SetMinTimeout)(2), VRS_OK);
  VrsHandle* h = nullptr;
  VrsResult r = GATE(VRS_SelectPath)(kRemoteSerialPath, &h);
  // Set back before the result is checked, because a failed assertion would leave the test here.
  // The setting belongs to no handle, so it would otherwise carry over to later selects.
  GATE(VRS_SetMinTimeout)(0);
  ASSERT_EQ(r, VRS_OK);
  ASSERT_EQ(gateway.slotSelections().size(), 1u);
  // The time-out goes out in quarter seconds: the minimum of 2 s gives 2 * 4 = 8.
  EXPECT_EQ(gateway.slotSelections()[0][5], 8);
  // The slot byte is sent as configured, and the simulated gateway settles on slot 1 for it.
  EXPECT_EQ(gateway.slotSelections()[0][6], 127);
  EXPECT_EQ(gateway.selectedSlot(), 1);
  VrsModuleInfo info{};
  info.Size = 24;
  ASSERT_EQ(GATE(VRS_ModuleInfo)(h, &info, kTimeout), VRS_OK);
  EXPECT_EQ(info.ModuleType, sim::SModuleIdentity{}.moduleType);
  Mail mail{};
  mail.Header.DataSize = 256;
  for (int i = 0; i < 256; ++i) mail.Data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(GATE_AS(VRS_MailFn, VRS_SendMail)(h, &mail, kTimeout), VRS_OK);
  Mail back{};
  ASSERT_EQ(GATE_AS(VRS_MailFn, VRS_ReceiveMail)(h, &back, kTimeout), VRS_OK);
  // DataSize is 256 here, so the data field is full and the whole structure can be compared.
  EXPECT_EQ(std::memcmp(&back, &mail, sizeof mail), 0);
  EXPECT_EQ(GATE(VRS_DestroyPath)(h), VRS_OK);
  // Closing the local handle must also close the gateway link at the far end of the remote server.
  EXPECT_FALSE(gateway.linkOpen());
}

}  // namespace
