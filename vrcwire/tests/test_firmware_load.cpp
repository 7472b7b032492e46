// The two loaders' CRC over the header's address window: a window beyond
// the 2 MB image is refused before any CRC work, with bounded memory, and a
// window a little beyond the data keeps the CRC of the plain buffer method.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "firmware_files.h"
#include "firmware_load.h"
#include "loader_fixture.h"
#include "platform/ui_testing.h"
#include "support/crc.h"
#include "test_scratch.h"
#include "window_reference.h"

namespace {

using namespace zym::vrcwire;
using vrcwire_test::firmwareText;
using vrcwire_test::pattern;

constexpr const char* kNotSupportedThis = "This file is not supported by this Trelvo";

class WindowLoad : public vrcwire_test::LoaderTest {
 protected:
  std::string file(uint32_t start, uint32_t end) {
    const auto path = (dir_ / "w.s19").string();
    std::ofstream(path, std::ios::binary)
        << firmwareText(e2e::headerRecord("VRS", 0x0101, start, end), kData, pattern(0x900), 0x10000);
    return path;
  }
  static constexpr uint32_t kData = 0x10400;
  static constexpr uint32_t kOnePastImage = kData + kFirmwareImageSize;
  zym::testing::ScratchFolder dir_{"vrcwire-window"};
};

TEST_F(WindowLoad, HeaderWindowsAgainstTheImageLimit) {
  struct Case {
    const char* name;
    uint32_t start, end;
    bool fits;
  } const cases[] = {
      {"a little beyond the data", kData, 0x10FFF, true},
      {"from below the data", 0x8000, 0x10FFF, true},
      {"up to one past the image", kData, kOnePastImage, true},
      {"one beyond that", kData, kOnePastImage + 1, false},
      {"header end 0x40000000", kData, 0x40000000, false},
      {"the whole address space", 0x1, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.start, c.end);
    for (bool toVrs : {false, true}) {
      SCOPED_TRACE(toVrs ? "S module" : "C module");
      if (!c.fits) ui.expectBox("Error", kNotSupportedThis, zym::ui::Answer::Ok);
      TFwDlForm cRecord;
      TFwDlVrsForm sRecord;
      const int result = toVrs ? LoadVrsFirmwareImage(*lib, sRecord, path) : LoadFirmwareImage(*lib, cRecord, path);
      if (!c.fits) {
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(toVrs ? sRecord.image : cRecord.image);
        continue;
      }
      ASSERT_GT(result, 0);
      const zym::S19& image = toVrs ? *sRecord.image : *cRecord.image;
      const uint16_t crc = toVrs ? sRecord.crc : cRecord.crc;
      EXPECT_EQ(crc, zymtest::bufferWindowSums(image, uint64_t{c.start} + 1, c.end).crc);
      EXPECT_EQ(image.Crc(), crc);
    }
  }
}

TEST_F(WindowLoad, AWindowOfAnyNumberIsRefusedWithBoundedMemory) {
  // A normal file first, so the process has its usual peak.
  TFwDlForm normal;
  ASSERT_GT(LoadFirmwareImage(*lib, normal, file(kData, 0x10FFF)), 0);
  normal.image.reset();
  const long before = zymtest::peakResidentKiB();
  const std::string path = file(0x1, 0xFFFFFFFF);
  ui.expectBox("Error", kNotSupportedThis, zym::ui::Answer::Ok);
  TFwDlForm c;
  EXPECT_EQ(LoadFirmwareImage(*lib, c, path), 0);
  ui.expectBox("Error", kNotSupportedThis, zym::ui::Answer::Ok);
  TFwDlVrsForm s;
  EXPECT_EQ(LoadVrsFirmwareImage(*lib, s, path), 0);
  // A buffer of the window took 4 GiB here; a load needs its 2 MiB image.
  EXPECT_LT(zymtest::peakResidentKiB() - before, 64 * 1024);
}

}  // namespace
