// The simulated S-family module's answer to the module-information mail:
// its ids in data bytes 0-5, high byte first, as a test sets them.
#include <gtest/gtest.h>

#include "sim/sflash.h"

namespace {

Mail moduleInfoRequest() {
  Mail m{};
  m.Header.MsgId = 1;
  m.Header.MsgInfo = 0x4006;
  m.Header.Command = 18;
  m.Header.FrameCount = 1;
  m.Header.FrameNumber = 1;
  return m;
}

TEST(SFlashModuleInfo, AnswersWithItsIds) {
  zym::sim::SFlashModule module;
  auto reply = module.handle(moduleInfoRequest());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header.MsgInfo, 0x0006);
  EXPECT_EQ(reply->Header.Command, 18);
  EXPECT_EQ(reply->Header.DataSize, 10);
  EXPECT_EQ(std::vector<uint8_t>(reply->Data, reply->Data + 6), (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x05, 0x00, 0x00}));

  module.setModuleIds(0x0201, 0x1234, 0x00AB);
  reply = module.handle(moduleInfoRequest());
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::vector<uint8_t>(reply->Data, reply->Data + 6), (std::vector<uint8_t>{0x02, 0x01, 0x12, 0x34, 0x00, 0xAB}));

  // Silent on request: the module sits in its boot code.
  module.setFaults({{}, {{0x4006, 18, 0}}, false});
  EXPECT_FALSE(module.handle(moduleInfoRequest()));
}

}  // namespace
