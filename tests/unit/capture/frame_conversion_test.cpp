/*
 * Checks the conversion of captured images into BGRA frames and of raw pixmap data into RGBA.
 * rgba_to_frame swaps red and blue, scales by nearest neighbour to the requested size and fills
 * short sources with opaque black. zpixmap_to_rgba unpacks pixels through the channel masks of a
 * PixelLayout and refuses short data or layouts it cannot handle. A gradient source makes each
 * output pixel show which source pixel it came from.
 */
#include "capture/frame_conversion.hpp"

#include <gtest/gtest.h>

namespace zarn::capture {
namespace {

// A w x h RGBA image whose pixel (x, y) is R = x, G = y, B = 7, A = 200.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  // Coordinates are stored through uint8_t casts, so they wrap past 255; for 1280 wide, source x
  // 1279 shows as 255, and the expected values go through the same cast.
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::uint8_t* p = image.pixels.data();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y);
      p[2] = 7;
      p[3] = 200;
    }
  }
  return image;
}

std::vector<std::uint8_t> bgra_at(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
  // Indexes with width * 4, which relies on the stride being exactly four bytes per pixel, as the
  // 12 for width 3 checks.
  auto at = f.data.begin() + (std::size_t{y} * f.width + x) * 4;
  return {at, at + 4};
}

TEST(RgbaToFrameTest, SameSizeSwapsRedAndBlue) {
  auto frame = rgba_to_frame(gradient(3, 2), 3, 2);
  EXPECT_EQ(frame.width, 3u);
  EXPECT_EQ(frame.stride, 12u);
  // Source pixel (2, 1) is RGBA {2, 1, 7, 200}, so in BGRA it reads {7, 1, 2, 200}.
  EXPECT_EQ(bgra_at(frame, 2, 1), (std::vector<std::uint8_t>{7, 1, 2, 200}));
}

TEST(RgbaToFrameTest, NearestNeighbourBothWays) {
  struct Case {
    std::uint32_t sw, sh, ow, oh, x, y, src_x, src_y;
  };
  // Every case fits src = floor(dst * source / output): 1919 * 1280 / 1920 = 1279.33 gives 1279,
  // and 1 * 5 / 2 = 2.5 gives 2.
  const Case cases[] = {
      {1280, 720, 1920, 1080, 1919, 1079, 1279, 719}, {1280, 720, 1920, 1080, 3, 3, 2, 2},
      {4, 4, 2, 2, 1, 1, 2, 2},                      {5, 3, 2, 1, 1, 0, 2, 0},
  };
  for (const auto& c : cases) {
    auto frame = rgba_to_frame(gradient(c.sw, c.sh), c.ow, c.oh);
    ASSERT_EQ(frame.data.size(), std::size_t{c.ow} * c.oh * 4);
    EXPECT_EQ(bgra_at(frame, c.x, c.y),
              (std::vector<std::uint8_t>{7, std::uint8_t(c.src_y), std::uint8_t(c.src_x), 200}))
        << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh;
  }
}

TEST(RgbaToFrameTest, ShortSourceAndZeroSizes) {
  RgbaImage truncated = gradient(4, 4);
  truncated.pixels.resize(4 * 4 * 2);  // only the top half arrived
  auto frame = rgba_to_frame(truncated, 2, 2);
  // Output (0, 0) maps to source row 0, which arrived intact.
  EXPECT_EQ(bgra_at(frame, 0, 0), (std::vector<std::uint8_t>{7, 0, 0, 200}));
  // Output (1, 1) maps to source (2, 2) in the missing bottom half, which comes out opaque black.
  EXPECT_EQ(bgra_at(frame, 1, 1), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  // A requested size of zero is raised to 1 x 1 rather than giving an empty frame.
  auto tiny = rgba_to_frame(gradient(2, 2), 0, 0);
  EXPECT_EQ(tiny.width, 1u);
  EXPECT_EQ(tiny.height, 1u);
}

TEST(ZpixmapTest, ConvertsCommonLayouts) {
  // 16 bpp RGB565, two pixels per row padded to 32 bits: pure red, pure blue.
  const std::uint8_t rgb565[] = {0x00, 0xF8, 0x1F, 0x00, 0xE0, 0x07, 0x00, 0x00};
  auto image = zpixmap_to_rgba(rgb565, sizeof rgb565, 2, 1, PixelLayout{16, 32, true, 0xF800, 0x07E0, 0x001F});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
  auto odd = zpixmap_to_rgba(rgb565 + 4, 4, 1, 1, PixelLayout{16, 32, true, 0xF800, 0x07E0, 0x001F});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->pixels, (std::vector<std::uint8_t>{0, 255, 0, 255}));
  // 32 bpp with red and blue swapped (a BGR visual).
  const std::uint8_t bgr[] = {0x11, 0x22, 0x33, 0x00};
  auto swapped = zpixmap_to_rgba(bgr, 4, 1, 1, PixelLayout{32, 32, true, 0x0000ff, 0x00ff00, 0xff0000});
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->pixels, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 255}));
  // Four bytes are too few for a 2 x 1 image under the default layout, so the call returns
  // nothing.
  EXPECT_FALSE(zpixmap_to_rgba(bgr, 4, 2, 1, PixelLayout{}));   // short data
  // An 8-bits-per-pixel layout is refused even though the data is long enough.
  EXPECT_FALSE(zpixmap_to_rgba(bgr, 4, 1, 1, PixelLayout{8, 32, true, 0xe0, 0x1c, 0x03}));
}

}  // namespace
}  // namespace zarn::capture
