// serialpath.so over a pseudo-terminal with the simulated serial peer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dynlib.h"
#include "platform/ui_script.h"
#include "serial_config_dialog.h"
#include "sim/serialpeer.h"
#include "zym/provider.h"

using namespace zym;
using namespace std::chrono_literals;

namespace {

// Loads the provider as a shared library and looks up its functions by name, so the tests pass
// through the exported C interface.
struct Provider {
  dynlib::Library lib;
  CreatePathFn CreatePath;
  DestroyPathFn DestroyPath;
  GetConfigFn GetConfig;
  SetConfigFn SetConfig;
  UserConfigFn UserConfig;
  ProviderSpecificCommandFn ProviderSpecificCommand;
  SerialOpenFn SerialOpen;
  SerialCloseFn SerialClose;
  SerialReadFn SerialRead;
  SerialWriteFn SerialWrite;
  SerialGetInAmountFn SerialGetInAmount;
  SerialGetOutAmountFn SerialGetOutAmount;
  Provider() {
    std::string error;
    auto l = dynlib::Library::load("serialpath.so", &error);
    if (!l) throw std::runtime_error(error);
    lib = std::move(*l);
// The member's name serves as the symbol name as well, so each member must be spelled exactly like
// its export.
#define GET(n) n = lib.function<decltype(n)>(#n)
    GET(CreatePath); GET(DestroyPath); GET(GetConfig); GET(SetConfig); GET(UserConfig);
    GET(ProviderSpecificCommand); GET(SerialOpen); GET(SerialClose); GET(SerialRead); GET(SerialWrite);
    GET(SerialGetInAmount); GET(SerialGetOutAmount);
#undef GET
    // Stays loaded for the process: Qt, which the provider links, leaves a
    // few bytes behind when it is unloaded, which the leak checker reports.
    lib.release();
  }
};

// Loaded on first use and then shared by the tests. If loading throws, the static stays
// uninitialised and the next call tries again.
Provider& provider() {
  static Provider p;
  return p;
}

// Lays out the 8-byte block by hand, low byte first: size 8, port, slot, timeout, two zero bytes.
// Port 250 gives 8, 0, 250, 0, 1, 2, 0, 0.
std::vector<uint8_t> serialBlock(uint16_t port, uint8_t slot = 1, uint8_t timeout = 2) {
  return {8, 0, uint8_t(port), uint8_t(port >> 8), slot, timeout, 0, 0};
}

// Copies as many bytes as Size claims, so a comparison with serialBlock checks the size as well as
// the contents.
std::vector<uint8_t> config(void* path) {
  PathConfigBlock* block = nullptr;
  EXPECT_EQ(provider().GetConfig(path, &block), 0);
  auto* b = reinterpret_cast<uint8_t*>(block);
  return {b, b + block->Size};
}

class SerialPathTest : public ::testing::Test {
 protected:
  // Starts the peer as COM7 and points the path at port 7, but leaves the path closed; a test that
  // needs it open calls open() itself.
  void SetUp() override {
    ASSERT_EQ(provider().CreatePath(&path), 0);
    std::string error;
    ASSERT_TRUE(peer.start("COM7", &error)) << error;
    ASSERT_EQ(provider().SetConfig(path, reinterpret_cast<const PathConfigBlock*>(serialBlock(7).data())), 0);
  }
  void TearDown() override { provider().DestroyPath(path); }
  // Parity code 0 is none and stop code 0 is one stop bit, so this is 57600 baud, 8N1.
  ProviderResult open() { return provider().SerialOpen(path, 57600, 8, 0, 0); }
  // Shrinks the buffer to the count the provider returned, so tests compare only bytes that were
  // really received.
  ProviderResult read(std::vector<uint8_t>* into, uint16_t room, uint16_t timeoutMs) {
    into->assign(room, 0);
    uint16_t count = room;
    ProviderResult r = provider().SerialRead(path, into->data(), &count, timeoutMs);
    into->resize(count);
    return r;
  }

  void* path = nullptr;
  sim::SerialPeer peer;
};

TEST(SerialPathConfig, DefaultsAndBlockRules) {
  void* path = nullptr;
  ASSERT_EQ(provider().CreatePath(&path), 0);
  EXPECT_EQ(config(path), serialBlock(1, 1, 2));
  const std::vector<uint8_t> refused[] = {{2, 0}, std::vector<uint8_t>(20, 0), {6, 0, 1, 2, 3, 4}};
  std::vector<uint8_t> eth(20, 0);
  eth[0] = 20;
  // The sizes are 2, 20 and 6, none of them 8. Each must give PR_CONFIG (4) and leave the defaults
  // in place.
  for (auto block : {refused[0], eth, refused[2]}) {
    EXPECT_EQ(provider().SetConfig(path, reinterpret_cast<const PathConfigBlock*>(block.data())), 4);
    EXPECT_EQ(config(path), serialBlock(1, 1, 2));
  }
  EXPECT_EQ(provider().SetConfig(path, reinterpret_cast<const PathConfigBlock*>(serialBlock(12, 2, 9).data())), 0);
  EXPECT_EQ(config(path), serialBlock(12, 2, 9));
  provider().DestroyPath(path);
}

TEST(SerialPathConfig, EveryProviderCommandIsUnsupported) {
  void* path = nullptr;
  ASSERT_EQ(provider().CreatePath(&path), 0);
  for (uint32_t code : {1u, 2u, 3u, 5u, 4u, 99u}) {
    // Code and Length start out non-zero, so the expected answer of code 1 and length 0 shows that
    // the provider wrote them. For command 1 only Length can show it.
    PscBlock b{};
    b.Code = code;
    b.Length = 3;
    EXPECT_EQ(provider().ProviderSpecificCommand(path, &b), 1) << code;
    EXPECT_EQ(b.Code, 1u) << code;
    EXPECT_EQ(b.Length, 0) << code;
  }
  provider().DestroyPath(path);
}

TEST(SerialPathConfig, UserConfigEditsThePort) {
  // Answers the dialogs from the script below, so no window or user is needed.
  ui::ScriptedBackend ui;
  void* path = nullptr;
  ASSERT_EQ(provider().CreatePath(&path), 0);
  ui.expectDialog([](ui::DialogLogic& logic) {
    auto& dialog = static_cast<serialpath::SerialConfigDialog&>(logic);
    EXPECT_EQ(dialog.ComPort, 1);
    dialog.ComPort = 5;
    return serialpath::SerialConfigDialog::mrOk;
  });
  EXPECT_EQ(provider().UserConfig(path, 1), 0);
  EXPECT_EQ(config(path), serialBlock(5));
  // The port is edited to 9 and then cancelled. UserConfig copies it back only after mrOk, so the
  // block must still hold 5.
  ui.expectDialog([](ui::DialogLogic& logic) {
    static_cast<serialpath::SerialConfigDialog&>(logic).ComPort = 9;
    return serialpath::SerialConfigDialog::mrCancel;
  });
  EXPECT_EQ(provider().UserConfig(path, 1), 5);
  EXPECT_EQ(config(path), serialBlock(5));
  // Path type 2 is refused before a dialog is shown, which is why none is expected here.
  EXPECT_EQ(provider().UserConfig(path, 2), 4);
  EXPECT_TRUE(ui.unexpected().empty());
  provider().DestroyPath(path);
}

TEST_F(SerialPathTest, OpenRules) {
  struct Case {
    uint8_t dataBits, parity, stopBits;
    ProviderResult result;
  };
  // The first three are refused for unknown parity 3, stop code 1 (1.5 bits) and nine data bits.
  // The last two, 7 bits with even parity and two stop bits, and 8 with odd and one, must open.
  for (const Case& c : {Case{8, 3, 0, 4}, Case{8, 0, 1, 4}, Case{9, 0, 0, 4}, Case{7, 2, 2, 0}, Case{8, 1, 0, 0}}) {
    EXPECT_EQ(provider().SerialOpen(path, 38400, c.dataBits, c.parity, c.stopBits), c.result);
    if (c.result == 0) {
      // Without this close the next case would fail with 7, already open, whatever its settings.
      EXPECT_EQ(provider().SerialClose(path), 0);
    }
  }
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(open(), 7);
  EXPECT_EQ(provider().SetConfig(path, reinterpret_cast<const PathConfigBlock*>(serialBlock(7).data())), 7);
  EXPECT_EQ(provider().UserConfig(path, 1), 7);
  EXPECT_EQ(provider().SerialClose(path), 0);
  EXPECT_EQ(provider().SerialClose(path), 10);
}

TEST_F(SerialPathTest, OpenOfMissingPortFails) {
  // SetConfig accepts port 250 because it does not look for the device; the failure comes only at
  // open.
  ASSERT_EQ(provider().SetConfig(path, reinterpret_cast<const PathConfigBlock*>(serialBlock(250).data())), 0);
  EXPECT_EQ(open(), 7);
}

TEST_F(SerialPathTest, ReadWaitsForTheCountOrTheTimeout) {
  ASSERT_EQ(open(), 0);
  std::vector<uint8_t> got;
  // Nothing arrives: not an error.
  EXPECT_EQ(read(&got, 10, 50), 0);
  EXPECT_TRUE(got.empty());
  // Everything arrives, in two pieces.
  peer.send({1, 2, 3, 4});
  // The delayed second piece shows that a read does not return with the first four bytes while its
  // time-out still runs.
  peer.send({5, 6, 7, 8, 9, 10}, 30ms);
  EXPECT_EQ(read(&got, 10, 5000), 0);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Only part arrives before the time-out.
  peer.send({11, 12, 13});
  uint16_t amount = 0;
  // Waits up to 5 seconds (500 times 10 ms) for all three bytes to be queued, so the short read
  // below does not race their arrival.
  for (int i = 0; i < 500 && amount < 3; ++i) {
    ASSERT_EQ(provider().SerialGetInAmount(path, &amount), 0);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(amount, 3);
  // A partial read is a success; the returned count alone tells that 3 of 10 bytes came.
  EXPECT_EQ(read(&got, 10, 50), 0);
  EXPECT_EQ(got, (std::vector<uint8_t>{11, 12, 13}));
  ASSERT_EQ(provider().SerialGetInAmount(path, &amount), 0);
  EXPECT_EQ(amount, 0);
}

TEST_F(SerialPathTest, WriteSendsEverything) {
  ASSERT_EQ(open(), 0);
  std::vector<uint8_t> data(300);
  // The pattern repeats only after 256 bytes, so lost or swapped bytes show up. A length of 300
  // also needs both bytes of the count.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  uint16_t count = static_cast<uint16_t>(data.size());
  EXPECT_EQ(provider().SerialWrite(path, data.data(), &count, 10000), 0);
  EXPECT_EQ(count, data.size());
  EXPECT_EQ(peer.waitReceived(data.size(), 5s), data);
  // Starts at the cap value, so the check below fails if the provider leaves the output unwritten.
  uint16_t out = 0xFFFF;
  EXPECT_EQ(provider().SerialGetOutAmount(path, &out), 0);
  EXPECT_LT(out, 0xFFFF);
}

TEST_F(SerialPathTest, ClosedChannelAnswers10) {
  uint8_t buf[4];
  // The count starts at 4 so that the 0 expected after the read can only come from the provider.
  uint16_t count = 4, amount = 0;
  EXPECT_EQ(provider().SerialRead(path, buf, &count, 10), 10);
  EXPECT_EQ(count, 0);
  count = 4;
  EXPECT_EQ(provider().SerialWrite(path, buf, &count, 10), 10);
  EXPECT_EQ(provider().SerialGetInAmount(path, &amount), 10);
  EXPECT_EQ(provider().SerialGetOutAmount(path, &amount), 10);
}

TEST_F(SerialPathTest, VanishedDeviceIsAnIoError) {
  ASSERT_EQ(open(), 0);
  peer.pty().hangUp();
  // The result 2 is PR_SYSTEM, which ioResult gives for a failed transfer, unlike a time-out,
  // which is a success.
  std::vector<uint8_t> got;
  // The hang-up ends the read at once; the bound only ends a read that missed it.
  EXPECT_EQ(read(&got, 4, 5000), 2);
}

}  // namespace
