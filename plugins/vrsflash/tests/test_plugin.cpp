// The plug-in's exports logic with a fake VRS_ layer: loading S-record files,
// the preparation and the firmware run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fake_module_access.h"
#include "plugin.h"
#include "platform/clock.h"
#include "platform/ui_testing.h"
#include "srec_text.h"
#include "test_scratch.h"

namespace vrsflash::test {
namespace {

using zym::ui::Answer;

// The files live in one scratch folder of the test program, removed when it ends.
std::string writeFile(const std::string& name, const std::string& text) {
  // The folder is created on the first call and shared by the tests in this program, so writing a
  // name again replaces the earlier file, as the cases that reuse "f.s19" do.
  static const zym::testing::ScratchFolder dir("vrsflash_plugin");
  const auto path = (dir / name).string();
  // Binary mode keeps each "\n" as one byte on Windows too. The stream is a temporary, so the file
  // is flushed and closed before its path is returned and a load can open it.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::map<uint32_t, uint8_t> run(uint32_t from, uint32_t count, uint8_t seed = 1) {
  std::map<uint32_t, uint8_t> m;
  // Values count up from the seed and wrap at 256: with seed 1, offset 254 holds 255 and offset
  // 255 holds 0.
  for (uint32_t i = 0; i < count; ++i) m[from + i] = static_cast<uint8_t>(seed + i);
  return m;
}

// The plug-in keeps its state outside the fixture, so SetUp and TearDown must put back what a test
// changes there: the clock, the info list, the mode and the open interface.
class Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    zym::setClock(&clock);
    auto fake = std::make_unique<FakeModuleAccess>();
    // The pointer must be taken before the move, which empties the unique_ptr. Ownership goes to
    // the plug-in; the tests only borrow the fake through vrs to script it and read its records.
    vrs = fake.get();
    AttachModuleAccess(std::move(fake), nullptr);
    state().infoList.Clear();
    setMode(FWDL_MODE_FIRMWARE);
  }
  void TearDown() override {
    FwdlFileInfo info{};
    CloseInterface(&info);
    state().programMode = 0;
    // The clock is a member of this fixture, so the global pointer must be cleared before the
    // object goes away.
    zym::setClock(nullptr);
  }
  // UpdateSettings works in both directions: it takes the mode and erase delay from the struct and
  // writes the minimum delay and the supported modes back into it.
  void setMode(int32_t mode, int32_t eraseDelay = 1000) {
    FwdlSettings s{};
    s.ProgramMode = mode;
    s.EraseDelay = eraseDelay;
    ASSERT_EQ(UpdateSettings(nullptr, &s), 0);
    EXPECT_EQ(s.MinEraseDelay, 1000);
    EXPECT_EQ(s.SupportedModes, 3);
  }
  int load(const std::string& path) { return LoadFirmwareFile(path.c_str(), 1, &info); }
  // Runs until the result leaves 0..99; returns the results in order.
  std::vector<int32_t> runAll() {
    std::vector<int32_t> out;
    // The cap ends a run that never finishes. The last result is then still within 0..99, so a
    // check for 100 at the end fails instead of hanging.
    for (int i = 0; i < 100000; ++i) {
      out.push_back(RunFirmwareDownload());
      if (out.back() < 0 || out.back() >= 100) break;
    }
    return out;
  }

  zym::FakeClock clock{5000};
  zym::ui::ScriptedBackend ui;
  FakeModuleAccess* vrs = nullptr;
  FwdlFileInfo info{-1, -1, nullptr};
};

// The 0x02 and 0x03 together match a module's BootloaderVersion of 0x0203 in the identification
// test. The last two arguments are the window's start and end; zeros appear here where a test
// gives no window in the header.
const std::string kVrsHeader = headerLine("VRS", 0x0101, 0x0005, 0x02, 0x03, 0, 0);

TEST_F(Plugin, LoadRefusalsAndTheirMessages) {
  struct Case {
    const char* name;
    std::string text;
    Answer noHeaderAnswer;  // answer to the no-header warning, when one comes
    int result;
    const char* caption;
    const char* message;
  };
  const std::string s8 = "S10A8400" "0102030405060708" "00";
  const Case cases[] = {
      {"other module type", srecFile(run(0x10400, 16), 0x10000, headerLine("VRS", 0x0102, 5, 0, 0, 0, 0)), Answer::Ok,
       4, "Error", "Mismatch between filetype and target"},
      {"C family", srecFile(run(0x10400, 16), 0x10000, headerLine("VRC", 0x0101, 5, 0, 0, 0, 0)), Answer::Ok, 4,
       "Error", "Mismatch between filetype and target"},
      {"no header, cancelled", srecFile(run(0x10400, 16), 0x10000), Answer::Cancel, 2, nullptr, nullptr},
      {"bad record", kVrsHeader + "\nS1050000FF\n", Answer::Ok, 1, "File Error", "Invalid firmware file"},
      {"base above the scanned image", srecFile(run(0x400000, 4), 0x10000, kVrsHeader), Answer::Ok, 1, "File Error",
       "Invalid firmware file"},
      {"no terminator", kVrsHeader + "\n" + srecLine(3, 0x10400, std::vector<uint8_t>(4, 1).data(), 4) + "\n",
       Answer::Ok, 1, "Error", "This file is not supported by this Trelvo"},
      {"exec beyond the families", srecFile(run(0x10400, 16), 0x40000), Answer::Ok, 1, "Error",
       "This file is not supported by this Trelvo"},
      {"nothing above the first block", srecFile(run(0x10000, 0x400), 0x10000, kVrsHeader), Answer::Ok, 1, "Error",
       "This is not an ZYM firmware file"},
      {"data outside the window", srecFile(run(0x4400, 16), 0x5000) + srecFile(run(0x30000, 4), 0x5000), Answer::Ok,
       1, "Error", "This file is not supported by Trelvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own backend in place of the fixture's, so an expected box that never came
    // is reported under the case that caused it.
    zym::ui::ScriptedBackend box;
    // A text that starts with an S0 record of count 0x20 has a header. The others meet the
    // no-header warning first, and after Ok the load goes on to its own error, as in "exec beyond
    // the families".
    if (c.text.rfind("S020", 0) != 0) box.expectBox("Warning", "", c.noHeaderAnswer);
    if (c.message) box.expectBox(c.caption, c.message, Answer::Ok);
    EXPECT_EQ(load(writeFile("f.s19", c.text)), c.result);
    // A refused load must not leave an image behind, whichever check refused it. The cases share
    // one plug-in state, so a leftover could also fail the cases that follow.
    EXPECT_FALSE(state().firmware.image.has_value());
    EXPECT_UI_CLEAN(box);
  }
}

TEST_F(Plugin, LoadKeepsHeaderAndImageTogether) {
  const std::string good = srecFile(run(0x10400, 600), 0x10000, kVrsHeader);
  ASSERT_EQ(load(writeFile("good.s19", good)), 0);
  EXPECT_EQ(info.Crc, state().firmware.image->crc());
  ASSERT_NE(info.InfoLines, nullptr);
  EXPECT_GT(info.InfoLines->Count, 2);
  // A refused header and a cancelled file without header keep the image
  // with its own header.
  ui.expectBox("Error", "Mismatch between filetype and target", Answer::Ok);
  EXPECT_EQ(load(writeFile("vrm.s19", srecFile(run(0x10400, 4), 0x10000, headerLine("VRM", 0x0101, 0, 0, 0, 0, 0)))), 4);
  ui.expectBox("Warning", "", Answer::Cancel);
  EXPECT_EQ(load(writeFile("plain.s19", srecFile(run(0x10400, 4), 0x10000))), 2);
  ASSERT_TRUE(state().firmware.image.has_value());
  EXPECT_EQ(state().firmware.header.ModuleId, 0x0101);
  // This is the check that tells the two headers apart: the refused VRM header has the same module
  // id 0x0101, but a 0 where the good one has 2.
  EXPECT_EQ(state().firmware.header.DecimalA, 2);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Plugin, WindowsCrcAndChecksum) {
  // No header, exec in 0x4000..0x7FFF, data from 0x4000 on: S = F = 0x4400.
  ui.expectBox("Warning", "", Answer::Ok);
  ASSERT_EQ(load(writeFile("small.s19", srecFile(run(0x4000, 0x500), 0x5000))), 0);
  const auto& img = *state().firmware.image;
  EXPECT_EQ(img.window().start, 0x4400u);
  EXPECT_EQ(img.window().first, 0x4400u);
  EXPECT_EQ(img.window().limit, 0x1FFFFu);
  // The data fills 0x4000..0x44FF, so the end is the first address after it. The window starts
  // 0x400 bytes in, past the first block.
  EXPECT_EQ(img.window().end, 0x4500u);
  // The CRC starts one address after the window's first one, here 0x4401 and below 0x10401.
  EXPECT_EQ(info.Crc, img.CrcOver(0x4401, 0x4500));
  // Without a header window the checksum runs to the window's limit, not to its end at 0x4500.
  EXPECT_EQ(info.Checksum, img.SumThrough(0x1FFFF));
  // Header with a window: S and N from the header, F = the base, checksum
  // through the used end.
  ASSERT_EQ(load(writeFile("hdr.s19", srecFile(run(0x10400, 0x300), 0x10000,
                                                headerLine("VRS", 0x0101, 5, 0x10, 0x20, 0x10400, 0x6FFFF)))), 0);
  const auto& h = *state().firmware.image;
  EXPECT_EQ(h.window().start, 0x10400u);
  EXPECT_EQ(h.window().end, 0x6FFFFu);
  EXPECT_EQ(h.window().first, 0x10400u);
  EXPECT_EQ(info.Crc, h.CrcOver(0x10401, 0x6FFFF));
  // The 0x300 data bytes end at 0x106FF, so the sum runs to the address just after them and not to
  // the header's 0x6FFFF.
  EXPECT_EQ(static_cast<uint16_t>(info.Checksum), h.SumThrough(0x10700));
  // The sum starts at address 0 and counts bytes without data as 0xFF. Below 0x10400 that is
  // 0x10400 bytes of 255, or 0x102FC00, which leaves 0xFC00 in 16 bits.
  EXPECT_EQ(h.SumThrough(0x103FF), static_cast<uint16_t>(255u * 0x10400u));
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Plugin, FileCountsAndUnknownMode) {
  ui.expectBox("Error", "No files selected.", Answer::Ok);
  // "x.s19" is never written, so the count has to be refused before the file is looked for. A
  // negative count is reported as too many, not as none.
  EXPECT_EQ(LoadFirmwareFile("x.s19", 0, &info), 4);
  ui.expectBox("Error", "Too many files selected.", Answer::Ok);
  EXPECT_EQ(LoadFirmwareFile("x.s19", 2, &info), 4);
  ui.expectBox("Error", "Too many files selected.", Answer::Ok);
  EXPECT_EQ(LoadFirmwareFile("x.s19", -1, &info), 4);
  state().programMode = 0;  // no settings yet
  // The file itself is valid; the unset mode alone makes the load return 1, and it does so without
  // a box.
  EXPECT_EQ(load(writeFile("m.s19", srecFile(run(0x10400, 4), 0x10000, kVrsHeader))), 1);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Plugin, FirmwareRunEndToEndAgainstTheFake) {
  // 3 * 256 + 10 = 778 bytes need four blocks, the last one holding 10 bytes. The message gives
  // them as 1 kByte, while the 256 bytes of the next test come out as 0.
  const std::string path = writeFile("run.s19", srecFile(run(0x10400, 3 * 256 + 10), 0x10000, kVrsHeader));
  ASSERT_EQ(load(path), 0);
  uint32_t id = 7;
  ASSERT_EQ(SetPath(&id), 0);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  EXPECT_EQ(vrs->resets, std::vector<uint8_t>{2});
  ui.expectBox("Transfer OK", "1 kBytes transferred!", Answer::Ok);
  const auto results = runAll();
  ASSERT_GE(results.size(), 3u);
  EXPECT_EQ(results.front(), 1);
  EXPECT_EQ(results[results.size() - 2], 99);
  EXPECT_EQ(results.back(), 100);
  EXPECT_EQ(vrs->blocks().size(), 4u);
  EXPECT_EQ(vrs->destroys, 1);
  // The first step makes no exchange; the second sends preparation 1.
  EXPECT_EQ(vrs->log.size(), 9u);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Plugin, TheRunKeepsTheModeOfItsPreparation) {
  const std::string path = writeFile("mode.s19", srecFile(run(0x10400, 256), 0x10000, kVrsHeader));
  ASSERT_EQ(load(path), 0);
  uint32_t id = 7;
  ASSERT_EQ(SetPath(&id), 0);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  EXPECT_EQ(RunFirmwareDownload(), 1);
  // The settings change after the first step. The rest must still run as a firmware download and
  // end with its transfer message.
  setMode(FWDL_MODE_CONFIGURATION);
  ui.expectBox("Transfer OK", "0 kBytes transferred!", Answer::Ok);
  const auto results = runAll();
  EXPECT_EQ(results.back(), 100);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Plugin, RunFailures) {
  const std::string path = writeFile("gone.s19", srecFile(run(0x10400, 256), 0x10000, kVrsHeader));
  ASSERT_EQ(load(path), 0);
  uint32_t id = 7;
  ASSERT_EQ(SetPath(&id), 0);
  ASSERT_EQ(PrepareFirmwareDownload(), 0);
  // The module refuses preparation 1.
  vrs->reply = [](const Mail& r) {
    Mail m = FakeModuleAccess::defaultReply(r);
    m.Header.MsgInfo = 0x8006;
    return m;
  };
  ui.expectBox("Error", "Mailbox error. \nCommand: 0x0001\nMessage:  0x8006", Answer::Ok);
  // The first step sends nothing and still succeeds; the box expected above belongs to the second
  // step.
  EXPECT_EQ(RunFirmwareDownload(), 1);
  EXPECT_EQ(RunFirmwareDownload(), -1);
  EXPECT_EQ(vrs->destroys, 1);
  ui.expectBox("Error", "Unable to download firmware.", Answer::Ok);
  // A failed run can't be continued: another step without a new preparation gives an error again.
  EXPECT_EQ(RunFirmwareDownload(), -1);
  // The file deleted between load and run.
  std::filesystem::remove(path);
  ui.expectBox("Error", "Can't find download file!", Answer::Ok);
  // Only the missing file differs from the call before, yet the message changes. So the file is
  // checked on disk in the step, ahead of the check that gave "Unable to download firmware.",
  // although its image was loaded earlier.
  EXPECT_EQ(RunFirmwareDownload(), -1);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Plugin, ConfigurationModeLoadsADatFile) {
  setMode(FWDL_MODE_CONFIGURATION);
  ui.expectBox("File Error", "Invalid configuration file", Answer::Ok);
  EXPECT_EQ(load(writeFile("empty.dat", "# nothing\n\n")), 4);
  std::string header;
  for (int i = 0; i < 32; ++i) header += "00 ";
  const std::string path = writeFile("one.dat", "Set baud rate\n" + header + ";\n05 ;\n");
  ASSERT_EQ(load(path), 0);
  ASSERT_NE(info.InfoLines, nullptr);
  // The 33 is the 32 header bytes plus the single data byte 05, and the name comes from the line
  // above the bytes.
  EXPECT_EQ(std::string(info.InfoLines->Lines[2]), "0\t33\tSet baud rate");
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Plugin, ResetAndIdentification) {
  uint32_t id = 7;
  ASSERT_EQ(SetPath(&id), 0);
  // No header loaded: module types 0x0101 and 0x0201 pass.
  struct Case { VrsResult reset; uint16_t type; bool ok; size_t mails; };
  // Reset results 0 and 4097 are accepted as they are. 4099 makes the preparation send a reset
  // mail instead, checked below as 0x4005.
  const Case cases[] = {{4097, 0x0101, true, 0}, {0, 0x0201, true, 0}, {4099, 0x0101, true, 1}, {0, 0x0301, false, 0}};
  for (const Case& c : cases) {
    vrs->log.clear();
    vrs->resetResult = c.reset;
    vrs->info.ModuleType = c.type;
    if (!c.ok) ui.expectBox("Error", "Module identification failed", Answer::Ok);
    EXPECT_EQ(PrepareFirmwareDownload(), c.ok ? 0 : 1);
    // This must stop the test on a mismatch, because log[0] is read next.
    ASSERT_EQ(vrs->log.size(), c.mails);
    if (c.mails) {
      EXPECT_EQ(vrs->log[0].mail.Header.MsgInfo, 0x4005);
      EXPECT_EQ(vrs->log[0].mail.Header.MsgId, 1);
    }
  }
  // With a header: each mismatch warns first.
  ASSERT_EQ(load(writeFile("id.s19", srecFile(run(0x10400, 16), 0x10000, kVrsHeader))), 0);
  vrs->resetResult = 0;
  struct Mismatch { uint16_t type, fieldbus, boot; const char* warning; };
  // Each warning row differs from the header in one field, and answering Ok to the warning does
  // not let the module through. The last row passes although the header says 5: a module reporting
  // fieldbus type 0 is not held to it. Type 0x0201, accepted above without a header, is refused
  // here.
  const Mismatch mismatches[] = {
      {0x0201, 5, 0x0203, "Module Type mismatch between firmware and physical module"},
      {0x0101, 6, 0x0203, "Fieldbus Type mismatch between firmware and physical module"},
      {0x0101, 5, 0x0204, "Boot Loader Version mismatch between firmware and physical module"},
      {0x0101, 0, 0x0203, nullptr},
  };
  for (const Mismatch& m : mismatches) {
    vrs->info.ModuleType = m.type;
    vrs->info.FieldbusType = m.fieldbus;
    vrs->info.BootloaderVersion = m.boot;
    if (m.warning) {
      ui.expectBox("Warning", m.warning, Answer::Ok);
      ui.expectBox("Error", "Module identification failed", Answer::Ok);
    }
    EXPECT_EQ(PrepareFirmwareDownload(), m.warning ? 1 : 0);
  }
  vrs->resetResult = 1;
  // With the reset call failing and every send failing too, no way to reset is left.
  vrs->sendResult = [](size_t) { return 1; };
  ui.expectBox("Error", "Unable to reset Velmor!", Answer::Ok);
  EXPECT_EQ(PrepareFirmwareDownload(), 1);
  EXPECT_UI_CLEAN(ui);
}

TEST_F(Plugin, SetPathTriesTwice) {
  uint32_t id = 3;
  vrs->selectFailures = 2;
  EXPECT_EQ(SetPath(&id), 1);
  // Both attempts fail, so the call gives up after the second. The counter is never cleared: the
  // next call fails once, succeeds once and brings it to 4.
  EXPECT_EQ(vrs->selects, 2);
  vrs->selectFailures = 1;
  EXPECT_EQ(SetPath(&id), 0);
  EXPECT_EQ(vrs->selects, 4);
  EXPECT_EQ(ChangePath(&id), 0);
  // ChangePath writes the newly chosen id over the caller's 3, and the path that was open is
  // released once.
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(vrs->destroys, 1);
}

}  // namespace
}  // namespace vrsflash::test
