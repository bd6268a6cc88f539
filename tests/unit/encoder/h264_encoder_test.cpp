/*
 * Drives the H.264 encoder and checks its output with a test decoder. It covers creation limits,
 * odd sizes rounded down with larger input cropped, which frames are IDR, a restart on size
 * change, recovery after an over-limit frame, and input errors passed through unchanged. stripes
 * builds frames that change slightly from step to step, and encode_ok turns an encode result into
 * bytes. Within a test one decoder is kept across frames, because later frames refer back to
 * earlier ones.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/h264_encoder.hpp"
#include "encoder/h264_encoder_kind.hpp"
#include "support/h264_probe.hpp"

namespace zarn::encoder {
namespace {

using test::H264TestDecoder;
using test::is_idr;

// A desktop-like frame: vertical stripes with a small box that moves with `t`, so consecutive
// frames differ a little (a large change would be an encoder-chosen scene-change IDR).
struct TestFrame {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width, height;
  // A packed view whose stride is width * 4 bytes, with no padding.
  BgraFrameView view() const { return {bytes, width, height, width * 4}; }
};

TestFrame stripes(std::uint32_t width, std::uint32_t height, std::uint32_t t = 0) {
  // The bytes start zeroed. Every pixel then gets a grey level with B, G and R equal, and alpha
  // stays 0.
  TestFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &frame.bytes[(std::size_t{y} * width + x) * 4];
      // The 16x16 box covers y 8 to 23 and x from 8 + 4t; at t = 2 it spans x 16 to 31, so each
      // step moves it 4 pixels.
      const bool in_box = x >= 8 + 4 * t && x < 24 + 4 * t && y >= 8 && y < 24;
      // Outside the box, 16-pixel-wide columns alternate between levels 40 and 200.
      const std::uint8_t level = in_box ? 250 : (x / 16) % 2 == 0 ? 40 : 200;
      p[0] = p[1] = p[2] = level;
    }
  }
  return frame;
}

std::vector<std::uint8_t> encode_ok(H264Encoder& encoder, const TestFrame& frame) {
  auto encoded = encoder.encode(frame.view());
  EXPECT_TRUE(encoded.ok()) << encoded.error().render();
  // On failure the error is recorded as a test failure and an empty vector is returned.
  if (!encoded.ok()) return {};
  return {encoded->begin(), encoded->end()};
}

TEST(H264Encoder, RejectsSizesBelowTwoByTwo) {
  // A side below 2, including 0x0, is refused at creation with the same message.
  for (auto [w, h] : {std::pair{1u, 100u}, std::pair{100u, 1u}, std::pair{0u, 0u}}) {
    auto encoder = H264Encoder::create(w, h);
    ASSERT_FALSE(encoder.ok());
    EXPECT_EQ(encoder.error().render(), "H.264 dimensions must be at least 2x2");
  }
}

TEST(H264Encoder, OddRequestIsRoundedDownAndCropsLargerFrames) {
  // Each side is rounded down to even, so 1921x1081 becomes 1920x1080.
  auto encoder = H264Encoder::create(1921, 1081);
  ASSERT_TRUE(encoder.ok());
  EXPECT_EQ(encoder->width(), 1920u);
  EXPECT_EQ(encoder->height(), 1080u);
  // A bright top-left and a dark extra column and row that the crop must drop.
  TestFrame frame{std::vector<std::uint8_t>(1921u * 1081 * 4, 230), 1921, 1081};
  for (std::uint32_t y = 0; y < 1081; ++y) {
    for (std::uint32_t x = 0; x < 1921; ++x) {
      // Only B, G and R of the last column and row become 0; their alpha stays 230.
      if (x == 1920 || y == 1080) std::fill_n(&frame.bytes[(std::size_t{y} * 1921 + x) * 4], 3, 0);
    }
  }
  const auto bitstream = encode_ok(*encoder, frame);
  EXPECT_TRUE(is_idr(bitstream));
  H264TestDecoder decoder;
  auto picture = decoder.decode(bitstream);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 1920);
  EXPECT_EQ(picture->height, 1080);
  // Y of (230, 230, 230) is 213; no dark edge survives.
  EXPECT_NEAR(picture->y.back(), 213, 4);
  EXPECT_NEAR(picture->y.front(), 213, 4);
}

TEST(H264Encoder, FirstFrameAndForcedFramesAreIdrOthersAreNot) {
  auto encoder = H264Encoder::create(320, 240);
  ASSERT_TRUE(encoder.ok());
  H264TestDecoder decoder;
  std::vector<bool> idr;
  for (std::uint32_t t = 0; t < 8; ++t) {
    // force_intra before frame 5 makes that frame an IDR; frames 6 and 7 go back to non-IDR, as
    // the expected pattern shows.
    if (t == 5) encoder->force_intra();
    const auto bitstream = encode_ok(*encoder, stripes(320, 240, t));
    ASSERT_FALSE(bitstream.empty());
    idr.push_back(is_idr(bitstream));
    // Every frame must decode at the created size, whether or not it is an IDR.
    auto picture = decoder.decode(bitstream);
    ASSERT_TRUE(picture.has_value()) << "frame " << t;
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 240);
  }
  EXPECT_EQ(idr, (std::vector<bool>{true, false, false, false, false, true, false, false}));
}

TEST(H264Encoder, SizeChangeReinitialisesWithAnIdr) {
  // The encoder is created at 1920x1080 and later fed other sizes without being recreated.
  auto encoder = H264Encoder::create(1920, 1080);
  ASSERT_TRUE(encoder.ok());
  H264TestDecoder decoder;
  ASSERT_TRUE(decoder.decode(encode_ok(*encoder, stripes(1920, 1080, 0))).has_value());
  ASSERT_FALSE(is_idr(encode_ok(*encoder, stripes(1920, 1080, 1))));
  struct Step {
    std::uint32_t w, h;
    bool idr;
  };
  // Smaller, same again, and back to full size.
  const Step steps[] = {{1280, 720, true}, {1280, 720, false}, {1920, 1080, true}, {1920, 1080, false}};
  std::uint32_t t = 2;
  // The frame's own size drives the result: a new size gives an IDR and a picture of that size,
  // while a repeat of the same size does not.
  for (const Step& step : steps) {
    const auto bitstream = encode_ok(*encoder, stripes(step.w, step.h, t++));
    EXPECT_EQ(is_idr(bitstream), step.idr) << step.w << "x" << step.h;
    auto picture = decoder.decode(bitstream);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, static_cast<int>(step.w));
    EXPECT_EQ(picture->height, static_cast<int>(step.h));
  }
}

TEST(H264Encoder, BeyondTheResolutionLimitFailsAtEncodeAndStaysUsable) {
  // Creation at 4096x2160 succeeds; the limit is only applied when encode runs.
  auto encoder = H264Encoder::create(4096, 2160);
  ASSERT_TRUE(encoder.ok());
  const TestFrame too_big = stripes(4096, 2160);
  // Two attempts show that a refused frame leaves the encoder refusing the same frame in the same
  // way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto encoded = encoder->encode(too_big.view());
    ASSERT_FALSE(encoded.ok());
    // message() is the wrapper's own text, and cause() holds the library's error.
    EXPECT_EQ(encoded.error().message(), "OpenH264 encode failed");
    ASSERT_NE(encoded.error().cause(), nullptr);
    EXPECT_EQ(encoded.error().cause()->message(), "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
  }
  // Portrait 2160x3840 is within the limit; a smaller frame then still encodes.
  const auto bitstream = encode_ok(*encoder, stripes(640, 360));
  // After the failures, the next accepted frame comes out as an IDR.
  EXPECT_TRUE(is_idr(bitstream));
  H264TestDecoder decoder;
  EXPECT_TRUE(decoder.decode(bitstream).has_value());
}

TEST(H264Encoder, InputErrorsPassThroughUnchanged) {
  auto encoder = H264Encoder::create(64, 64);
  ASSERT_TRUE(encoder.ok());
  const std::vector<std::uint8_t> short_buffer(64 * 64 * 4 - 1);
  // A stride of 256 for 64 rows needs 63 * 256 + 256 = 16384 bytes, one more than supplied. The
  // conversion's error text comes out unchanged.
  auto encoded = encoder->encode(BgraFrameView{short_buffer, 64, 64, 256});
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().render(), "BGRA buffer is shorter than its stride and dimensions");
  // Pictures converted by the caller are checked before the library reads them.
  const std::vector<std::uint8_t> plane(64 * 64);
  const std::vector<std::uint8_t> quarter(32 * 32);
  // Each chroma plane needs 32 * 32 = 1024 bytes; V is cut to 100.
  auto short_chroma = encoder->encode_i420({plane, quarter, std::span(quarter).first(100), 64, 64});
  ASSERT_FALSE(short_chroma.ok());
  EXPECT_EQ(short_chroma.error().render(), "I420 planes are shorter than their dimensions");
  // With full-size planes, width 63 fails the evenness check instead.
  auto odd = encoder->encode_i420({plane, quarter, quarter, 63, 64});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().render(), "I420 dimensions must be positive and even");
  // Correctly sized planes encode.
  EXPECT_TRUE(encoder->encode_i420({plane, quarter, quarter, 64, 64}).ok());
}

TEST(H264EncoderKind, ReportsTheOpenH264BackendToTheSessionLog) {
  std::vector<std::string> lines;
  // The sink appends each logged line and is passed as a shared_ptr to a const std::function.
  const auto sink = std::make_shared<const std::function<void(std::string_view)>>(
      [&lines](std::string_view line) { lines.emplace_back(line); });
  auto kind = H264EncoderKind::create(1921, 1081, sink);
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ((*kind)->backend_name(), "openh264");
  // The logged size is the requested 1921x1081, not the rounded encoder size.
  EXPECT_EQ(lines, std::vector<std::string>{"Using OpenH264 software encoder for 1921x1081"});
  auto refused = H264EncoderKind::create(1, 1, sink);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().render(), "H.264 dimensions must be at least 2x2");
  // A refused create logs nothing, so the count stays at 1.
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace zarn::encoder
