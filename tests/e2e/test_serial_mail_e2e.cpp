// Mails end to end: the configuration download of the download tool with
// vrsflash.so through the remote server to a simulated module that logs the
// commands, and vrsapi.so's mail frames over both kinds of serial path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main_form.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "registry_setup.h"
#include "sim/config_mails.h"
#include "sim/remote_server.h"
#include "sim/remote_smodule.h"
#include "sim/sflash.h"
#include "sim/smodule_serial.h"
#include "user_settings.h"
#include "zym/provider.h"
#include "zym/vrs.h"

namespace {

namespace reg = zym::registry;
using zym::ui::Answer;

constexpr uint32_t kEthPathId = 41;
constexpr uint32_t kComPathId = 42;
constexpr uint32_t kRemoteSerialPathId = 43;

// Falls back to the current directory when the variable is unset, so the libraries are then looked
// up under ./lib. A variable that is set but empty is taken as it is and gives /lib.
std::string buildDir() {
  const char* b = std::getenv("ZYM_BUILD_DIR");
  return b ? b : ".";
}

// Builds the binary value of an ethpath.dll entry by copying the struct's bytes. Fields not
// assigned here stay zero, so the host is 127.0.0.1. The port comes from server.port(), so the
// callers start the server first and write the path afterwards.
std::vector<uint8_t> ethConfig(uint16_t port, uint32_t remotePath) {
  EthPathConfig c{};
  c.Size = sizeof c;
  c.HostAddress[0] = 127, c.HostAddress[3] = 1;
  c.RemotePath = remotePath;
  c.Latency = 250;
  c.KeepAlive = 10000;
  c.Port = port;
  const auto* p = reinterpret_cast<const uint8_t*>(&c);
  return std::vector<uint8_t>(p, p + sizeof c);
}

// count commands, command i with MsgId i, Command 0x30 + i % 7 and i % 9
// data bytes.
std::string datFile(int count) {
  std::string text;
  // Room for exactly two hex digits, a space and the terminator.
  char x[4];
  for (int i = 0; i < count; ++i) {
    text += "Command " + std::to_string(i) + "\n";
    // The 16-bit fields go high byte first. Command 1023, the last of the longest file, has MsgId
    // bytes 03 FF, command byte 0x31 (1023 % 7 is 1) and size 6 (1023 % 9).
    const uint8_t header[8] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0x40, 0x02, 0x00,
                               static_cast<uint8_t>(0x30 + i % 7), 0x00, static_cast<uint8_t>(i % 9)};
    for (int k = 0; k < 32; ++k) {
      std::snprintf(x, sizeof x, "%02X ", k < 8 ? header[k] : 0);
      text += x;
    }
    text += ";\n";
    // A command without data still needs its second semicolon, here on a line of its own. This
    // holds for command 0 and every ninth one after it.
    if (i % 9 == 0) {
      text += ";\n";
      continue;
    }
    for (int k = 0; k < i % 9; ++k) {
      // The mask keeps each value at two digits. Without it, i + k = 256 would print as 100 and
      // the buffer would cut off the separating space. The digits are lower case here and upper
      // case in the header, so the reader meets both.
      std::snprintf(x, sizeof x, "%02x ", (i + k) & 0xFF);
      text += x;
    }
    text += ";\n";
  }
  return text;
}

class SerialMail : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = e2e::freshHives();
  }
  std::filesystem::path folder;
};

TEST_F(SerialMail, ConfigurationDownloadSendsEveryCommandInOrder) {
  auto memory = std::make_shared<zym::sim::SModuleDualPort>();
  memory->module().setIdentity(zym::sim::SFlashModule::identity());
  zym::sim::ConfigMails commands;
  commands.attach(memory->module());
  zym::sim::RemoteServer server;
  server.addParallelPath(0, "Velmor-S module", memory);
  std::string error;
  ASSERT_TRUE(server.start(0, false, &error)) << error;
  e2e::writePath("Parallel", kEthPathId, "Parallel " + std::to_string(kEthPathId),
                 "ethpath.dll", ethConfig(server.port(), 0));

  auto list = reg::RegKey::open(reg::Hive::LocalMachine, trelvo::kInterfacesKey, reg::Access::Full, true);
  ASSERT_TRUE(list);
  list->writeString("Velmor-S", buildDir() + "/lib/vrsflash.so");
  auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
  user->writeString("LastInterface", buildDir() + "/lib/vrsflash.so");
  user->writeDWord("PathId", kEthPathId);

  // One command is the smallest file, and its only command has no data. With 199 every MsgId fits
  // in one byte, while 1024 also needs the high byte.
  for (int count : {1, 199, 1024}) {
    SCOPED_TRACE(count);
    // The log outlives each pass. Left uncleared, it would hold 200 mails after the second pass
    // instead of 199.
    commands.clear();
    const std::string file = (folder / ("config-" + std::to_string(count) + ".dat")).string();
    std::ofstream(file, std::ios::binary) << datFile(count);
    zym::ui::ScriptedBackend ui;
    trelvo::MainForm form;
    ASSERT_TRUE(form.Create());
    form.Startup(trelvo::CommandLine{});
    form.SetProgramMode(trelvo::ProgramMode::Configuration);
    ASSERT_EQ(form.OpenFile(file), 0);
    int highest = 0;
    bool fullEarly = false;
    form.setOnChanged([&] {
      const int p = form.state().progressPosition;
      // The bar may be full only once the module has logged every command. The long file makes
      // this strict: 1023 of 1024 is 99.9 percent, which rounding to the nearest whole number
      // would already show as 100.
      if (p == 100 && commands.mails().size() < static_cast<size_t>(count)) fullEarly = true;
      // The highest value is kept, not the last one, because the window sets the position back to
      // 0 after a download.
      highest = std::max(highest, p);
    });
    // The answer is queued before the click because StartButtonClick runs the whole download,
    // closing box included, before it returns.
    ui.expectBox("Transfer OK", "Configuration download done", Answer::Ok);
    form.StartButtonClick();
    EXPECT_UI_CLEAN(ui);
    EXPECT_FALSE(fullEarly);
    EXPECT_EQ(highest, 100);
    const auto mails = commands.mails();
    // Must stop the test on a mismatch, since the loop below indexes mails up to count.
    ASSERT_EQ(mails.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const Mail& m = mails[static_cast<size_t>(i)];
      ASSERT_EQ(m.Header.MsgId, i);
      ASSERT_EQ(m.Header.Command, 0x30 + i % 7);
      ASSERT_EQ(m.Header.DataSize, i % 9);
      // The cast wraps as the mask in datFile does: command 255 carries three bytes, FF 00 01.
      for (int k = 0; k < i % 9; ++k) ASSERT_EQ(m.Data[k], static_cast<uint8_t>(i + k)) << i;
    }
  }
  server.stop();
}

TEST_F(SerialMail, ARefusedCommandEndsTheConfigurationDownload) {
  auto memory = std::make_shared<zym::sim::SModuleDualPort>();
  memory->module().setIdentity(zym::sim::SFlashModule::identity());
  zym::sim::ConfigMails commands;
  zym::sim::ConfigMailsFaults f;
  // The key counts commands from 1, so 3 refuses the one with index 2. Its command code is 0x30 +
  // 2, the 0x0032 in the error box below.
  f.refuse[3] = zym::sim::ConfigRefusal::Info0F01;
  commands.setFaults(f);
  commands.attach(memory->module());
  zym::sim::RemoteServer server;
  server.addParallelPath(0, "Velmor-S module", memory);
  std::string error;
  ASSERT_TRUE(server.start(0, false, &error)) << error;
  e2e::writePath("Parallel", kEthPathId, "Parallel " + std::to_string(kEthPathId),
                 "ethpath.dll", ethConfig(server.port(), 0));
  auto list = reg::RegKey::open(reg::Hive::LocalMachine, trelvo::kInterfacesKey, reg::Access::Full, true);
  list->writeString("Velmor-S", buildDir() + "/lib/vrsflash.so");
  auto user = reg::RegKey::open(reg::Hive::CurrentUser, trelvo::kUserKey, reg::Access::Full, true);
  user->writeString("LastInterface", buildDir() + "/lib/vrsflash.so");
  user->writeDWord("PathId", kEthPathId);
  const std::string file = (folder / "config.dat").string();
  std::ofstream(file, std::ios::binary) << datFile(6);
  zym::ui::ScriptedBackend ui;
  trelvo::MainForm form;
  ASSERT_TRUE(form.Create());
  form.Startup(trelvo::CommandLine{});
  form.SetProgramMode(trelvo::ProgramMode::Configuration);
  ASSERT_EQ(form.OpenFile(file), 0);
  ui.expectBox("Error", "Mailbox error. \nCommand: 0x0032\nMessage:  0x0F01", Answer::Ok);
  ui.expectBox("Warning", "Firmware download failed.", Answer::Ok);
  form.StartButtonClick();
  EXPECT_UI_CLEAN(ui);
  // The refused command is logged too, and the other three of the six are never sent.
  EXPECT_EQ(commands.mails().size(), 3u);
  server.stop();
}

// vrsapi.so bound by path, as a plug-in binds it.
struct Vrsapi {
  Vrsapi() {
    std::string error;
    auto l = zym::dynlib::Library::load(buildDir() + "/lib/vrsapi.so", &error);
    // Throws because a fatal gtest assertion cannot be used in a constructor.
    if (!l) throw std::runtime_error(error);
    lib = std::move(*l);
    select = lib.function<VRS_SelectPathFn>("VRS_SelectPath");
    destroy = lib.function<VRS_DestroyPathFn>("VRS_DestroyPath");
    send = lib.function<VRS_MailFn>("VRS_SendMail");
    receive = lib.function<VRS_MailFn>("VRS_ReceiveMail");
  }
  // Keeps the library loaded for as long as the function pointers below are in use.
  zym::dynlib::Library lib;
  VRS_SelectPathFn select;
  VRS_DestroyPathFn destroy;
  VRS_MailFn send, receive;
};

TEST_F(SerialMail, VrsapiMailsOverBothSerialPathsReachTheModule) {
  Vrsapi vrs;
  zym::sim::SFlashModule flash;
  // Both serial modules pass their mails to the same flash, so one check at the end of each pass
  // serves either route.
  auto handler = [&flash](const Mail& m) { return flash.handle(m); };
  zym::sim::SModuleSerial onCom(zym::sim::SerialMailFormat::MailFrame, handler);
  zym::sim::SModuleSerial remote(zym::sim::SerialMailFormat::MailFrame, handler);
  std::string error;
  ASSERT_TRUE(onCom.startPty("COM11", &error)) << error;
  zym::sim::RemoteServer server;
  server.addSerialPath(5, "Remote line", remote.device());
  ASSERT_TRUE(server.start(0, false, &error)) << error;
  // The third byte, 11, matches the COM11 given to startPty; change the two together.
  e2e::writePath("Serial", kComPathId, "Serial " + std::to_string(kComPathId),
                 "serialpath.dll", {8, 0, 11, 0, 1, 2, 0, 0});
  // Remote path 5 has to be the number under which the server offers the remote line.
  e2e::writePath("Serial", kRemoteSerialPathId, "Serial " + std::to_string(kRemoteSerialPathId),
                 "ethpath.dll", ethConfig(server.port(), 5));

  for (uint32_t id : {kComPathId, kRemoteSerialPathId}) {
    SCOPED_TRACE(id);
    VrsHandle* h = nullptr;
    // The open reply must come within vrsapi's own 100 ms, which a busy
    // machine may miss; a select that timed out leaves nothing behind.
    VrsResult opened = VRS_TIMEOUT;
    // Only a timeout is tried again; any other result ends the loop and is judged by the
    // assertion.
    for (int i = 0; i < 5 && opened == VRS_TIMEOUT; ++i) opened = vrs.select(id, &h);
    ASSERT_EQ(opened, VRS_OK);
    ASSERT_EQ(h->SerialLinkOpen, 1);
    // Preparation 1, 2 and a program block: each answered, the block stored.
    const uint16_t commands[][2] = {{0x4006, 1}, {0x4006, 2}, {0x4004, 2}};
    for (const auto& c : commands) {
      Mail m{};
      m.Header.MsgInfo = c[0];
      m.Header.Command = c[1];
      m.Header.FrameCount = m.Header.FrameNumber = 1;
      // The second preparation also has command 2, so MsgInfo must be compared as well to pick out
      // the program block.
      if (c[1] == 2 && c[0] == 0x4004) {
        m.Header.DataSize = 256;
        // The high half of the address: 1 with a low half of 0 gives 0x10000, where the flash is
        // read back below.
        m.Header.OffsetHigh = 0x0001;
        // Mixing in the path id gives each pass its own pattern, starting with 42 and then 43. A
        // block left over from the first path therefore cannot pass for the second one's.
        for (int i = 0; i < 256; ++i) m.Data[i] = static_cast<uint8_t>(i ^ id);
      }
      ASSERT_EQ(vrs.send(h, &m, 1000), VRS_OK);
      Mail reply{};
      ASSERT_EQ(vrs.receive(h, &reply, 1000), VRS_OK);
      // The reply comes back with the top two bits clear: 0x4006 is answered by 0x0006 and 0x4004
      // by 0x0004.
      EXPECT_EQ(reply.Header.MsgInfo, c[0] & 0x3FFF);
      EXPECT_EQ(reply.Header.Command, c[1]);
    }
    std::vector<uint8_t> expected(256);
    for (int i = 0; i < 256; ++i) expected[static_cast<size_t>(i)] = static_cast<uint8_t>(i ^ id);
    EXPECT_EQ(flash.flash(0x10000, 256), expected);
    EXPECT_EQ(vrs.destroy(h), VRS_OK);
  }
  server.stop();
  onCom.stopPty();
}

}  // namespace
