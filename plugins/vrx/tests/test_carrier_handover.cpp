// The carrier board end to end: krqcom.so, loaded as "KRQCOM.dll", runs a
// whole session against the simulated board on COM5; after
// KRQCOM_Disconnect the serial port class opens the same port and lands a
// boot file in the boot monitor. The port passes between them only when
// the other has let it go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "boot_dialogue.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/ui_script.h"
#include "ser.h"
#include "sim/xgateway_board.h"
#include "zym/krqcom.h"
#include "test_scratch.h"

using namespace std::chrono_literals;
using zym::sim::XGatewayBoard;
using Bytes = std::vector<uint8_t>;

namespace {

// The pointers lead into the code of lib, so lib has to stay in place for as long as one of them
// may still be called.
struct Krqcom {
  zym::dynlib::Library lib;
  KRQCOM_SerialNegotiationFn SerialNegotiation;
  KRQCOM_FormatFn Format;
  KRQCOM_RebootFn Reboot;
  KRQCOM_HwTestFn HwTest;
  KRQCOM_JavaVersionFn JavaVersion;
  KRQCOM_VRVersionFn VRVersion;
  KRQCOM_AppStatusFn AppStatus;
  KRQCOM_YModemFn YModem;
  KRQCOM_FwDownloadFn FwDownload;
  KRQCOM_SerialFn Serial;
  KRQCOM_MkDirFn MkDir;
  KRQCOM_ChangeDirFn ChangeDir;
  KRQCOM_DisconnectFn Disconnect;

  // True means that the library was found and that every name listed below resolved. A missing
  // name does not stop the remaining lookups; it only turns the result false.
  bool load(std::string* error) {
    auto l = zym::dynlib::Library::load("KRQCOM.dll", error);
    if (!l) return false;
    lib = std::move(*l);
    bool ok = true;
    // The pointer type comes from the member itself and nothing ties that member to the name
    // beside it: a pair mixed up between two functions of one signature would still compile.
    auto get = [&](auto& fn, const char* name) {
      fn = lib.function<std::remove_reference_t<decltype(fn)>>(name, error);
      ok = ok && fn != nullptr;
    };
    get(SerialNegotiation, "KRQCOM_SerialNegotiation");
    get(Format, "KRQCOM_Format");
    get(Reboot, "KRQCOM_Reboot");
    get(HwTest, "KRQCOM_HwTest");
    get(JavaVersion, "KRQCOM_JavaVersion");
    get(VRVersion, "KRQCOM_VRVersion");
    get(AppStatus, "KRQCOM_AppStatus");
    get(YModem, "KRQCOM_YModem");
    get(FwDownload, "KRQCOM_FwDownload");
    get(Serial, "KRQCOM_Serial");
    get(MkDir, "KRQCOM_MkDir");
    get(ChangeDir, "KRQCOM_ChangeDir");
    get(Disconnect, "KRQCOM_Disconnect");
    return ok;
  }
};

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  // The i >> 8 term keeps blocks apart: i * 31 alone repeats after 256 bytes, whereas with seed 1
  // byte 0 is 17 and byte 256 is 18. A block repeated or swapped in a transfer therefore shows in
  // the comparison.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
  return b;
}

class CarrierHandover : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(
        std::filesystem::path(zym::registry::hivePath(zym::registry::Hive::LocalMachine)).parent_path());
    std::string error;
    // A failure here skips the test body, which is why the tests call through the pointers without
    // checking them.
    ASSERT_TRUE(krq_.load(&error)) << error;
  }
  // Runs also when an ASSERT has left the test early with the connection still open. After the
  // test's own Disconnect this is a second one, which returns KRQCOM_OK as well.
  void TearDown() override {
    if (krq_.Disconnect) krq_.Disconnect();
  }
  std::string write(const std::string& name, const Bytes& data) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    return path;
  }

  zym::testing::ScratchFolder scratch_{"carrier_handover"};
  // Initialised from scratch_, so it must stay declared after it.
  std::filesystem::path dir_ = scratch_.path();
  Krqcom krq_;
};

}  // namespace

TEST_F(CarrierHandover, KrqcomSessionThenBootMonitorOnTheSamePort) {
  XGatewayBoard board;
  std::string error;
  ASSERT_TRUE(board.start("COM5", {}, &error)) << error;

  // 70000 bytes are more than a 16-bit count can hold; the 300 bytes of the boot image are no
  // multiple of 128, so its last part has to be filled up.
  const Bytes loader = pattern(70000, 1), page = pattern(3000, 2), image = pattern(300, 3);
  const std::string loaderPath = write("loader.bin", loader);
  const std::string pagePath = write("index.html", page);
  const std::string imagePath = write("boot300.bin", image);

  ASSERT_EQ(krq_.SerialNegotiation(KRQCOM_PROTOCOL, "COM5", KRQCOM_FLAGS), KRQCOM_OK);
  uint8_t version[KRQCOM_VERSION_SIZE] = {};
  ASSERT_EQ(krq_.JavaVersion(version), KRQCOM_OK);
  EXPECT_EQ(version[3], 2);
  EXPECT_EQ(version[4], 5);
  EXPECT_EQ(version[5], 1);
  ASSERT_EQ(krq_.FwDownload(loaderPath.c_str()), KRQCOM_OK);
  ASSERT_EQ(krq_.Format(), KRQCOM_OK);
  // The length counts the terminating zero: 4 for "web", and 2 for the single backslash that leads
  // back to the root.
  ASSERT_EQ(krq_.ChangeDir("web", 4), KRQCOM_REFUSED);  // not there yet
  ASSERT_EQ(krq_.MkDir("web", 4), KRQCOM_OK);
  ASSERT_EQ(krq_.ChangeDir("web", 4), KRQCOM_OK);
  // Made relative to the current folder, so without the change into web before it the board would
  // not list \web\img.
  ASSERT_EQ(krq_.MkDir("img", 4), KRQCOM_OK);
  ASSERT_EQ(krq_.ChangeDir("img", 4), KRQCOM_OK);
  ASSERT_EQ(krq_.YModem(pagePath.c_str(), "index.html"), KRQCOM_OK);
  ASSERT_EQ(krq_.ChangeDir("\\", 2), KRQCOM_OK);
  ASSERT_EQ(krq_.VRVersion(version), KRQCOM_OK);
  EXPECT_EQ(version[1], 2);  // the runtime's record
  ASSERT_EQ(krq_.Reboot(), KRQCOM_OK);
  // The session outlives Reboot: these calls are answered without a new negotiation.
  EXPECT_EQ(krq_.HwTest(), KRQCOM_OK);
  EXPECT_EQ(krq_.AppStatus(), KRQCOM_OK);
  EXPECT_EQ(krq_.Serial(), KRQCOM_OK);
  ASSERT_EQ(krq_.Disconnect(), KRQCOM_OK);

  // FwDownload was given a full path, yet the board knows the file by the last part of it.
  EXPECT_EQ(board.firmware().at("loader.bin"), loader);
  EXPECT_EQ(board.files().at("\\web\\img\\index.html"), page);
  EXPECT_EQ(board.folders(), (std::set<std::string>{"\\web", "\\web\\img"}));
  EXPECT_EQ(board.formats(), 1u);
  EXPECT_EQ(board.reboots(), 1u);

  // The port is free: the serial port class takes it for the boot monitor.
  zym::ui::ScriptedBackend ui;
  // Starts as the opposite of the expected outcome, so that the constructor itself must set it.
  bool ok = false;
  zym::vrx::SER ser("COM5", ok);
  ASSERT_TRUE(ok) << ser.OpenError().message;
  // Counted before the power cycle, so that a menu shown at once is not missed by the wait, which
  // gives up after 500 x 5 ms = 2.5 s.
  const unsigned before = board.menusShown();
  board.powerCycle();
  for (int i = 0; i < 500 && board.menusShown() == before; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(zym::vrx::BootMonitorMenuStep(ser, imagePath), zym::vrx::kStateAfterTransfer);
  ASSERT_EQ(board.monitorImages().size(), 1u);
  Bytes landed = board.monitorImages()[0];
  // 300 bytes go up to the next multiple of 128, which is 3 x 128 = 384; the 84 bytes added are
  // all 0x1A.
  ASSERT_EQ(landed.size(), 384u);
  EXPECT_EQ(Bytes(landed.begin(), landed.begin() + 300), image);
  EXPECT_EQ(Bytes(landed.begin() + 300, landed.end()), Bytes(84, 0x1A));
  EXPECT_TRUE(ui.unexpected().empty());
}

TEST_F(CarrierHandover, PortOwnershipWithTheLockInPlace) {
  XGatewayBoard board;
  ASSERT_TRUE(board.start("COM5"));
  zym::ui::ScriptedBackend ui;

  // KRQCOM holds the port: the serial port class cannot have it.
  ASSERT_EQ(krq_.SerialNegotiation(KRQCOM_PROTOCOL, "COM5", KRQCOM_FLAGS), KRQCOM_OK);
  {
    bool ok = true;
    zym::vrx::SER ser("COM5", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ser.OpenError().kind, zym::serial::ErrorKind::PortInUse);
  }
  // A second negotiation lets go of its own connection first.
  ASSERT_EQ(krq_.SerialNegotiation(KRQCOM_PROTOCOL, "COM5", KRQCOM_FLAGS), KRQCOM_OK);
  ASSERT_EQ(krq_.Disconnect(), KRQCOM_OK);
  ASSERT_EQ(krq_.Disconnect(), KRQCOM_OK);  // always closes, also when closed

  {
    bool ok = false;
    zym::vrx::SER ser("COM5", ok);
    ASSERT_TRUE(ok) << ser.OpenError().message;
    // Now KRQCOM cannot have it, and a failed negotiation holds nothing.
    EXPECT_EQ(krq_.SerialNegotiation(KRQCOM_PROTOCOL, "COM5", KRQCOM_FLAGS), KRQCOM_PORT_ERROR);
    // The file is looked at before the connection: without a session an absent file still gives
    // the file error, not KRQCOM_NOT_CONNECTED.
    EXPECT_EQ(krq_.FwDownload("/nonexistent"), KRQCOM_FILE_ERROR);
    uint8_t version[KRQCOM_VERSION_SIZE];
    EXPECT_EQ(krq_.JavaVersion(version), KRQCOM_NOT_CONNECTED);
  }
  // Released: KRQCOM takes it again.
  EXPECT_EQ(krq_.SerialNegotiation(KRQCOM_PROTOCOL, "COM5", KRQCOM_FLAGS), KRQCOM_OK);
  // Three negotiations reached the board: the first two and the last. The one refused with
  // KRQCOM_PORT_ERROR does not count.
  EXPECT_EQ(board.sessions(), 3u);
  EXPECT_TRUE(ui.unexpected().empty());
}
