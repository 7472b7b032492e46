// The direct route's header windows: a window named by the file is refused
// when it reaches beyond the image, before any CRC work, and one a little
// beyond the data gives the CRC of the plain buffer method.
#include <gtest/gtest.h>

#include "image_window.h"
#include "srec_text.h"
#include "support/crc.h"
#include "window_reference.h"

using namespace trelvo;

namespace {

std::string vrsFile(uint32_t start, uint32_t end, uint32_t dataAt, size_t dataSize) {
  return e2e::headerRecord("VRS", 0x0101, start, end) +
         e2e::dataRecords(dataAt, std::vector<uint8_t>(dataSize, 0x3C)) + e2e::srec(7, dataAt, {});
}

WindowChoice choose(const std::string& text, zym::S19& image) {
  zym::S0Header h{};
  zym::CheckFirmwareHeaderText(text, h);
  image = zym::S19::FromText(text);
  EXPECT_TRUE(image.Parse());
  return ChooseImageWindow(h, image);
}

TEST(HeaderWindow, ANumberInTheFileIsRefusedWithBoundedMemory) {
  // A normal file first, so the process has its usual peak.
  zym::S19 image = zym::S19::FromText("");
  ASSERT_TRUE(choose(vrsFile(0x8400, 0x9FFF, 0x8000, 0x400), image).ok);
  const long before = zymtest::peakResidentKiB();
  // As the load does: the window, then its CRC when the window is taken.
  const WindowChoice c = choose(vrsFile(0x1, 0xFFFFFFFF, 0x8000, 0x400), image);
  if (c.ok) WindowCrc(image, c.window);
  EXPECT_FALSE(c.ok);
  EXPECT_STREQ(c.refusal, kNotSupported);
  // The old window buffer took 4 GiB here; a load needs its 4 MiB image.
  EXPECT_LT(zymtest::peakResidentKiB() - before, 64 * 1024);
}

TEST(HeaderWindow, WindowsAgainstTheImageLimit) {
  constexpr uint32_t kTop = 0x8000 + zym::S19::kImageSize;  // one past the image
  struct Case {
    const char* name;
    uint32_t start, end;
    bool ok;
  } const cases[] = {
      {"a little beyond the data", 0x8400, 0x9FFF, true},
      {"starting below the data", 0x7000, 0x9FFF, true},
      {"up to one past the image", 0x8000, kTop, true},
      {"one beyond that", 0x8000, kTop + 1, false},
      {"more addresses than the image", 0x7000, 0x7000 + zym::S19::kImageSize + 1, false},
      {"far above the image", 0x40000000, 0x40001000, false},
      {"the whole address space", 0x1, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zym::S19 image = zym::S19::FromText("");
    const WindowChoice w = choose(vrsFile(c.start, c.end, 0x8000, 0x400), image);
    EXPECT_EQ(w.ok, c.ok);
    if (!c.ok) {
      EXPECT_STREQ(w.refusal, kNotSupported);
      continue;
    }
    EXPECT_EQ(WindowCrc(image, w.window), zymtest::bufferWindowSums(image, uint64_t{c.start} + 1, c.end).crc);
  }
}

TEST(HeaderWindow, ChecksumCountsErasedFlashAsBefore) {
  zym::S19 image = zym::S19::FromText("");
  const WindowChoice w = choose(vrsFile(0x8400, 0x9FFF, 0x8000, 0x400), image);
  ASSERT_TRUE(w.ok);
  uint32_t sum = 0;
  for (uint64_t a = 0; a <= w.window.last; ++a) sum += ImageByte(image, a);
  EXPECT_EQ(ImageChecksum(image, w.window.last), static_cast<uint16_t>(sum));
  // A `through` below the image counts only the erased addresses below it.
  EXPECT_EQ(ImageChecksum(image, 0x10), static_cast<uint16_t>(0x8000u * 255));
}

}  // namespace
