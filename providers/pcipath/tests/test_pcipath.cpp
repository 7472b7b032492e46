// pcipath against a fake PCI tree served by the simulated board.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config_form.h"
#include "platform/dynlib.h"
#include "platform/ui_script.h"
#include "sim/smodule_pci.h"
#include "test_scratch.h"
#include "zym/provider.h"

using namespace zym;
using zym::sim::FakePciDevice;
using zym::sim::SModulePciBoard;

namespace {

// Holds the loaded provider library and the entry points looked up in it by their exported names,
// so the tests call the provider as a host program would, through plain function pointers.
struct Provider {
  Provider() {
    std::string error;
    auto l = dynlib::Library::load("pcipath.so", &error);
    // A constructor cannot use the ASSERT macros, which return, so a failed load is thrown with
    // the loader's message and the test fails before its body runs.
    if (!l) throw std::runtime_error(error);
    lib = std::move(*l);
    create = lib.function<CreatePathFn>("CreatePath");
    destroy = lib.function<DestroyPathFn>("DestroyPath");
    getConfig = lib.function<GetConfigFn>("GetConfig");
    setConfig = lib.function<SetConfigFn>("SetConfig");
    userConfig = lib.function<UserConfigFn>("UserConfig");
    open = lib.function<ParallelOpenFn>("ParallelOpen");
    close = lib.function<ParallelCloseFn>("ParallelClose");
    read = lib.function<ParallelReadFn>("ParallelRead");
    write = lib.function<ParallelWriteFn>("ParallelWrite");
    verifyRead = lib.function<ParallelVerifyReadFn>("ParallelVerifyRead");
    verifyWrite = lib.function<ParallelVerifyWriteFn>("ParallelVerifyWrite");
    command = lib.function<ProviderSpecificCommandFn>("ProviderSpecificCommand");
    // Stays loaded for the process: Qt, which the provider links, leaves a
    // few bytes behind when it is unloaded, which the leak checker reports.
    lib.release();
  }
  dynlib::Library lib;
  CreatePathFn create;
  DestroyPathFn destroy;
  GetConfigFn getConfig;
  SetConfigFn setConfig;
  UserConfigFn userConfig;
  ParallelOpenFn open;
  ParallelCloseFn close;
  ParallelReadFn read;
  ParallelWriteFn write;
  ParallelVerifyReadFn verifyRead;
  ParallelVerifyWriteFn verifyWrite;
  ProviderSpecificCommandFn command;
};

// Each test gets a new fixture: its own scratch PCI tree, one path object and at most one
// simulated board. The path starts closed and unconfigured, and tests usually go addBoard(),
// configure(), open.
class PciPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the path is created, so the provider finds the scratch tree whenever it reads the
    // variable.
    setenv("ZYM_PCI_ROOT", root.c_str(), 1);
    ASSERT_EQ(p.create(&path), PR_OK);
  }
  void TearDown() override {
    // The simulator goes first, while the path and the folder it serves still exist. TearDown also
    // runs after a failed SetUp, hence the test for a null path.
    board.reset();
    if (path) p.destroy(path);
  }
  // A board at bus 1, slot 4 (unless changed), served by the simulator.
  std::string addBoard(FakePciDevice d = {}, bool serve = true) {
    std::string error;
    std::string folder = sim::createFakePciDevice(root, d, &error);
    EXPECT_FALSE(folder.empty()) << error;
    if (serve) {
      // A second served board replaces the first, whose simulator is destroyed here; the folder of
      // the first stays in the tree.
      board = std::make_unique<SModulePciBoard>();
      EXPECT_TRUE(board->open(folder, &error)) << error;
      board->module().setBootDelayMs(5);
      board->start();
    }
    return folder;
  }
  // The path has to be closed, since setConfig answers PR_OPEN_FAILED on an open one.
  void configure(uint8_t bus, uint8_t slot, uint8_t useInterrupt) {
    PciPathConfig c{PCI_PATH_CONFIG_SIZE, bus, slot, useInterrupt, 0};
    ASSERT_EQ(p.setConfig(path, reinterpret_cast<PathConfigBlock*>(&c)), PR_OK);
  }
  uint32_t userIo(const std::string& folder) {
    // Reads the register from the file itself and not through the provider, so a test sees what
    // was really written. If the open fails, pread fails too and the expectation reports it.
    int fd = ::open((folder + "/resource1").c_str(), O_RDONLY);
    uint32_t v = 0;
    EXPECT_EQ(pread(fd, &v, 4, 0x54), 4);
    ::close(fd);
    return v;
  }
  // The block goes both ways: it carries the command code and data in, and comes back with the
  // answer in Code and a Length set by the provider. It is cleared first so nothing of an earlier
  // answer remains.
  int32_t run(uint32_t code, std::initializer_list<uint8_t> data, PscBlock* out) {
    *out = PscBlock{};
    out->Code = code;
    out->Length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), out->Data);
    return p.command(path, out);
  }

  // Members are destroyed in reverse order, so the board goes before the scratch folder it lives
  // in, and the library's function pointers outlast both. root is built from scratch and must stay
  // below it.
  Provider p;
  void* path = nullptr;
  zym::testing::ScratchFolder scratch{"pcipath"};
  std::filesystem::path root = scratch.path();
  std::unique_ptr<SModulePciBoard> board;
};

TEST_F(PciPath, NewObjectHoldsTheDefaultBlock) {
  PathConfigBlock* block = nullptr;
  ASSERT_EQ(p.getConfig(path, &block), PR_OK);
  const auto* c = reinterpret_cast<const PciPathConfig*>(block);
  EXPECT_EQ(c->Size, 6);
  EXPECT_EQ(c->Bus, 0);
  EXPECT_EQ(c->Slot, 0);
  EXPECT_EQ(c->UseInterrupt, 0xFF);
  EXPECT_EQ(c->Reserved, 0);
  // A block of just a size byte of 2 and one zero is refused, and the refusal must leave the held
  // block as it was.
  const uint8_t unconfigured[2] = {2, 0};
  EXPECT_EQ(p.setConfig(path, reinterpret_cast<const PathConfigBlock*>(unconfigured)), PR_CONFIG);
  EXPECT_EQ(c->UseInterrupt, 0xFF);
}

TEST_F(PciPath, OpenResults) {
  // Two boards share the tree: slot 5 without an interrupt line and not served, slot 4 with the
  // defaults and served. Slot 9 stays empty for the case of a missing board.
  FakePciDevice noLine;
  noLine.slot = 5;
  noLine.interruptLine = 0xFF;
  addBoard(noLine, false);
  addBoard();
  struct Case {
    const char* name;
    uint8_t slot, useInterrupt;
    uint16_t size;
    int32_t expected;
  } cases[] = {
      {"window too large", 4, 0xFF, 4097, PR_WINDOW_TOO_LARGE},
      {"no board there", 9, 0xFF, 4096, PR_OPEN_FAILED},
      {"no interrupt line", 5, 0xFF, 4096, PR_CONFIG},
      {"no interrupt line, not wanted", 5, 0, 4096, PR_OK},
      {"interrupt", 4, 0xFF, 4096, PR_OK},
  };
  // The cases run on one path object, so a refused open must leave it closed, or the next
  // configure() would fail. Slot 5 shows that a missing interrupt line matters just when the
  // interrupt is wanted: PR_CONFIG with 0xFF, PR_OK with 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure(1, c.slot, c.useInterrupt);
    EXPECT_EQ(p.open(path, c.size), c.expected);
    // While the channel is open, a second open and a new configuration are both refused. The close
    // lets the next case configure the path.
    if (c.expected == PR_OK) {
      EXPECT_EQ(p.open(path, 4096), PR_OPEN_FAILED);
      PciPathConfig other{PCI_PATH_CONFIG_SIZE, 1, 4, 0, 0};
      EXPECT_EQ(p.setConfig(path, reinterpret_cast<PathConfigBlock*>(&other)), PR_OPEN_FAILED);
      EXPECT_EQ(p.close(path), PR_OK);
    }
  }
}

TEST_F(PciPath, ChannelOperationsNeedAnOpenChannel) {
  uint8_t b[4] = {};
  // The block is all zero, yet the answer is PR_NOT_OPEN and not a refusal of the command, so the
  // channel is checked first.
  PscBlock block{};
  EXPECT_EQ(p.read(path, 0, b, 4), PR_NOT_OPEN);
  EXPECT_EQ(p.write(path, 0, b, 4), PR_NOT_OPEN);
  EXPECT_EQ(p.verifyRead(path, 0, b, 4, 0), PR_NOT_OPEN);
  EXPECT_EQ(p.verifyWrite(path, 0, b, 4, 3), PR_NOT_OPEN);
  EXPECT_EQ(p.command(path, &block), PR_NOT_OPEN);
  EXPECT_EQ(p.close(path), PR_NOT_OPEN);
}

TEST_F(PciPath, MemoryAccessesStayInsideTheMappedWindow) {
  addBoard();
  configure(1, 4, 0);
  ASSERT_EQ(p.open(path, 4096), PR_OK);
  const uint8_t data[3] = {0xA1, 0xB2, 0xC3};
  uint8_t back[3] = {};
  EXPECT_EQ(p.write(path, 0x100, data, 3), PR_OK);
  EXPECT_EQ(p.read(path, 0x100, back, 3), PR_OK);
  EXPECT_EQ(std::memcmp(back, data, 3), 0);
  // Comparing with the module's own memory proves that the bytes reached the board and were not
  // merely echoed by the provider.
  EXPECT_EQ(std::memcmp(board->module().memory() + 0x100, data, 3), 0);
  EXPECT_EQ(p.verifyWrite(path, 0x200, data, 3, 3), PR_OK);
  EXPECT_EQ(p.verifyRead(path, 0x200, back, 3, 3), PR_OK);
  // The data still matches; with a last argument of 0 instead of 3, both verify calls fail all the
  // same.
  EXPECT_EQ(p.verifyRead(path, 0x200, back, 3, 0), PR_VERIFY_FAILED);
  EXPECT_EQ(p.verifyWrite(path, 0x200, data, 3, 0), PR_VERIFY_FAILED);
  // Offset 4095 is the last byte of a 4096-byte window, so one byte fits and two do not. The write
  // at 0xFFFF would end at 0x10002, which cut to 16 bits is 2 and would look as if it were inside.
  EXPECT_EQ(p.read(path, 4095, back, 1), PR_OK);
  EXPECT_EQ(p.read(path, 4095, back, 2), PR_FAILED);
  EXPECT_EQ(p.write(path, 0xFFFF, data, 3), PR_FAILED);
  EXPECT_EQ(p.close(path), PR_OK);
}

TEST_F(PciPath, ResetLineAndLedCommands) {
  const std::string folder = addBoard();
  configure(1, 4, 0);
  ASSERT_EQ(p.open(path, 4096), PR_OK);
  PscBlock b;
  // State 0 clears bit 0x800 of the register and state 1 sets it. Code is 0 after a command that
  // worked.
  EXPECT_EQ(run(PSC_RESET_LINE, {0}, &b), PR_OK);
  EXPECT_EQ(b.Code, 0u);
  EXPECT_EQ(userIo(folder) & 0x800, 0u);
  EXPECT_EQ(run(PSC_RESET_LINE, {1}, &b), PR_OK);
  EXPECT_EQ(userIo(folder) & 0x800, 0x800u);
  EXPECT_EQ(run(PSC_RESET_LINE, {1}, &b), PR_OK);  // no change, nothing written
  EXPECT_EQ(b.Code, 0u);

  struct Case {
    const char* name;
    uint32_t code;
    std::initializer_list<uint8_t> data;
    uint32_t answer;
    // The Length expected back: a reset of the wrong length keeps its 2, while the other refusals
    // return 0, even the LED command that was sent with one byte.
    uint8_t length;
  } refused[] = {
      {"reset, two bytes", PSC_RESET_LINE, {1, 0}, PSC_ANSWER_WRONG_LENGTH, 2},
      {"reset, state 2", PSC_RESET_LINE, {2}, PSC_ANSWER_BAD_PARAMETER, 0},
      {"LED 1", PSC_APPLICATION_LED, {1, 1}, PSC_ANSWER_BAD_PARAMETER, 0},
      {"LED state 3", PSC_APPLICATION_LED, {0, 3}, PSC_ANSWER_BAD_PARAMETER, 0},
      {"LED, one byte", PSC_APPLICATION_LED, {0}, PSC_ANSWER_WRONG_LENGTH, 0},
      {"wait without interrupt", PSC_WAIT_INDICATION, {10, 0}, PSC_ANSWER_NOT_SUPPORTED, 0},
      {"command 5", PSC_SERVES_VRS, {'V', 'R', 'S'}, PSC_ANSWER_NOT_SUPPORTED, 0},
      {"command 9", 9, {}, PSC_ANSWER_NOT_SUPPORTED, 0},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.code, c.data, &b), PR_FAILED);
    EXPECT_EQ(b.Code, c.answer);
    EXPECT_EQ(b.Length, c.length);
  }
  // Going from 1 to 2 checks that setting 0x20 also clears 0x100, and 0 clears both. Bit 0x800 was
  // set by the reset command above and must survive, so the LED command may change its own bits
  // alone.
  for (uint8_t state : {1, 2, 0}) {
    EXPECT_EQ(run(PSC_APPLICATION_LED, {0, state}, &b), PR_OK);
    const uint32_t io = userIo(folder);
    EXPECT_EQ((io & 0x100) != 0, state == 1);
    EXPECT_EQ((io & 0x20) != 0, state == 2);
    EXPECT_EQ(io & 0x800, 0x800u);
  }
  EXPECT_EQ(p.close(path), PR_OK);
}

TEST_F(PciPath, WaitForARegisterChangeByInterrupt) {
  addBoard();
  configure(1, 4, 0xFF);
  ASSERT_EQ(p.open(path, 4096), PR_OK);
  PscBlock b;
  // Once the start-up event is taken nothing happens on the module: the
  // wait runs out.
  for (int i = 0; i < 10 && run(PSC_WAIT_INDICATION, {50, 0}, &b) == PR_OK; ++i) {
  }
  // The loop stops at the first wait that is not PR_OK, and after ten waits at the latest.
  EXPECT_EQ(b.Code, PSC_ANSWER_TIMEOUT);
  EXPECT_EQ(run(PSC_WAIT_INDICATION, {10}, &b), PR_FAILED);
  EXPECT_EQ(b.Code, PSC_ANSWER_WRONG_LENGTH);
  // A request of the In area makes the module change its register; the wait
  // (10 s) ends when it does, however late a busy machine runs the module.
  uint8_t app = 0x1C;
  ASSERT_EQ(p.write(path, 0xFFE, &app, 1), PR_OK);
  // The time is sent low byte first: 0x10, 0x27 is 0x2710, or 10000 ms.
  EXPECT_EQ(run(PSC_WAIT_INDICATION, {0x10, 0x27}, &b), PR_OK);
  EXPECT_EQ(b.Code, 0u);
  EXPECT_EQ(p.close(path), PR_OK);
}

TEST_F(PciPath, CloseThatCannotReachTheInterruptRegisterStillReleasesTheBoard) {
  // No simulator is started, so nothing else works on the register file while the test cuts it.
  const std::string folder = addBoard({}, false);
  configure(1, 4, 0xFF);
  ASSERT_EQ(p.open(path, 4096), PR_OK);
  // At 0x40 bytes the file ends before the register that close has to reach.
  ASSERT_EQ(truncate((folder + "/resource1").c_str(), 0x40), 0);
  EXPECT_EQ(p.close(path), PR_FAILED);
  // The failed close has still ended the channel, or this would not be PR_NOT_OPEN.
  EXPECT_EQ(p.close(path), PR_NOT_OPEN);
  ASSERT_EQ(truncate((folder + "/resource1").c_str(), 0x80), 0);
  EXPECT_EQ(p.open(path, 4096), PR_OK);  // the board was closed and can open again
}

TEST_F(PciPath, UserConfigChoosesABoard) {
  EXPECT_EQ(p.userConfig(path, PATH_TYPE_SERIAL), PR_CONFIG);
  EXPECT_EQ(p.userConfig(path, PATH_TYPE_PARALLEL), PR_NO_HARDWARE);  // no board: no dialog

  FakePciDevice first, second;
  second.bus = 2;
  second.slot = 7;
  addBoard(first, false);
  addBoard(second, false);
  // The path points at the second board, so the dialog has to open on row 1 and not on the default
  // row 0.
  configure(2, 7, 0);
  ui::ScriptedBackend script;
  std::vector<std::vector<std::string>> rows;
  bool ticked = true;
  int current = -1;
  // This runs inside the userConfig call below. It copies what the dialog was given for checking
  // afterwards, then picks the other row and the opposite tick, so that both choices show in the
  // block.
  script.expectDialog([&](ui::DialogLogic& logic) {
    EXPECT_EQ(logic.dialogName(), "TConfigForm");
    auto& form = static_cast<pcipath::TConfigForm&>(logic);
    rows = form.PciCardGrid.rows;
    ticked = form.UseInterrupt;
    current = form.PciCardGrid.row;
    form.PciCardGridSelectCell(0);
    form.UseInterrupt = true;
    return pcipath::TConfigForm::mrOk;
  });
  ASSERT_EQ(p.userConfig(path, PATH_TYPE_PARALLEL), PR_OK);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "4", "0x10B5", "0x2889"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "7", "0x10B5", "0x2889"}));
  EXPECT_EQ(current, 1);  // the path's own board
  EXPECT_FALSE(ticked);   // as the path's UseInterrupt says
  PathConfigBlock* block = nullptr;
  ASSERT_EQ(p.getConfig(path, &block), PR_OK);
  const auto* c = reinterpret_cast<const PciPathConfig*>(block);
  EXPECT_EQ(c->Bus, 1);
  EXPECT_EQ(c->Slot, 4);
  // A ticked box is stored as 0xFF, not as 1.
  EXPECT_EQ(c->UseInterrupt, 0xFF);

  script.expectDialog([](ui::DialogLogic&) { return pcipath::TConfigForm::mrCancel; });
  EXPECT_EQ(p.userConfig(path, PATH_TYPE_PARALLEL), PR_CANCELLED);
  // No dialog came up beyond the two that were scripted.
  EXPECT_TRUE(script.unexpected().empty());

  configure(1, 4, 0);
  ASSERT_EQ(p.open(path, 4096), PR_OK);
  EXPECT_EQ(p.userConfig(path, PATH_TYPE_PARALLEL), PR_OPEN_FAILED);
}

}  // namespace
