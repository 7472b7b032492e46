// A configurator's session with the real vrcwire.so, loaded by name, against
// the simulated C-family module on a pseudo-terminal: every starter with its
// response, the configuration image up and down, a save and a reload, a
// password set and erased, and Close while a request runs. In the end the
// module's image, password and command counters tell what reached it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/ui_script.h"
#include "platform/ui_testing.h"
#include "test_scratch.h"
#include "vrcwire_fixture.h"

using namespace std::chrono_literals;
using namespace vrcwire_test;
using Bytes = std::vector<uint8_t>;

namespace {

// The session counts every telegram that reached the module: a reply gets
// a whole second of wall time, so a busy machine causes no resend.
class Session : public VrcwireTest {
 protected:
  Session() : VrcwireTest(1) {}
};

TEST_F(Session, ConfiguratorSessionEndToEnd) {
  ASSERT_EQ(api.bound, 40) << "all exports";
  zym::ui::ScriptedBackend ui;
  const zym::testing::ScratchFolder scratch("vrcwire_e2e");
  const auto dir = scratch.path();

  Bytes image(zym::sim::CModule::kImageSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 8));
  module.setImage(image);

  api.Init(0, 1);
  ASSERT_EQ(api.OpenComPort(kPort), 1);

  // Every request starter, each followed by its response.
  const uint8_t two[] = {0x5A, 0xA5};
  const auto missing = (dir / "missing.s19").string();
  const struct {
    const char* name;
    std::function<int16_t()> start;
    int16_t state;
  } starters[] = {
      {"poll", [&] { return api.PollRequest(); }, 0},
      {"reset", [&] { return api.CtlResetRequest(); }, 0},
      {"status", [&] { return api.MonReadStatusRequest(); }, 0},
      {"information", [&] { return api.MonReadInformationRequest(); }, 0},
      {"extended information", [&] { return api.MonReadExtendedInformationRequest(); }, 0},
      {"read fieldbus", [&] { return api.MonReadFbDataRequest(0x20, 2); }, 0},
      {"write fieldbus", [&] { return api.MonWriteFbDataRequest(0x20, 2, two); }, 0},
      {"production test", [&] { return api.MonProductionTestRequest(); }, 0},
      {"start node", [&] { return api.MonStartNodeRequest(3); }, 0},
      {"stop node", [&] { return api.MonStopNodeRequest(4); }, 0},
      {"start listen", [&] { return api.MonStartListenRequest(1, 10); }, 0},
      {"stop listen", [&] { return api.MonStopListenRequest(); }, 0},
      {"start net", [&] { return api.MonStartNetRequest(); }, 0},
      {"stop net", [&] { return api.MonStopNetRequest(); }, 0},
      {"pass-through", [&] { return api.MonTelegramSend(2, two); }, 0},
      {"pass-through request", [&] { return api.MonTelegramSendRequest(2, two); }, 0},
      {"response request", [&] { return api.MonTelegramResponseRequest(); }, 0},
      {"extended pass-through", [&] { return api.MonTelegramExtendedSendRequest(2, two); }, 0},
      {"block configuration", [&] { return api.BlockConfigurationRequest(); }, 0},
      {"fatal event record", [&] { return api.GetFatalEventRecordRequest(); }, 0},
      {"flash write", [&] { return api.BolWriteFlashRequest(0x8000, 2, two); }, 0},
      {"firmware, file missing", [&] { return api.FirmwareDownloadRequest(missing.c_str()); }, 6},
      {"firmware to the S module, file missing", [&] { return api.FirmwareDownloadToVRSRequest(missing.c_str()); }, 6},
      {"firmware and image, file missing", [&] { return api.DownloadAllRequest(missing.c_str()); }, 6},
  };
  for (const auto& s : starters) {
    if (std::string(s.name).rfind("firmware", 0) == 0)
      ui.expectBox("Error", "The file can\u00b4t be open!", zym::ui::Answer::Ok);
    ASSERT_EQ(s.start(), 0) << s.name;
    EXPECT_EQ(response().state, s.state) << s.name;
  }
  EXPECT_EQ(api.ProdTestSetRs232Rs422Rs485(1), 0) << "returns the final state";
  uint8_t length = 0;
  uint8_t* data = nullptr;
  EXPECT_EQ(api.CommandResponse(&length, &data), 0);
  ASSERT_EQ(length, 1);
  EXPECT_EQ(data[0], 1);

  // Image: upload, edit, download, save, reload.
  ASSERT_EQ(api.UploadCfgRequest(), 0);
  ASSERT_EQ(response().state, 0);
  EXPECT_EQ(api.iGetConfigValue(0x200), static_cast<int16_t>(image[0x200] << 8 | image[0x201]));
  api.SetConfigValue(0x200, 0x0BAD);
  api.SetConfigValue(0x3FEE, -2);
  ASSERT_EQ(api.DownloadCfgRequest(), 0);
  ASSERT_EQ(response().state, 0);
  Bytes edited = image;
  edited[0x200] = 0x0B;
  edited[0x201] = 0xAD;
  edited[0x3FEE] = 0xFF;
  edited[0x3FEF] = 0xFE;
  EXPECT_EQ(module.image(), edited);
  const auto file = (dir / "session.cfg").string();
  ASSERT_EQ(api.SaveCfgFile(file.c_str()), 1);
  api.SetConfigValue(0x200, 0);
  ASSERT_EQ(api.OpenCfgFile(file.c_str()), 1);
  EXPECT_EQ(api.iGetConfigValue(0x200), 0x0BAD);
  EXPECT_EQ(api.iGetConfigValue(0x3FEE), -2);

  // Password: none, set, asked again, erased.
  const char empty[7] = {};
  ASSERT_EQ(api.PasswordCfgRequest(0, empty), 0);
  Outcome asked = response();
  EXPECT_EQ(asked.state, 0);
  EXPECT_EQ(asked.data, (Bytes{0, 0})) << "no password";
  ASSERT_EQ(api.PasswordCfgRequest(0, "lock42"), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(module.password(), "lock42");
  ASSERT_EQ(api.PasswordCfgRequest(0, empty), 0);
  asked = response();
  EXPECT_EQ(asked.data, (Bytes{1, 0})) << "protected";
  ASSERT_EQ(api.ErasePswdRequest("RWQ"), 0);
  EXPECT_EQ(response().state, 0);
  EXPECT_EQ(module.password(), "");

  // Close while a request runs: the module does not answer the poll, so
  // the worker is still resending when Close comes; Close waits for it.
  zym::sim::CModuleFaults silent;
  silent.silent = {0x00};
  module.setFaults(silent);
  ASSERT_EQ(api.PollRequest(), 0);
  EXPECT_EQ(api.CommandResponse(&length, &data), 1);
  api.Close();
  EXPECT_EQ(api.PollRequest(), 6);
  EXPECT_EQ(api.CommandResponse(&length, &data), 6);

  // What reached the module.
  const std::map<uint8_t, unsigned> counts = {
      {0x01, 1}, {0x19, 1}, {0x20, 65}, {0x21, 65}, {0x22, 3}, {0x23, 1}, {0x30, 1}, {0x31, 2}, {0x32, 2},
      {0x33, 1}, {0x34, 1}, {0x35, 1}, {0x36, 1}, {0x37, 1}, {0x38, 1}, {0x40, 1}, {0x41, 1}, {0x42, 1},
      {0x43, 1}, {0x50, 1}, {0x51, 1}, {0x60, 1}, {0x70, 1}, {0x71, 1}, {0x72, 1},
  };
  for (auto [command, n] : counts) EXPECT_EQ(module.count(command), n) << std::hex << int(command);
  EXPECT_GE(module.count(0x00), 2u) << "the first poll and the one Close waited for";
  EXPECT_EQ(module.fieldbus(0x20, 2), (Bytes{0x5A, 0xA5}));
  EXPECT_EQ(module.nodes().at(3), 1);
  EXPECT_EQ(module.nodes().at(4), 0);
  EXPECT_FALSE(module.netRunning());
  EXPECT_EQ(module.flashWrites().size(), 2u);
  EXPECT_EQ(module.image(), edited);
  EXPECT_UI_CLEAN(ui);
}

}  // namespace
