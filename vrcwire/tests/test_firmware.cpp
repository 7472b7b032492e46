// The firmware requests of the real vrcwire.so against the simulated module:
// C-family downloads through the flash loader's mails, the configuration
// image after them, and S-family downloads through the C module's bridge.
#include <cstring>

#include "firmware_files.h"
#include "platform/ui_testing.h"
#include "vrcwire_fixture.h"

namespace {

using namespace vrcwire_test;
using zym::ui::Answer;

constexpr uint32_t kStart = 0x10400;

// The library's clock twice the wall: a module's answer and mail have half a
// second or more of wall time before the library waits no longer, and a
// reply's bytes may pause 100 ms of wall time (a busy machine holding up the
// module's thread) before the library takes the reply for a broken one.
class Firmware : public VrcwireTest {
 protected:
  Firmware() : VrcwireTest(2) {}
  void SetUp() override {
    VrcwireTest::SetUp();
    zym::ui::installBackend(&ui);
  }
  void TearDown() override {
    VrcwireTest::TearDown();
    zym::ui::installBackend(nullptr);
    EXPECT_UI_CLEAN(ui);
  }
  // Runs a blocking firmware starter and returns the request's outcome.
  int16_t run(int16_t (*starter)(const char*), const std::string& path) {
    EXPECT_EQ(starter(path.c_str()), 0);
    return response().state;
  }
  std::string cFile(const std::vector<uint8_t>& bytes) {
    return writeFile("c.s19", firmwareText(e2e::headerRecord("VRS", 0x0101, kStart, 0x1FFFF), kStart, bytes, 0x10000));
  }
  zym::ui::ScriptedBackend ui;
};

TEST_F(Firmware, AnsweringModuleGoesThroughTheLoaderTelegramsWithoutErasing) {
  initAndOpen();
  const auto bytes = pattern(5 * 256 + 40, 2);
  EXPECT_EQ(run(api.FirmwareDownloadRequest, cFile(bytes)), 0);
  EXPECT_EQ(module.count(0x10), 1u);
  EXPECT_EQ(module.count(0x11), 1u);
  EXPECT_EQ(module.count(0x12), 1u);
  auto& flash = module.flash();
  EXPECT_EQ(flash.erases(), 0u);
  EXPECT_EQ(flash.flash(kStart, static_cast<uint32_t>(bytes.size())), bytes);
  // Six blocks, the erased third one not sent.
  EXPECT_EQ(flash.blocksStored(), 5u);
  const auto log = module.mailLog();
  ASSERT_EQ(log.size(), 1u + 5u + 1u);
  EXPECT_EQ(log[0][3], 0x04);  // MsgInfo 0x4004: program start first
  EXPECT_EQ(log[0][5], 0x01);
  // Block 4 follows block 2 with its own frame number; the skipped one took a MsgId.
  const uint16_t id2 = static_cast<uint16_t>(log[2][0] << 8 | log[2][1]);
  const uint16_t id4 = static_cast<uint16_t>(log[3][0] << 8 | log[3][1]);
  EXPECT_EQ(log[3][11], 4);
  EXPECT_EQ(id4, id2 + 2);
  auto checksum = flash.lastChecksum();
  ASSERT_TRUE(checksum);
  EXPECT_TRUE(checksum->accepted);
  EXPECT_EQ(checksum->from, kStart + 1);
  EXPECT_EQ(checksum->to, 0x1FFFFu);
}

// The module reports each download on its own: a second download without an
// erase counts only its own blocks.
TEST_F(Firmware, EachDownloadCountsItsOwnBlocks) {
  initAndOpen();
  const std::string file = cFile(pattern(4 * 256));
  for (int download = 1; download <= 2; ++download) {
    SCOPED_TRACE(download);
    EXPECT_EQ(run(api.FirmwareDownloadRequest, file), 0);
    const auto done = module.lastDownload();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->number, static_cast<unsigned>(download));
    EXPECT_TRUE(done->accepted);
    EXPECT_EQ(done->blocks, 4u);
  }
}

TEST_F(Firmware, SilentModuleIsErasedFirst) {
  module.setInLoader(true);
  initAndOpen();
  const auto bytes = pattern(2 * 256);
  EXPECT_EQ(run(api.FirmwareDownloadRequest, cFile(bytes)), 0);
  auto& flash = module.flash();
  EXPECT_EQ(flash.erases(), 1u);
  EXPECT_EQ(flash.flash(kStart, 512), bytes);
  const auto log = module.mailLog();
  ASSERT_GE(log.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log[static_cast<size_t>(i)][3], 0x06) << i;  // three erase mails
  EXPECT_EQ(log[3][3], 0x04);
  EXPECT_TRUE(flash.lastChecksum()->accepted);
}

TEST_F(Firmware, ErrorAnswersResendTheSameMailThenGiveUp) {
  initAndOpen();
  zym::sim::SFlashFaults faults;
  faults.refuse.insert({0x4004, 2, 2});
  module.flash().setFaults(faults);
  ui.expectBox("InHeader value", "32772", Answer::Ok);
  EXPECT_EQ(run(api.FirmwareDownloadRequest, cFile(pattern(4 * 256))), 6);
  const auto log = module.mailLog();
  // Program start, block 1, then block 2 six times, byte for byte.
  ASSERT_EQ(log.size(), 2u + 6u);
  for (size_t i = 3; i < log.size(); ++i) EXPECT_EQ(log[i], log[2]) << i;
}

// A module's answer mail repeats the MsgId and Command of the mail it
// answers. One that answers block 2 twice must not have its second answer
// taken for block 3's, which would put every later answer one mail behind
// and let the checksum's refusal pass unseen.
TEST_F(Firmware, AnswerSentTwiceDoesNotHideTheChecksumRefusal) {
  initAndOpen();
  zym::sim::CModuleFaults twice;
  twice.duplicateMail.insert({0x4004, 2, 2});
  // Answers that come one by one, as a module that programs each block does.
  twice.mailAnswerPause = std::chrono::milliseconds(20);
  module.setFaults(twice);
  zym::sim::SFlashFaults refuse;
  refuse.refuse.insert({0x4004, 3, 0});
  module.flash().setFaults(refuse);
  ui.expectBox("InHeader value", "32772", Answer::Ok);
  EXPECT_EQ(run(api.FirmwareDownloadRequest, cFile(pattern(4 * 256))), 6);
  const auto log = module.mailLog();
  // Program start, four blocks, then the checksum six times: the refusal
  // was seen each time.
  ASSERT_EQ(log.size(), 1u + 4u + 6u);
  for (size_t i = 6; i < log.size(); ++i) EXPECT_EQ(log[i], log[5]) << i;
  EXPECT_EQ(log[5][5], 0x03) << "checksum mail";
  EXPECT_EQ(module.flash().flash(kStart, 4 * 256), pattern(4 * 256)) << "every block took its own answer";
}

TEST_F(Firmware, RefusedFilesSendNothing) {
  initAndOpen();
  struct Case {
    const char* name;
    bool toVrs;
    std::string text;
    const char* box;
  };
  const std::string noExec = vrcHeader(1) + e2e::dataRecords(0x4400, pattern(512));
  const Case cases[] = {
      {"VRC header of module 2", false, firmwareText(vrcHeader(2), 0x4400, pattern(512), 0x6000),
       "Mismatch between filetype and target"},
      {"VRC header to the S module", true, firmwareText(vrcHeader(1), 0x4400, pattern(512), 0x6000),
       "Mismatch between filetype and target"},
      {"no termination record", false, noExec, "This file is not supported by this Trelvo"},
      {"no termination record, S module", true, e2e::dataRecords(0x4400, pattern(512)),
       "This file is not supported by this Trelvo"},
      {"window under one block", false,
       firmwareText(e2e::headerRecord("VRS", 0x0101, kStart, 0x1FFFF), kStart, pattern(200), 0x10000), nullptr},
      {"header start above the data, S module", true,
       firmwareText(e2e::headerRecord("VRS", 0x0101, 0x20000, 0x2FFFF), kStart, pattern(512), 0x10000), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.box) ui.expectBox("Error", c.box, Answer::Ok);
    EXPECT_EQ(run(c.toVrs ? api.FirmwareDownloadToVRSRequest : api.FirmwareDownloadRequest, writeFile("r.s19", c.text)),
              6);
  }
  EXPECT_TRUE(module.telegrams().empty());
}

TEST_F(Firmware, DownloadAllSendsTheImageAfterTheFirmware) {
  initAndOpen();
  std::vector<uint8_t> config(16368);
  for (size_t i = 0; i < config.size(); ++i) config[i] = static_cast<uint8_t>(i % 251);
  const auto cfg = writeFile("image.cfg", std::string(config.begin(), config.end()));
  ASSERT_EQ(api.OpenCfgFile(cfg.c_str()), 1);
  const auto bytes = pattern(3 * 256);
  EXPECT_EQ(run(api.DownloadAllRequest, cFile(bytes)), 0);
  EXPECT_EQ(module.flash().flash(kStart, 768), bytes);
  EXPECT_EQ(module.count(0x21), 65u);
  EXPECT_EQ(module.image(), config);
}

TEST_F(Firmware, LoaderTelegramOutcomes) {
  initAndOpen();
  const auto path = cFile(pattern(512));
  struct Case {
    const char* name;
    bool all;
    zym::sim::CModuleFaults faults;
    int16_t state;
  };
  zym::sim::CModuleFaults stray10, silent11, errorPacket;
  stray10.noStx = {0x10};
  silent11.silent = {0x11};
  errorPacket.errorPacketAt = 3;
  const Case cases[] = {
      {"stray byte before the reply to 0x10", false, stray10, 3},
      {"no reply to 0x11", false, silent11, 2},
      {"no reply to 0x11, with the image", true, silent11, 2},
      {"image refused after the firmware", true, errorPacket, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module.setFaults(c.faults);
    EXPECT_EQ(run(c.all ? api.DownloadAllRequest : api.FirmwareDownloadRequest, path), c.state);
  }
}

TEST_F(Firmware, SFamilyModuleBehindTheBridge) {
  initAndOpen();
  ASSERT_EQ(api.SetFlashEraseTimer(1), 1);
  const auto bytes = pattern(6 * 256 + 10, 1);
  const auto path = writeFile("s.s19", firmwareText(e2e::headerRecord("VRS", 0x0101, kStart, 0x1FFFF), kStart, bytes, 0x10000));
  EXPECT_EQ(run(api.FirmwareDownloadToVRSRequest, path), 0);
  EXPECT_EQ(module.bridgeErases(), 1u);
  EXPECT_EQ(module.bridgeFlash(kStart, static_cast<uint32_t>(bytes.size())), bytes);
  const auto b = module.bridge();
  EXPECT_EQ(b.blockCount, 7);
  EXPECT_EQ(b.firstBlock, kStart);
  EXPECT_TRUE(b.accepted);
  // The erased second block is not sent; the last two always are.
  EXPECT_EQ(b.blocks, (std::vector<uint16_t>{1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(module.resets(), 1u);
}

TEST_F(Firmware, SFamilyWindowFromTheExecutionAddress) {
  initAndOpen();
  ASSERT_EQ(api.SetFlashEraseTimer(1), 1);
  const auto bytes = pattern(0x2600);
  EXPECT_EQ(run(api.FirmwareDownloadToVRSRequest, writeFile("s.s19", firmwareText("", 0x6000, bytes, 0x8400))), 0);
  const auto params = module.lastData(0x15);
  ASSERT_TRUE(params);
  EXPECT_EQ(std::vector<uint8_t>(params->begin() + 4, params->begin() + 8), (std::vector<uint8_t>{0, 0, 0x60, 0}));
  const auto b = module.bridge();
  EXPECT_EQ(b.crcFrom, 0x8401u);
  EXPECT_TRUE(b.accepted);
}

TEST_F(Firmware, SFamilyOutcomes) {
  initAndOpen();
  ASSERT_EQ(api.SetFlashEraseTimer(1), 1);
  const auto path = writeFile("s.s19", firmwareText("", kStart, pattern(512), 0x20000));
  struct Case {
    const char* name;
    zym::sim::CModuleFaults faults;
    int16_t state;
    unsigned erases;
  };
  zym::sim::CModuleFaults refuse13, silentErase, refuseCheck, silent15;
  refuse13.firstByte[0x13] = 1;
  silentErase.silent = {0x14};
  refuseCheck.firstByte[0x18] = 3;
  silent15.silent = {0x15};
  const Case cases[] = {
      {"0x13 refused", refuse13, -1, 0},
      {"no reply to the erase", silentErase, 2, 0},
      {"check refused", refuseCheck, -1, 1},
      {"no reply to the parameters", silent15, 2, 1},
  };
  unsigned erases = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module.setFaults(c.faults);
    EXPECT_EQ(run(api.FirmwareDownloadToVRSRequest, path), c.state);
    erases += c.erases;
    EXPECT_EQ(module.bridgeErases(), erases);
  }
  EXPECT_EQ(module.resets(), 0u);
}

TEST_F(Firmware, CloseFromAHandlerStopsARunningDownload) {
  module.setInLoader(true);
  initAndOpen();
  const auto path = cFile(pattern(512));
  bool closed = false;
  std::thread closer([&] {
    // Posted while the starter pumps: the handler runs inside its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    zym::ui::post([&] {
      api.Close();
      closed = true;
    });
  });
  EXPECT_EQ(api.FirmwareDownloadRequest(path.c_str()), 6);
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(api.CommandResponse(nullptr, nullptr), 6);
}

}  // namespace
