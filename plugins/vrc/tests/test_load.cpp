// Loading files for a target, the window, CRC and checksum the host shows,
// the COM port name from the path registry and the settings block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firmware_files.h"
#include "image_window.h"
#include "platform/registry.h"
#include "platform/ui_testing.h"
#include "plugin.h"
#include "window_reference.h"

namespace {

namespace reg = zym::registry;
using vrcwire_test::firmwareText;
using vrcwire_test::pattern;
using vrcwire_test::vrcHeader;
using vrcwire_test::writeFile;
using zym::ui::Answer;

// Bitwise CRC-16/MODBUS with its bytes exchanged, as the plug-in shows it.
uint16_t referenceCrc(const std::vector<uint8_t>& bytes) {
  // Reflected form: each byte enters at the low end, and 0xA001 is applied whenever a one is
  // shifted out.
  uint16_t reg = 0xFFFF;
  for (uint8_t b : bytes) {
    reg ^= b;
    for (int k = 0; k < 8; ++k) reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001) : static_cast<uint16_t>(reg >> 1);
  }
  // Exchanges the two bytes, so a register of 0x1234 is returned as 0x3412; the cast drops the
  // bits shifted above 16.
  return static_cast<uint16_t>(reg >> 8 | reg << 8);
}

// Each test starts from a reset plug-in, empty registry hives and a scripted user interface,
// because the plug-in's state is global and would carry over.
class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    vrc::ResetState();
    zym::ui::installBackend(&ui);
    // Deleting the hive files keeps keys written by an earlier test from being found; the
    // directory is created so that new ones can be written.
    for (auto hive : {reg::Hive::LocalMachine, reg::Hive::CurrentUser}) {
      const std::filesystem::path p = reg::hivePath(hive);
      std::filesystem::create_directories(p.parent_path());
      std::filesystem::remove(p);
    }
  }
  void TearDown() override {
    // Closed while the scripted backend is still installed, so a box shown here would reach the
    // script.
    vrc::CloseInterface(&info);
    zym::ui::installBackend(nullptr);
    EXPECT_UI_CLEAN(ui);
  }
  // The count is passed apart from the file itself, so 0 and 2 can be tried with one file on disk.
  // Each load overwrites the same name.
  int32_t load(const std::string& text, int32_t count = 1) {
    return vrc::LoadFirmwareFile(writeFile("v.s19", text).c_str(), count, &info);
  }
  zym::ui::ScriptedBackend ui;
  // The numbers start at -1, so a zero seen later was written by the load.
  FwdlFileInfo info{-1, -1, nullptr};
};

// The data is the same in each row; only header, target and count vary. A null box means that no
// box is scripted: the foreign header is refused with 4 without one.
TEST_F(Load, TargetAndFileTypeMustMatch) {
  struct Case {
    const char* name;
    const char* target;
    std::string header;
    int32_t count;
    const char* caption;
    const char* box;
    int32_t result;
  };
  // The two VRS headers differ only in the module number: 0x0101 passes for the fieldbus
  // interface, 0x0102 for neither target.
  const auto vrs = e2e::headerRecord("VRS", 0x0101, 0x4400, 0x1FFFF);
  const auto vrs102 = e2e::headerRecord("VRS", 0x0102, 0x4400, 0x1FFFF);
  const Case cases[] = {
      {"VRS to the fieldbus interface", vrc::kFieldbusInterface, vrs, 1, nullptr, nullptr, 0},
      {"VRS to the carrier board", vrc::kCarrierboard, vrs, 1, "Error", "Mismatch between filetype and target", 4},
      {"VRS 0x0102, fieldbus interface", vrc::kFieldbusInterface, vrs102, 1, "Error",
       "Mismatch between filetype and target", 4},
      {"VRS 0x0102, carrier board", vrc::kCarrierboard, vrs102, 1, "Error", "Mismatch between filetype and target", 4},
      {"VRC to the carrier board", vrc::kCarrierboard, vrcHeader(7), 1, nullptr, nullptr, 0},
      {"VRC to the fieldbus interface", vrc::kFieldbusInterface, vrcHeader(1), 1, "Error",
       "Mismatch between filetype and target", 4},
      {"no header, carrier board", vrc::kCarrierboard, "", 1, nullptr, nullptr, 0},
      {"no header, fieldbus interface", vrc::kFieldbusInterface, "", 1, nullptr, nullptr, 0},
      {"foreign header", vrc::kCarrierboard, e2e::headerRecord("VRX", 1, 0, 0), 1, nullptr, nullptr, 4},
      {"no file", vrc::kCarrierboard, "", 0, "Warning", "No files selected.", 4},
      {"two files", vrc::kCarrierboard, "", 2, "Warning", "Too many files selected.", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vrc::state().TargetName = c.target;
    if (c.box) ui.expectBox(c.caption, c.box, Answer::Ok);
    EXPECT_EQ(load(firmwareText(c.header, 0x4400, pattern(0x500), 0x6000), c.count), c.result);
    // Checked for refused rows too: a mismatch must not disturb a choice that was made before the
    // load.
    EXPECT_EQ(vrc::state().TargetName, c.target);
  }
}

// Here the target is chosen during the load itself. The carrier board is confirmed, the VRS file
// does not fit it, and the target must fall back to not selected.
TEST_F(Load, ChoiceMadeForARefusedFileIsNotKept) {
  vrc::state().showTargetDialog = [](std::string& name) {
    name = vrc::kCarrierboard;
    return 0;
  };
  ui.expectBox("Error", "Mismatch between filetype and target", Answer::Ok);
  EXPECT_EQ(load(firmwareText(e2e::headerRecord("VRS", 0x0101, 0x4400, 0x1FFFF), 0x4400, pattern(0x500), 0x6000)), 4);
  EXPECT_EQ(vrc::state().TargetName, vrc::kNotSelected);
  // Cancelled: nothing loads.
  vrc::state().showTargetDialog = [](std::string&) { return 1; };
  // Also shows that the target is asked for again: had the carrier board been kept, this file
  // without a header would load with 0.
  EXPECT_EQ(load(firmwareText("", 0x4400, pattern(0x500), 0x6000)), 1);
}

// Without a header the execution address decides the window, and a missing one is refused; a
// header brings its own window, which may reach 0x400000 bytes (4 MiB) past the data start at
// 0x10400 but not one more.
TEST_F(Load, WindowsByExecutionAddress) {
  struct Case {
    const char* name;
    std::string header;
    uint32_t address;
    size_t size;
    // 0 stands for a file without a termination record.
    uint32_t exec;
    const char* box;
    int32_t result;
    // Expected window of an accepted file. Without a header the end is address plus size, as in
    // 0x4400 + 0x5000 = 0x9400; with one, both values are those of the header.
    uint32_t base, end;
  };
  const Case cases[] = {
      {"exec 0x6000", "", 0x4400, 0x5000, 0x6000, nullptr, 0, 0x4400, 0x9400},
      {"exec 0x9000", "", 0x6000, 0x3000, 0x9000, nullptr, 0, 0x8400, 0x9000},
      {"exec 0x20000", "", 0x10400, 0x800, 0x20000, nullptr, 0, 0x10400, 0x10C00},
      {"exec 0x40000", "", 0x10400, 0x800, 0x40000, "This file is not supported by this Trelvo", 1, 0, 0},
      {"last below check", "", 0x5000, 0xFFF, 0x9000, "This is not an ZYM firmware file", 1, 0, 0},
      {"beyond the limit", "", 0x1F000, 0x2000, 0x6000, "This file is not supported by Trelvo", 1, 0, 0},
      {"header window", e2e::headerRecord("VRS", 0x0101, 0x10400, 0x10FFF), 0x10400, 0x900, 0x10000, nullptr, 0,
       0x10400, 0x10FFF},
      {"no termination, header window", e2e::headerRecord("VRS", 0x0101, 0x10400, 0x10FFF), 0x10400, 0x900, 0,
       nullptr, 0, 0x10400, 0x10FFF},
      {"no termination", "", 0x10400, 0x900, 0, "This file is not supported by this Trelvo", 1, 0, 0},
      {"header window from below the data", e2e::headerRecord("VRS", 0x0101, 0x8000, 0x10FFF), 0x10400, 0x900,
       0x10000, nullptr, 0, 0x8000, 0x10FFF},
      {"header window up to one past the image", e2e::headerRecord("VRS", 0x0101, 0x10400, 0x410400), 0x10400,
       0x900, 0x10000, nullptr, 0, 0x10400, 0x410400},
      {"header window beyond the image", e2e::headerRecord("VRS", 0x0101, 0x10400, 0x410401), 0x10400, 0x900,
       0x10000, "This file is not supported by this Trelvo", 1, 0, 0},
      {"header window of the whole address space", e2e::headerRecord("VRS", 0x0101, 0x1, 0xFFFFFFFF), 0x10400,
       0x900, 0x10000, "This file is not supported by this Trelvo", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vrc::state().TargetName = vrc::kFieldbusInterface;
    if (c.box) ui.expectBox("Error", c.box, Answer::Ok);
    const auto bytes = pattern(c.size);
    std::string text = c.exec ? firmwareText(c.header, c.address, bytes, c.exec) : c.header + e2e::dataRecords(c.address, bytes);
    // A marker for the refused rows, which must leave the CRC as it was.
    info.Crc = info.Checksum = 77;
    EXPECT_EQ(load(text), c.result);
    // The listing lines are due for refused files as well, so this stands before the result is
    // looked at.
    ASSERT_NE(info.InfoLines, nullptr);
    EXPECT_GT(info.InfoLines->Count, 0);
    if (c.result != 0) {
      EXPECT_EQ(info.Crc, 77);  // earlier values stay
      continue;
    }
    std::vector<uint8_t> window;
    // The CRC leaves out the byte at base and includes the one at end. For 0x4400 to 0x9400 the
    // data stops at 0x93FF, so the last byte counted is an erased 0xFF. The 64-bit counter cannot
    // wrap at the top of the address space.
    for (uint64_t a = c.base + 1; a <= c.end; ++a)
      window.push_back(a >= c.address && a < c.address + bytes.size() ? bytes[a - c.address] : 0xFF);
    EXPECT_EQ(info.Crc, referenceCrc(window));
    // Kilobytes run from the window base to the end of the data, not to the window end, and are
    // rounded down: 0x10D00 - 0x10400 is 2304 bytes, which gives 2.
    EXPECT_EQ(vrc::state().KbytesTransferred, (c.address + c.size - c.base) >> 10);
  }
}

TEST_F(Load, HeaderWindowOfAnyNumberIsRefusedWithBoundedMemory) {
  vrc::state().TargetName = vrc::kFieldbusInterface;
  // A normal file first, so the process has its usual peak.
  ASSERT_EQ(load(firmwareText(e2e::headerRecord("VRS", 0x0101, 0x10400, 0x10FFF), 0x10400, pattern(0x900), 0x10000)), 0);
  // The peak only ever grows, so just the growth caused by the second load is measured. The 64 MiB
  // allowed are far above the image and far below a buffer of the whole window.
  const long before = zymtest::peakResidentKiB();
  ui.expectBox("Error", "This file is not supported by this Trelvo", Answer::Ok);
  info.Crc = 77;
  EXPECT_EQ(load(firmwareText(e2e::headerRecord("VRS", 0x0101, 0x1, 0xFFFFFFFF), 0x10400, pattern(0x900), 0x10000)), 1);
  EXPECT_EQ(info.Crc, 77);
  // A buffer of the window took 4 GiB here; a load needs its 4 MiB image.
  EXPECT_LT(zymtest::peakResidentKiB() - before, 64 * 1024);
}

// The checksum covers more than the CRC: it starts at address 0, not behind the window base, so
// the 0x4400 bytes below the data count as 0xFF each.
TEST_F(Load, ChecksumCountsErasedBytesBelowTheImage) {
  vrc::state().TargetName = vrc::kCarrierboard;
  const auto bytes = pattern(0x300);
  ASSERT_EQ(load(firmwareText("", 0x4400, bytes, 0x6000)), 0);
  // Without a header the sum runs up to the limit 0x1FFFF.
  uint32_t sum = 255u * 0x4400;
  for (uint8_t b : bytes) sum += b;
  // The data ends before 0x4400 + 0x300 = 0x4700, which leaves 0x1B900 erased bytes up to and
  // including 0x1FFFF.
  sum += 255u * (0x20000 - 0x4700);
  EXPECT_EQ(static_cast<uint32_t>(info.Checksum), sum);
}

// Unlike a file refused for its window, which keeps the earlier numbers, one that cannot be parsed
// sets both to zero.
TEST_F(Load, UnparsableFileClearsTheNumbers) {
  vrc::state().TargetName = vrc::kCarrierboard;
  EXPECT_EQ(load("S1 this is no record\n"), 4);
  EXPECT_EQ(info.Crc, 0);
  EXPECT_EQ(info.Checksum, 0);
}

// Writes one serial path as the path registry holds it; withNames false leaves out both strings to
// make an incomplete entry. A failed assertion leaves only this helper, not the calling test.
void writeSerialPath(reg::Hive hive, uint32_t id, std::vector<uint8_t> config, bool withNames = true) {
  auto k = reg::RegKey::open(hive, "\\SOFTWARE\\ZYM\\Transport Providers\\Paths\\Serial\\" + std::to_string(id),
                             reg::Access::Full, true);
  ASSERT_TRUE(k);
  if (withNames) {
    k->writeString("User Name", "Module");
    k->writeString("Transport provider", "serialpath.dll");
  }
  k->writeBinary("Configuration", config);
}

// Bytes 2 and 3 hold the port number, low byte first: 0x2C, 0x01 is 0x012C, so COM300. Path 5 is
// too short to hold it, and path 6 has a number but lacks its names, so both are unreadable.
TEST_F(Load, ComPortNameFromThePathRegistry) {
  writeSerialPath(reg::Hive::LocalMachine, 3, {8, 0, 12, 0, 1, 3, 0, 0});
  writeSerialPath(reg::Hive::CurrentUser, 10003, {8, 0, 0x2C, 0x01, 1, 3, 0, 0});
  writeSerialPath(reg::Hive::CurrentUser, 4, {8, 0, 5, 0, 1, 3, 0, 0});  // user hive: not looked at below 10000
  writeSerialPath(reg::Hive::LocalMachine, 5, {8, 0});
  writeSerialPath(reg::Hive::LocalMachine, 6, {8, 0, 2, 0}, false);
  struct Case {
    uint32_t id;
    vrc::PortName result;
    const char* name;
  };
  const Case cases[] = {
      {3, vrc::PortName::Ok, "COM12"},          {10003, vrc::PortName::Ok, "COM300"},
      {4, vrc::PortName::KeyMissing, nullptr},  {5, vrc::PortName::Unreadable, nullptr},
      {6, vrc::PortName::Unreadable, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Preset to show that a failed read leaves the name alone.
    vrc::state().ComPortName = "unchanged";
    EXPECT_EQ(vrc::ReadComPortName(c.id), c.result);
    EXPECT_EQ(vrc::state().ComPortName, c.name ? c.name : "unchanged");
  }
}

// A missing key is no error: the port shows as a dash and the settings are filled. A key that
// exists but cannot be read fails with 1 before the block is touched.
TEST_F(Load, SettingsBlock) {
  writeSerialPath(reg::Hive::LocalMachine, 5, {8, 0});
  uint32_t missing = 77, unreadable = 5;
  FwdlSettings s{};
  s.EraseDelay = 30000;
  EXPECT_EQ(vrc::UpdateSettings(&missing, &s), 0);
  EXPECT_EQ(vrc::state().ComPortName, "-");
  EXPECT_EQ(s.SupportedModes, FWDL_SUPPORTS_FIRMWARE);
  EXPECT_EQ(s.MinEraseDelay, 1000);
  EXPECT_STREQ(s.ExtLabel1, "Target:");
  EXPECT_STREQ(s.ExtValue1, "Not selected");
  FwdlSettings untouched{};
  untouched.MinEraseDelay = 5;
  EXPECT_EQ(vrc::UpdateSettings(&unreadable, &untouched), 1);
  EXPECT_EQ(untouched.MinEraseDelay, 5);
}

// Goes through InitInterface itself instead of attaching a fake. A second call while bound is
// refused with 1, and closing also takes back the pointer to the listing lines. TearDown then
// closes once more, so closing an unbound plug-in has to be tolerated.
TEST_F(Load, BindsTheProtocolLibraryOnce) {
  EXPECT_EQ(vrc::InitInterface(nullptr), 0);
  EXPECT_TRUE(vrc::state().bound);
  ASSERT_TRUE(vrc::state().api.SetFlashEraseTimer);
  EXPECT_EQ(vrc::InitInterface(nullptr), 1);
  EXPECT_EQ(vrc::CloseInterface(&info), 0);
  EXPECT_FALSE(vrc::state().bound);
  EXPECT_EQ(info.InfoLines, nullptr);
}

}  // namespace
