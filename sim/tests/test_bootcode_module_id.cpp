// The boot loader's answer to the module-id request (0x04): the three ids
// high byte first and a check byte that makes the sum 0, then its sync byte
// again; the RAM loader does not know the request.
#include <gtest/gtest.h>

#include "sim/bootcode.h"

namespace {

using zym::sim::BootCode;
using zym::sim::BootCodeOptions;
using zym::sim::BootStage;
using Bytes = std::vector<uint8_t>;

Bytes ask(BootCode& code) {
  Bytes out;
  code.setSink([&](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  const uint8_t request = 0x04;
  code.feed({&request, 1});
  return out;
}

TEST(BootCodeModuleId, RepliesWithItsIds) {
  BootCode code;
  EXPECT_EQ(ask(code), (Bytes{0x01, 0x01, 0x00, 0x05, 0x00, 0x00, 0xF9, 0xAA}));
  code.setModuleIds(0x0201, 0x1234, 0x00AB);
  const Bytes reply = ask(code);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), (Bytes{0x02, 0x01, 0x12, 0x34, 0x00, 0xAB}));
  uint8_t sum = 0;
  for (size_t i = 0; i < 7; ++i) sum = static_cast<uint8_t>(sum + reply[i]);
  EXPECT_EQ(sum, 0);

  BootCodeOptions quiet;
  quiet.sendSync = false;
  BootCode withoutSync(quiet);
  EXPECT_EQ(ask(withoutSync).size(), 7u);

  BootCodeOptions ram;
  ram.startIn = BootStage::RamLoader;
  BootCode ramLoader(ram);
  EXPECT_TRUE(ask(ramLoader).empty());
  EXPECT_EQ(ramLoader.strayBytes(), 1u);
}

}  // namespace
