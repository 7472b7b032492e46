// A whole simulated gateway on one COM port: KRQCOM command lines and gateway
// frames interleaved on the same line, each answered by its side; in the boot
// monitor only the monitor answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/serial.h"
#include "sim/xgateway_unit.h"

using namespace std::chrono_literals;
using zym::sim::XGatewayUnit;
using Bytes = std::vector<uint8_t>;

namespace {

class GatewayUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(
        std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
  }
  void open() {
    zym::serial::Settings s;
    s.baud = 57600;
    zym::serial::Error error;
    port = zym::serial::Port::open("COM6", s, &error);
    ASSERT_TRUE(port) << error.message;
  }
  void write(const Bytes& b) { ASSERT_EQ(port->write(b, 2000ms).count, b.size()); }
  void write(const std::string& t) { write(Bytes(t.begin(), t.end())); }
  // Reads until the bytes end with `end` (or n bytes came when end is empty).
  Bytes read(const std::string& end, size_t n = 0) {
    Bytes got;
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < limit) {
      uint8_t buf[256];
      auto r = port->read(buf, 50ms);
      got.insert(got.end(), buf, buf + r.count);
      if (!end.empty() && got.size() >= end.size() &&
          std::string(got.end() - static_cast<long>(end.size()), got.end()) == end)
        break;
      if (end.empty() && got.size() >= n) break;
    }
    return got;
  }
  std::string readLine(const std::string& prefix) {
    for (int i = 0; i < 5; ++i) {
      Bytes b = read("\r\n");
      std::string s(b.begin(), b.end());
      const size_t at = s.find(prefix);
      if (at != std::string::npos) return s.substr(at);
    }
    return {};
  }

  XGatewayUnit unit;
  std::unique_ptr<zym::serial::Port> port;
};

TEST_F(GatewayUnit, CommandLinesAndGatewayFramesShareTheLine) {
  std::string error;
  ASSERT_TRUE(unit.start("COM6", {}, &error)) << error;
  open();
  write("HELLO 6 0\r\n");
  EXPECT_EQ(readLine("OK"), "OK KRQ 6\r\n");
  // Slot 1, 2 s: the gateway's answer, nothing of the board's.
  write(Bytes{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3});
  const Bytes reply = read("", 9);
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 7), (Bytes{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01}));
  EXPECT_EQ(unit.gateway().selectedSlot(), 1);
  // And the command line after it is the board's again.
  write("JVER\r\n");
  EXPECT_EQ(readLine("OK").substr(0, 5), "OK 01");
  EXPECT_EQ(unit.board().sessions(), 1u);
  EXPECT_EQ(unit.board().commands(), (std::vector<std::string>{"HELLO 6 0", "JVER"}));
}

TEST_F(GatewayUnit, InTheBootMonitorNoFrameIsAnswered) {
  zym::sim::XBoardOptions options;
  options.startInMonitor = true;
  options.autoboot = 60s;
  std::string error;
  ASSERT_TRUE(unit.start("COM6", options, &error)) << error;
  open();
  read("Select: ");
  write(Bytes{0xFF, 0xFF, 0x40, 0x01, 0x01, 0x08, 0x01, 0x97, 0xF3});
  read("", 1000);  // whatever the monitor says within the wait
  EXPECT_EQ(unit.gateway().selectedSlot(), -1);
  EXPECT_TRUE(unit.gateway().slotSelections().empty());
}

}  // namespace
