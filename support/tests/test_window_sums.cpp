// The CRC and sum over an address window of an image, against the plain
// method of copying the window into a buffer of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "srecords.h"
#include "support/crc.h"
#include "support/window_sums.h"
#include "window_reference.h"

namespace {

using zym::S19;
using zym::WindowWork;

using zymtest::bufferWindowSums;

// An image of `size` bytes from 0x8000 with data in its first 0x300 bytes
// and in its very last byte.
S19 smallImage(std::uint32_t size) {
  std::string text;
  for (std::uint32_t off = 0; off < 0x300; off += 0x40)
    text += zymtest::srecord(3, 0x8000 + off, zymtest::fill(0x40, static_cast<std::uint8_t>(off / 3 + 1))) + "\n";
  text += zymtest::srecord(3, 0x8000 + size - 1, {0x42}) + "\n" + zymtest::srecord(7, 0x8000, {}) + "\n";
  S19 image = S19::FromText(text, size);
  EXPECT_TRUE(image.Parse());
  return image;
}

TEST(WindowSums, CrcAndSumEqualTheBufferMethod) {
  constexpr std::uint32_t kSize = 0x1000;  // image 0x8000..0x8FFF
  const S19 image = smallImage(kSize);
  struct Case {
    const char* name;
    std::uint32_t first, last;
  };
  const Case cases[] = {
      {"inside the data", 0x8010, 0x82FF},
      {"one address", 0x8123, 0x8123},
      {"below the image only", 0x7000, 0x7FFF},
      {"across the image base", 0x7F00, 0x8100},
      {"a little beyond the data", 0x8001, 0x8400},
      {"across the image top", 0x8F00, 0x9000},
      {"up to one past the top byte", 0x8001, 0x9000},
      {"the whole image", 0x8000, 0x8FFF},
      {"one below the base, as many addresses as the image", 0x7FFF, 0x8FFE},
      {"far below, up to the image", 0x7001, 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(zym::WindowFitsImage(image, c.first, c.last));
    const auto sums = zym::SumImageWindow(image, c.first, c.last);
    ASSERT_TRUE(sums.has_value());
    const zymtest::BufferSums ref = bufferWindowSums(image, c.first, c.last);
    EXPECT_EQ(sums->crc, ref.crc);
    EXPECT_EQ(sums->sum, ref.sum);
    const auto sumOnly = zym::SumImageWindow(image, c.first, c.last, WindowWork::SumOnly);
    ASSERT_TRUE(sumOnly.has_value());
    EXPECT_EQ(sumOnly->sum, ref.sum);
  }
}

TEST(WindowSums, WindowsBeyondTheImageLimitAreRefused) {
  constexpr std::uint32_t kSize = 0x1000;
  const S19 image = smallImage(kSize);
  struct Case {
    const char* name;
    std::uint32_t first, last;
    bool fits;
  };
  const Case cases[] = {
      {"empty", 0x9000, 0x8FFF, true},
      {"empty at the top of the address space", 0xFFFFFFFF, 0x0, true},
      {"as many addresses as the image", 0x7800, 0x87FF, true},
      {"one address more than the image", 0x7800, 0x8800, false},
      {"ends one past the top byte", 0x8F00, 0x9000, true},
      {"ends two past the top byte", 0x8F00, 0x9001, false},
      {"wholly above the image", 0x9800, 0x9900, false},
      {"a number in the file", 0x1, 0xFFFFFFFF, false},
      {"the whole address space", 0x0, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zym::WindowFitsImage(image, c.first, c.last), c.fits);
    const auto sums = zym::SumImageWindow(image, c.first, c.last);
    EXPECT_EQ(sums.has_value(), c.fits);
    if (c.last < c.first) {
      ASSERT_TRUE(sums.has_value());
      EXPECT_EQ(sums->crc, 0xFFFF);
      EXPECT_EQ(sums->sum, 0u);
    }
  }
}

TEST(WindowSums, SumOfAnyWindowCostsOnlyTheImageBytes) {
  const S19 image = smallImage(0x1000);
  std::uint64_t imageSum = 0;
  for (std::uint8_t b : image.Image()) imageSum += b;
  // 2^32 addresses, all but the image's erased.
  const auto sums = zym::SumImageWindow(image, 0, 0xFFFFFFFF, WindowWork::SumOnly);
  ASSERT_TRUE(sums.has_value());
  EXPECT_EQ(sums->sum, static_cast<std::uint32_t>(imageSum + 0xFFull * (0x100000000ull - 0x1000)));
}

TEST(WindowSums, FullSizeImageAgainstTheBufferMethod) {
  // The loader's own image size, with a window that starts below the data
  // and reaches a little beyond it, and one that ends one past the image.
  const S19 image = smallImage(S19::kImageSize);
  for (auto [first, last] : {std::pair<std::uint32_t, std::uint32_t>{0x7C01, 0x9FFF},
                             {0x8001, 0x8000 + S19::kImageSize}}) {
    const auto sums = zym::SumImageWindow(image, first, last);
    ASSERT_TRUE(sums.has_value());
    const zymtest::BufferSums ref = bufferWindowSums(image, first, last);
    EXPECT_EQ(sums->crc, ref.crc) << std::hex << first << ".." << last;
    EXPECT_EQ(sums->sum, ref.sum);
  }
}

}  // namespace
