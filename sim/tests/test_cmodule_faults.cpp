// The FAULTS argument of "zymsim c-module": its own keys go into the
// module's and its flash's faults, the rest into the line faults, and
// anything malformed is refused.
#include <gtest/gtest.h>

#include "sim/cmodule.h"

using namespace zym::sim;

TEST(CModuleFaultKeys, ParsedIntoTheirFaults) {
  CModuleFaults f;
  SFlashFaults flash;
  Faults line;
  bool numbered = false;
  std::string error;
  ASSERT_TRUE(parseCModuleFaults("after-resend=0x20:2,after-resend=0x36,after-resend-ms=40,duplicate=0x30,"
                                 "stray=48,late=0x22:300,silent=0x20,silent-times=4,error-reply=0x01:3,bad-crc=1,"
                                 "duplicate-mail=0x4004:2:2,mail-pause=20,refuse-mail=0x4004:3,image=numbered,"
                                 "drop-at=7,seed=3",
                                 f, flash, line, numbered, &error))
      << error;
  ASSERT_EQ(f.answerAfterResend.size(), 2u);
  EXPECT_EQ(f.answerAfterResend[0].command, 0x20);
  EXPECT_EQ(f.answerAfterResend[0].firstByte, std::optional<uint8_t>(2));
  EXPECT_EQ(f.answerAfterResend[1].command, 0x36);
  EXPECT_FALSE(f.answerAfterResend[1].firstByte);
  EXPECT_EQ(f.resentReplyPause, std::chrono::milliseconds(40));
  EXPECT_EQ(f.duplicate, std::set<uint8_t>{0x30});
  EXPECT_EQ(f.noStx, std::set<uint8_t>{0x30});
  EXPECT_EQ(f.lateBy.at(0x22), std::chrono::milliseconds(300));
  EXPECT_EQ(f.silent, std::set<uint8_t>{0x20});
  EXPECT_EQ(f.silentTimes, 4u);
  EXPECT_EQ(f.errorReply.at(0x01), 3);
  EXPECT_EQ(f.badCrc, std::set<uint8_t>{0x01});
  EXPECT_EQ(f.duplicateMail, (std::set<MailKey>{{0x4004, 2, 2}}));
  EXPECT_EQ(f.mailAnswerPause, std::chrono::milliseconds(20));
  EXPECT_EQ(flash.refuse, (std::set<MailKey>{{0x4004, 3, 0}}));
  EXPECT_TRUE(numbered);
  EXPECT_EQ(line.dropAt, 7u);
  EXPECT_EQ(line.seed, 3u);
}

TEST(CModuleFaultKeys, MalformedKeysAreRefused) {
  for (const char* spec : {"after-resend=", "after-resend=0x120", "after-resend=1:2:3", "late=0x22", "duplicate=x",
                           "duplicate-mail=0x4004", "image=zeros", "silent=-1", "no-such-key=1"}) {
    CModuleFaults f;
    SFlashFaults flash;
    Faults line;
    bool numbered = false;
    std::string error;
    EXPECT_FALSE(parseCModuleFaults(spec, f, flash, line, numbered, &error)) << spec;
    EXPECT_FALSE(error.empty()) << spec;
  }
}

TEST(CModuleFaultKeys, NumberedImagePacketsDiffer) {
  const auto image = CModule::numberedImage();
  ASSERT_EQ(image.size(), CModule::kImageSize);
  for (size_t packet = 0; packet < 65; ++packet) {
    EXPECT_EQ(image[packet * 255], packet) << packet;
    if (packet > 0) {
      EXPECT_NE(image[packet * 255 + 1], image[(packet - 1) * 255 + 1]) << packet;
    }
  }
}
