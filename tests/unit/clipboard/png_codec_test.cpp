/*
 * Checks the clipboard PNG codec and its size limits. dimensions() turns width and height into an
 * RGBA byte length or a limit error. encode_png refuses bad buffers and output over 16 MiB, and
 * decode_png checks input size and the header's claimed dimensions before touching pixel data.
 * Decoding turns any colour type and bit depth into 8-bit RGBA. Error texts are compared exactly,
 * so the order in which the checks run matters.
 */
#include "clipboard/png_codec.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <random>

#include "clipboard/image_limits.hpp"
#include "support/png_fixtures.hpp"

namespace zarn::clipboard {
namespace {

RgbaImage gradient(std::uint64_t width, std::uint64_t height) {
  // Red, green and blue vary with x and y, and alpha runs from 56 to 255, so a round trip that
  // dropped or premultiplied alpha would show.
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.bytes[(y * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = static_cast<std::uint8_t>(255 - (x + y) % 200);
    }
  }
  return image;
}

TEST(Dimensions, LimitsAndByteLengths) {
  const std::string limit = kImageDimensionsText;
  struct Case {
    std::uint64_t width, height;
    std::optional<std::uint64_t> bytes;
    std::string error;
  } cases[] = {
      {1, 1, 4, ""},
      {4096, 4096, 67'108'864, ""},
      {8192, 2048, 67'108'864, ""},
      {8192, 2049, std::nullopt, limit},
      {8193, 1, std::nullopt, limit},
      {1, 8193, std::nullopt, limit},
      {0, 10, std::nullopt, limit},
      {10, 0, std::nullopt, limit},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, std::nullopt, "Image dimensions overflow"},
  };
  for (const auto& c : cases) {
    auto result = dimensions(c.width, c.height);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    if (c.bytes) {
      ASSERT_TRUE(result.ok()) << result.error().render();
      EXPECT_EQ(*result, *c.bytes);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().render(), c.error);
    }
  }
}

TEST(PngCodec, RoundTripKeepsEveryPixel) {
  RgbaImage image = gradient(123, 45);
  auto png = encode_png(image);
  ASSERT_TRUE(png.ok()) << png.error().render();
  auto header = read_png_header(*png);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->width, 123u);
  EXPECT_EQ(header->height, 45u);
  auto decoded = decode_png(*png);
  ASSERT_TRUE(decoded.ok()) << decoded.error().render();
  EXPECT_EQ(decoded->width, 123u);
  EXPECT_EQ(decoded->height, 45u);
  EXPECT_EQ(decoded->bytes, image.bytes);
}

TEST(PngCodec, EncoderRefusesBadInput) {
  RgbaImage short_buffer = gradient(10, 10);
  // One byte short of width * height * 4 is enough to be refused.
  short_buffer.bytes.pop_back();
  EXPECT_EQ(encode_png(short_buffer).error().render(), "Invalid clipboard pixel buffer");
  RgbaImage too_wide{8193, 1, std::vector<std::uint8_t>(8193 * 4)};
  EXPECT_EQ(encode_png(too_wide).error().render(), kImageDimensionsText);
}

TEST(PngCodec, EncoderRefusesOutputAbove16MiB) {
  // Noise barely compresses: 2400x2400 RGBA is 23 MB raw, so the file stays above 16 MiB.
  RgbaImage noise{2400, 2400, std::vector<std::uint8_t>(2400 * 2400 * 4)};
  std::mt19937 random(7);
  for (auto& b : noise.bytes) b = static_cast<std::uint8_t>(random());
  // The refusal concerns the encoded size, since 2400 x 2400 is within the dimension limits.
  EXPECT_EQ(encode_png(noise).error().render(), kImageTooLargeText);
}

TEST(PngCodec, DecoderChecksSizeAndHeaderBeforePixels) {
  std::vector<std::uint8_t> seventeen_mib(17 * 1024 * 1024, 0);
  // A 17 MiB input is refused on its length alone, before any PNG parsing.
  EXPECT_EQ(decode_png(seventeen_mib).error().render(), kImageTooLargeText);

  // Headers alone: refusal comes from the claimed size, with no pixel data present at all.
  for (auto [w, h] : {std::pair{8192u, 2049u}, std::pair{100'000u, 100'000u}, std::pair{0x7FFFFFFFu, 1u}}) {
    auto started = std::chrono::steady_clock::now();
    auto result = decode_png(test::png_header_only(w, h));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().render(), kImageDimensionsText) << w << "x" << h;
    // Finishing within one second shows the claimed size is refused without allocating or decoding
    // that many pixels.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  // An acceptable header without pixels fails in the decoder, not before.
  auto truncated = decode_png(test::png_header_only(4096, 4096));
  ASSERT_FALSE(truncated.ok());
  // 4096 x 4096 passes the limit check, so the failure has to come later, from the missing image
  // data.
  EXPECT_NE(truncated.error().render(), kImageDimensionsText);

  EXPECT_FALSE(decode_png(std::vector<std::uint8_t>{1, 2, 3}).ok());
  // Empty input and three bytes that are not a PNG are both errors.
  EXPECT_FALSE(decode_png({}).ok());
}

TEST(PngCodec, OtherColourTypesBecomeRgba8) {
  struct Case {
    const char* name;
    test::PngLayout layout;
    std::vector<std::uint8_t> expected;  // RGBA of the 2x1 image
  } cases[] = {
      {"palette with transparency",
       {2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, {10, 20, 30, 200, 100, 50}, {128}, false},
       {10, 20, 30, 128, 200, 100, 50, 255}},
      {"2-bit palette", {2, 1, 2, PNG_COLOR_TYPE_PALETTE, {0b0001'0000}, {1, 2, 3, 4, 5, 6}, {}, false},
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"grey 8", {2, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 200}, {}, {}, false}, {0, 0, 0, 255, 200, 200, 200, 255}},
      {"grey 1-bit", {2, 1, 1, PNG_COLOR_TYPE_GRAY, {0b0100'0000}, {}, {}, false},
       {0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey+alpha 16", {2, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF}, {}, {}, false},
       {255, 255, 255, 128, 0, 0, 0, 255}},
      {"rgb 8", {2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}, {}, {}, false}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgb 16",
       {2, 1, 16, PNG_COLOR_TYPE_RGB, {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {}, {}, false},
       {255, 0, 128, 255, 0x12, 0x56, 0x9A, 255}},
      {"rgba 16",
       {2, 1, 16, PNG_COLOR_TYPE_RGBA,
        {0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0x80, 0x10, 0x10, 0x20, 0x20, 0x30, 0x30, 0xFF, 0xFF}, {}, {}, false},
       {255, 0, 0, 128, 0x10, 0x20, 0x30, 255}},
      {"rgba 8 interlaced", {2, 1, 8, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {}, true},
       {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_png(test::write_png(c.layout));
    ASSERT_TRUE(decoded.ok()) << decoded.error().render();
    EXPECT_EQ(decoded->width, 2u);
    EXPECT_EQ(decoded->height, 1u);
    EXPECT_EQ(decoded->bytes, c.expected);
  }
}

}  // namespace
}  // namespace zarn::clipboard
