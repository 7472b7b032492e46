// The dual-port memory engine against the simulated module in-process, with
// a port that either waits for register changes (as an interrupt-driven
// provider does) or cannot wait (the engine then polls).
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "dpram_engine.h"
#include "sim/smodule.h"

using namespace zym;
using namespace zym::dpram;
using zym::sim::SModule;

namespace {

constexpr uint16_t kTimeout = 2000;

// Joins the engine to the simulated module in place of a real provider. It also keeps a record for
// the tests: the number of accesses, the tries last asked for and each provider command in order.
class SimPort : public MemoryPort {
 public:
  SimPort(SModule& m, bool canWait) : m_(m), canWait_(canWait) {}
  int32_t read(uint16_t a, uint8_t* b, uint16_t n) override {
    ++accesses;
    return m_.hostRead(a, b, n) ? 0 : 1;
  }
  int32_t write(uint16_t a, const uint8_t* b, uint16_t n) override {
    ++accesses;
    return m_.hostWrite(a, b, n) ? 0 : 1;
  }
  // Nothing is read twice here; the try count is only noted so that a test can see what the engine
  // passed. The access counts once, through read().
  int32_t verifyRead(uint16_t a, uint8_t* b, uint16_t n, uint16_t tries) override {
    lastTries = tries;
    return read(a, b, n);
  }
  int32_t verifyWrite(uint16_t a, const uint8_t* b, uint16_t n, uint16_t tries) override {
    lastTries = tries;
    return write(a, b, n);
  }
  int32_t providerCommand(PscBlock* block) override {
    ++accesses;
    // The code has to be saved before the switch, because the answer overwrites the same field.
    commands.push_back(block->Code);
    switch (block->Code) {
      case PSC_RESET_LINE:
        m_.setResetLine(block->Data[0] != 0);
        block->Code = resetAnswer;
        return 0;
      case PSC_WAIT_INDICATION:
        if (!canWait_) {
          block->Code = PSC_ANSWER_NOT_SUPPORTED;
          return 1;
        }
        // The wait time travels low byte first: 2000 ms is 0x07D0 and arrives as D0 07.
        if (m_.waitIndication(block->Data[0] | block->Data[1] << 8)) {
          block->Code = PSC_ANSWER_DONE;
          return 0;
        }
        block->Code = PSC_ANSWER_TIMEOUT;
        return 1;
      case PSC_APPLICATION_LED:
        if (block->Data[0] != 0 || block->Data[1] > 2) {
          block->Code = PSC_ANSWER_BAD_PARAMETER;
          return 0;  // as a remote server may answer: done, with a refusal
        }
        m_.setLed(block->Data[1]);
        block->Code = PSC_ANSWER_DONE;
        return 0;
      default:
        block->Code = PSC_ANSWER_NOT_SUPPORTED;
        return 1;
    }
  }
  int accesses = 0;
  uint16_t lastTries = 0;
  // Tests set this to make the reset line command refuse. The call itself still returns 0, so the
  // engine can learn of the refusal only from the block's code.
  uint32_t resetAnswer = PSC_ANSWER_DONE;
  std::vector<uint32_t> commands;

 private:
  SModule& m_;
  bool canWait_;
};

// A running module with an engine attached. The member order matters: port refers to module, and
// engine to handle and port, so these must be declared, and thus constructed, before their users.
// The 10 is the try count that the mail test later finds in lastTries.
struct Fixture {
  explicit Fixture(bool canWait) : port(module, canWait), engine(handle, port, 10) {
    setOpenState(handle);
    module.setBootDelayMs(5);
    module.start();
    // The module comes up before the host starts, as after a power-on.
    for (int i = 0; i < 2000 && !module.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  SModule module;
  VrsHandle handle{};
  SimPort port;
  DpramEngine engine;
};

// The parameter says whether the provider can wait for register changes. Each test gets a fresh
// fixture, so faults or register states set by one test do not reach the next.
class Engine : public ::testing::TestWithParam<bool> {
 protected:
  Fixture f{GetParam()};
};

// The two bytes of MsgId differ, as do those of Extended[7], so a swapped byte order shows. As 3
// shares no factor with 256, the pattern i * 3 + 1 takes each byte value once over the 256 data
// bytes, and shifted data cannot match.
Mail makeMail(uint16_t dataSize) {
  Mail m{};
  m.Header.MsgId = 0x1234;
  m.Header.MsgInfo = 0x0040;
  m.Header.Command = 7;
  m.Header.DataSize = dataSize;
  m.Header.Extended[7] = 0xBEEF;
  for (int i = 0; i < 256; ++i) m.Data[i] = static_cast<uint8_t>(i * 3 + 1);
  return m;
}

TEST_P(Engine, MailRoundTripKeepsHeaderAndAtMost256DataBytes) {
  // The sizes cover no data, a part, the exact limit and a size above it. For 300 the header must
  // come back with 300, although only 256 data bytes are compared.
  for (uint16_t size : {0, 100, 256, 300}) {
    SCOPED_TRACE(size);
    Mail out = makeMail(size);
    ASSERT_EQ(f.engine.sendMail(&out, kTimeout), VRS_OK);
    // The simulated module answers with the mail it got; starting from zeroes, a match shows that
    // the receive filled the record.
    Mail in{};
    ASSERT_EQ(f.engine.receiveMail(&in, kTimeout), VRS_OK);
    EXPECT_EQ(std::memcmp(&in.Header, &out.Header, sizeof out.Header), 0);
    const int n = size > 256 ? 256 : size;
    EXPECT_EQ(std::memcmp(in.Data, out.Data, n), 0);
    // The module saw exactly the data the header allows.
    auto got = f.module.receivedMails().back();
    EXPECT_EQ(got.Header.DataSize, size);
    EXPECT_EQ(std::memcmp(got.Data, out.Data, n), 0);
  }
  // Shows that the try count given to the engine's constructor reaches the port's verified
  // accesses.
  EXPECT_EQ(f.port.lastTries, 10);
}

TEST_P(Engine, MailHeaderIsBigEndianInTheMailbox) {
  Mail out = makeMail(0);
  ASSERT_EQ(f.engine.sendMail(&out, kTimeout), VRS_OK);
  // Looks at the raw memory, since a round trip alone would also pass if both directions used the
  // same wrong byte order. Bytes 0 and 1 are MsgId, the first header word; bytes 30 and 31 are
  // Extended[7], the sixteenth.
  const uint8_t* box = f.module.memory() + kMailToModule;
  EXPECT_EQ(box[0], 0x12);
  EXPECT_EQ(box[1], 0x34);
  EXPECT_EQ(box[30], 0xBE);
  EXPECT_EQ(box[31], 0xEF);
}

TEST_P(Engine, ReceiveTimeOutLeavesTheRegistersAsTheyWere) {
  // Both registers are saved because a receive that finds no mail must not acknowledge anything; a
  // changed bit could be taken for a handshake by a later call.
  const uint8_t app = f.module.appRegister(), mod = f.module.moduleRegister();
  Mail in{};
  EXPECT_EQ(f.engine.receiveMail(&in, 50), VRS_TIMEOUT);
  EXPECT_EQ(f.module.appRegister(), app);
  EXPECT_EQ(f.module.moduleRegister(), mod);
}

TEST_P(Engine, UnansweredMailTimesOutAndTheNextCallStartsFromTheRegisters) {
  sim::SModuleFaults faults;
  faults.neverAnswerMail = true;
  f.module.setFaults(faults);
  Mail out = makeMail(4), in{};
  ASSERT_EQ(f.engine.sendMail(&out, kTimeout), VRS_OK);
  // The send succeeded, so only the answer is absent. The exchange below then has to work on the
  // same engine and handle, with no reopening in between.
  EXPECT_EQ(f.engine.receiveMail(&in, 50), VRS_TIMEOUT);
  f.module.setFaults({});
  ASSERT_EQ(f.engine.sendMail(&out, kTimeout), VRS_OK);
  EXPECT_EQ(f.engine.receiveMail(&in, kTimeout), VRS_OK);
}

TEST_P(Engine, AreaRequestAndReleaseMoveTheGrantBits) {
  ASSERT_EQ(f.engine.requestArea(VRS_AREA_IN | VRS_AREA_OUT, kTimeout), VRS_OK);
  // The low three bits hold the areas granted: 6 is the input and output areas together.
  EXPECT_EQ(f.module.moduleRegister() & 7, 6);
  // 0x1E is 0x18 with the area bits 6. After the release the area bits are still 6 but the two
  // bits of 0x18 are clear, which gives 0x06.
  EXPECT_EQ(f.module.appRegister() & 0x1F, 0x1E);
  ASSERT_EQ(f.engine.releaseArea(VRS_AREA_IN | VRS_AREA_OUT, kTimeout), VRS_OK);
  EXPECT_EQ(f.module.moduleRegister() & 7, 0);
  EXPECT_EQ(f.module.appRegister() & 0x1F, 0x06);
}

TEST_P(Engine, AreaNeverGrantedTimesOutAndStaysRequested) {
  sim::SModuleFaults faults;
  faults.neverGrant = true;
  f.module.setFaults(faults);
  EXPECT_EQ(f.engine.requestArea(VRS_AREA_IN, 50), VRS_TIMEOUT);
  // The time-out does not withdraw the request: 0x1C is 0x18 with 4, the bit of the input area
  // alone.
  EXPECT_EQ(f.module.appRegister() & 0x1F, 0x1C);
}

TEST_P(Engine, LateAnswersStillArriveWithinTheTimeOut) {
  sim::SModuleFaults faults;
  // The delay of 20 ms is far below kTimeout, so the calls have to keep waiting past a first look
  // that finds no answer.
  faults.answerDelayMs = 20;
  f.module.setFaults(faults);
  Mail out = makeMail(10), in{};
  ASSERT_EQ(f.engine.sendMail(&out, kTimeout), VRS_OK);
  EXPECT_EQ(f.engine.receiveMail(&in, kTimeout), VRS_OK);
  uint8_t buffer[8];
  EXPECT_EQ(f.engine.readArea(Area::In, 0, buffer, 8, kTimeout), VRS_OK);
}

TEST_P(Engine, AreaAccessesUseTheLayoutAddresses) {
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_EQ(f.engine.writeArea(Area::In, 0x10, data, 4, kTimeout), VRS_OK);
  // In the layout the handle starts with, the input area begins at 0x800, so offset 0x10 lands at
  // 0x810. With the size set to 4096 it begins at 0, and the same call lands at 0x010.
  EXPECT_EQ(std::memcmp(f.module.memory() + 0x810, data, 4), 0);
  ASSERT_EQ(f.engine.setDpramSize(4096), VRS_OK);
  ASSERT_EQ(f.engine.writeArea(Area::In, 0x10, data, 4, kTimeout), VRS_OK);
  EXPECT_EQ(std::memcmp(f.module.memory() + 0x010, data, 4), 0);
  uint8_t back[4] = {};
  ASSERT_EQ(f.engine.readArea(Area::Fieldbus, 0, back, 4, kTimeout), VRS_OK);
  // A refused size must leave the handle as it was, so the area addresses checked next are still
  // those of the 4096 layout.
  EXPECT_EQ(f.engine.setDpramSize(1024), VRS_BAD_PARAMETER);
  EXPECT_EQ(f.handle.InArea, kInArea4096);
  EXPECT_EQ(f.handle.OutArea, kOutArea4096);
}

TEST_P(Engine, ModuleInfoWithAndWithoutTheControlAreaRequestBit) {
  // The unlocked case runs first on the same fixture; the register is sampled anew in each round,
  // so each comparison covers that round's moduleInfo call alone.
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    f.module.setControlAreaLocked(locked);
    const uint8_t appBefore = f.module.appRegister();
    VrsModuleInfo info{};
    // The caller states the size of its record before the call. 24 is accepted here, while
    // BadParametersAccessNothing has 20 refused.
    info.Size = 24;
    ASSERT_EQ(f.engine.moduleInfo(&info, kTimeout), VRS_OK);
    EXPECT_EQ(info.Size, 24);
    EXPECT_EQ(info.ModuleType, 0x0102);
    EXPECT_EQ(info.FieldbusType, 0x0005);
    EXPECT_EQ(info.ControlLong6, 0x00060006u);
    EXPECT_EQ(info.BootloaderVersion, 0x0203);
    EXPECT_EQ(info.ControlByte25, 0x25);
    // Only a locked control area is requested (and released again).
    EXPECT_EQ(f.module.appRegister() != appBefore, locked);
    VrsModuleStatus status{};
    // As with the info record, the size is an input: 13 is accepted, and 12 is refused.
    status.Size = 13;
    ASSERT_EQ(f.engine.moduleStatus(&status, kTimeout), VRS_OK);
    EXPECT_EQ(status.ControlAreaFlag, locked ? 0xFF : 0);
    EXPECT_EQ(status.ControlWord34, 0x3435);
    EXPECT_EQ(status.ControlBytes26[0], 0x26);
  }
}

TEST_P(Engine, ResetRestartWaitsUntilTheModuleRuns) {
  // The boot count is taken first because running() is already true before the reset; only a
  // higher count proves that a restart took place.
  const unsigned boots = f.module.boots();
  ASSERT_EQ(f.engine.reset(VRS_RESET_RESTART, kTimeout), VRS_OK);
  EXPECT_GT(f.module.boots(), boots);
  EXPECT_TRUE(f.module.running());
}

// Parameters have to be judged before the port is touched, so that a refused call cannot disturb
// the module's registers or memory.
TEST_P(Engine, BadParametersAccessNothing) {
  uint8_t buffer[16];
  VrsModuleInfo info{};
  info.Size = 20;
  VrsModuleStatus status{};
  status.Size = 12;
  // Each case spoils one argument of an otherwise plausible call. The offset 0xF800 is chosen for
  // the wrap: added to the input area's start at 0x800 it gives 0x10000, which is 0 in 16 bits, so
  // a range check on a 16-bit sum would let it through.
  struct Case {
    const char* name;
    std::function<VrsResult()> call;
  } cases[] = {
      {"mask above 7", [&] { return f.engine.requestArea(8, kTimeout); }},
      {"release mask above 7", [&] { return f.engine.releaseArea(9, kTimeout); }},
      {"info size 20", [&] { return f.engine.moduleInfo(&info, kTimeout); }},
      {"status size 12", [&] { return f.engine.moduleStatus(&status, kTimeout); }},
      {"null info", [&] { return f.engine.moduleInfo(nullptr, kTimeout); }},
      {"null mail", [&] { return f.engine.sendMail(nullptr, kTimeout); }},
      {"null receive", [&] { return f.engine.receiveMail(nullptr, kTimeout); }},
      {"null buffer", [&] { return f.engine.readArea(Area::In, 0, nullptr, 4, kTimeout); }},
      {"past the window", [&] { return f.engine.readArea(Area::Control, 0x40, buffer, 16, kTimeout); }},
      {"offset wraps 16 bits", [&] { return f.engine.writeArea(Area::In, 0xF800, buffer, 16, kTimeout); }},
      {"reset kind 3", [&] { return f.engine.reset(3, kTimeout); }},
      {"dpram size 1024", [&] { return f.engine.setDpramSize(1024); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is cleared for each case, so an access is blamed on the call that made it.
    // Provider commands count too, not just memory accesses.
    f.port.accesses = 0;
    EXPECT_EQ(c.call(), VRS_BAD_PARAMETER);
    EXPECT_EQ(f.port.accesses, 0);
  }
  // The last byte of the window is still reachable.
  EXPECT_EQ(f.engine.readArea(Area::Control, 0x3F, buffer, 1, kTimeout), VRS_OK);
}

TEST_P(Engine, ResetLineAndLedAnswers) {
  // Hold and release succeed with a time-out of 0, unlike a restart, which has to wait for the
  // module to come up.
  EXPECT_EQ(f.engine.reset(VRS_RESET_HOLD, 0), VRS_OK);
  EXPECT_FALSE(f.module.resetLine());
  EXPECT_EQ(f.engine.reset(VRS_RESET_RELEASE, 0), VRS_OK);
  EXPECT_TRUE(f.module.resetLine());
  f.port.resetAnswer = PSC_ANSWER_NOT_SUPPORTED;
  EXPECT_EQ(f.engine.reset(VRS_RESET_HOLD, 0), VRS_NOT_AVAILABLE);
  EXPECT_EQ(f.engine.setApplicationLed(0, 2), VRS_OK);
  EXPECT_EQ(f.module.led(), 2);
  // The port returns 0 for this LED and puts the refusal in the block's code, so the engine must
  // translate the code and not rely on the return value.
  EXPECT_EQ(f.engine.setApplicationLed(1, 1), VRS_BAD_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(WaitingAndPolling, Engine, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Waiting" : "Polling"; });

TEST(EngineFallback, ProviderThatCannotWaitMakesTheHandlePollForGood) {
  Fixture f(false);
  // An open handle starts out assuming that the provider can wait; the first refused wait command
  // clears the flag, and the engine goes on by polling within the same call.
  ASSERT_EQ(f.handle.ProviderCanWait, 1);
  ASSERT_EQ(f.engine.requestArea(VRS_AREA_IN, kTimeout), VRS_OK);
  EXPECT_EQ(f.handle.ProviderCanWait, 0);
  // Taken after the fallback: an unchanged count shows that the next call reads the flag from the
  // handle and does not ask the provider again.
  const size_t asked = f.port.commands.size();
  ASSERT_EQ(f.engine.releaseArea(VRS_AREA_IN, kTimeout), VRS_OK);
  EXPECT_EQ(f.port.commands.size(), asked);  // no more wait commands
}

TEST(EngineDeadline, TimeOutsFollowTheClock) {
  // A module that never answers and a fake clock that moves with every
  // access: the time-out comes without any real waiting.
  class StillPort : public MemoryPort {
   public:
    explicit StillPort(FakeClock& c) : clock_(c) {}
    int32_t read(uint16_t, uint8_t* b, uint16_t n) override { return tick(b, n); }
    int32_t write(uint16_t, const uint8_t*, uint16_t) override { return 0; }
    int32_t verifyRead(uint16_t, uint8_t* b, uint16_t n, uint16_t) override { return tick(b, n); }
    int32_t verifyWrite(uint16_t, const uint8_t*, uint16_t, uint16_t) override { return 0; }
    // Accepts the reset line so that a restart gets as far as waiting for the module, and refuses
    // to wait for indications so that the engine has to poll.
    int32_t providerCommand(PscBlock* b) override {
      if (b->Code == PSC_RESET_LINE) {
        b->Code = PSC_ANSWER_DONE;
        return 0;
      }
      b->Code = PSC_ANSWER_NOT_SUPPORTED;
      return 1;
    }

   private:
    // Each read costs one tick and shows zeroes. Polling therefore moves time forward by itself,
    // and no register ever shows an answer.
    int32_t tick(uint8_t* b, uint16_t n) {
      clock_.advance(1);
      std::memset(b, 0, n);
      return 0;
    }
    FakeClock& clock_;
  };
  // The start lies 256 ticks before the wrap, so the first time-out of 1000 runs across it. A
  // deadline compared as a plain 32-bit number would seem to have passed at once or never to come.
  FakeClock clock(0xFFFFFF00u);  // across the wrap of the 32-bit tick count
  StillPort port(clock);
  VrsHandle h{};
  setOpenState(h);
  DpramEngine engine(h, port, 10, clock);
  Mail m{};
  EXPECT_EQ(engine.receiveMail(&m, 1000), VRS_TIMEOUT);
  EXPECT_EQ(engine.requestArea(1, 300), VRS_TIMEOUT);
  uint8_t b[2];
  // With a time-out of 0 the area is not granted at the first look, and the call has to give up
  // instead of waiting without end.
  EXPECT_EQ(engine.readArea(Area::In, 0, b, 2, 0), VRS_TIMEOUT);
  // The reset command itself is accepted; the time-out comes from the module never reporting that
  // it runs.
  EXPECT_EQ(engine.reset(VRS_RESET_RESTART, 500), VRS_TIMEOUT);
}

}  // namespace
