/*
 * Checks that the BGRA-to-I420 conversion reproduces a plain integer reference bit for bit. It is
 * tested through the full converter, through each row-pair kernel called directly, and from
 * concurrent callers. reference_i420 is the yardstick, random_frame and uniform_frame build
 * inputs, and convert wraps bgra_to_i420_strided_into so whole Planes compare with one ==. The
 * file also checks geometry error messages, exact resizing and reuse of output planes, and that
 * ParallelRows gives every item to exactly one chunk when several threads share one pool.
 */
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/bgra_to_i420.hpp"
#include "encoder/i420_row_kernels.hpp"
#include "encoder/parallel_rows.hpp"

namespace zarn::encoder {
namespace {

// Holds the three output planes together so a whole conversion result compares with one defaulted
// ==, which compares the size and bytes of each vector.
struct Planes {
  std::vector<std::uint8_t> y, u, v;
  friend bool operator==(const Planes&, const Planes&) = default;
};

// The formula written the plain way, in int arithmetic, as the yardstick.
Planes reference_i420(const std::vector<std::uint8_t>& bgra, std::uint32_t w, std::uint32_t h, std::uint32_t stride) {
  // Returns the address of the first byte of pixel (x, y); widening to size_t before multiplying
  // keeps y * stride from wrapping in 32 bits on large frames.
  const auto px = [&](std::uint32_t x, std::uint32_t y) { return &bgra[std::size_t{y} * stride + std::size_t{x} * 4]; };
  Planes out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = px(x, y);
      // Luma uses R = p[2], G = p[1] and B = p[0], and the fourth byte is never read. White gives
      // (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
      out.y.push_back(static_cast<std::uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16));
    }
  }
  // One chroma sample per 2x2 block, so j and i run over h / 2 rows and w / 2 columns of blocks.
  for (std::uint32_t j = 0; j < h / 2; ++j) {
    for (std::uint32_t i = 0; i < w / 2; ++i) {
      int su = 0;
      int sv = 0;
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          const std::uint8_t* p = px(2 * i + dx, 2 * j + dy);
          // Each pixel's chroma is rounded on its own before the four are summed. The numerator
          // can be negative, and in C++20 >> on a negative int rounds down: green U is (-18870 +
          // 128) >> 8 = -74, plus 128 gives 54.
          su += ((112 * p[0] - 74 * p[1] - 38 * p[2] + 128) >> 8) + 128;
          sv += ((112 * p[2] - 94 * p[1] - 18 * p[0] + 128) >> 8) + 128;
        }
      }
      // su >> 2 is the floor of the mean of the four rounded per-pixel values, so a kernel must
      // average those values, not the raw colours, to match.
      out.u.push_back(static_cast<std::uint8_t>(su >> 2));
      out.v.push_back(static_cast<std::uint8_t>(sv >> 2));
    }
  }
  return out;
}

std::vector<std::uint8_t> random_frame(std::uint32_t stride, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(std::size_t{stride} * h);
  // Padding and alpha bytes are random as well; the reference never reads them.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

std::vector<std::uint8_t> uniform_frame(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::vector<std::uint8_t> bytes;
  // Rows are packed with no padding, so the stride is w * 4. The fourth byte is a fixed filler
  // that the formula ignores.
  for (std::uint32_t i = 0; i < w * h; ++i) bytes.insert(bytes.end(), {b, g, r, 0x5A});
  return bytes;
}

// By default this uses the process-wide ParallelRows. A failed call counts as a test failure with
// the rendered error, and the planes come back as the call left them.
Planes convert(const std::vector<std::uint8_t>& bgra, std::uint32_t w, std::uint32_t h, std::uint32_t stride,
               ParallelRows* rows = &ParallelRows::shared()) {
  Planes out;
  const Status status = bgra_to_i420_strided_into(bgra, w, h, stride, out.y, out.u, out.v, rows);
  EXPECT_TRUE(status.ok()) << status.error().render();
  return out;
}

TEST(BgraToI420, PrimaryColoursUseTheLimitedRangeCoefficients) {
  struct Case {
    const char* name;
    std::uint8_t b, g, r;
    std::uint8_t y, u, v;
  };
  const Case cases[] = {
      {"white", 255, 255, 255, 235, 128, 128},
      {"black", 0, 0, 0, 16, 128, 128},
      {"blue", 255, 0, 0, 41, 240, 110},
      {"red", 0, 0, 255, 82, 90, 240},
      {"green", 0, 255, 0, 144, 54, 34},
  };
  // 64 wide so the vector path is used as well as the tail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 66 columns by 4 rows gives chroma planes of 33 by 2. Blue U is (112 * 255 + 128) >> 8 = 112,
    // plus 128 gives 240.
    const Planes out = convert(uniform_frame(66, 4, c.b, c.g, c.r), 66, 4, 66 * 4);
    EXPECT_EQ(out.y, std::vector<std::uint8_t>(66 * 4, c.y));
    EXPECT_EQ(out.u, std::vector<std::uint8_t>(33 * 2, c.u));
    EXPECT_EQ(out.v, std::vector<std::uint8_t>(33 * 2, c.v));
  }
}

TEST(BgraToI420, MatchesTheScalarFormulaBitForBit) {
  struct Size {
    std::uint32_t w, h, padding;
  };
  // Sizes run from the 2x2 minimum to 1922 wide, with widths on and just off multiples of 32 and
  // some padded strides. Every size is even in both directions.
  const Size sizes[] = {{2, 2, 0}, {6, 4, 0}, {30, 2, 8}, {32, 2, 0}, {34, 6, 4}, {98, 14, 0},
                        {640, 360, 0}, {1922, 20, 12}, {64, 200, 0}};
  // Both kernels are also called directly, so the portable one is checked even when
  // best_row_pair_kernel returns a different one.
  const RowPairKernel kernels[] = {best_row_pair_kernel(), portable_row_pair_kernel()};
  std::uint32_t seed = 1;
  for (const Size& size : sizes) {
    const std::uint32_t stride = size.w * 4 + size.padding;
    // Each size gets a different seed.
    const auto frame = random_frame(stride, size.h, seed++);
    const Planes expected = reference_i420(frame, size.w, size.h, stride);
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " stride " + std::to_string(stride));
    EXPECT_EQ(convert(frame, size.w, size.h, stride), expected);
    // The same frame, converted with the shared pool and with nullptr, must give the reference
    // planes both times.
    EXPECT_EQ(convert(frame, size.w, size.h, stride, nullptr), expected);
    for (RowPairKernel kernel : kernels) {
      // The planes are sized first because the kernel writes through raw pointers and cannot grow
      // the vectors.
      Planes rows{std::vector<std::uint8_t>(std::size_t{size.w} * size.h), std::vector<std::uint8_t>(expected.u.size()),
                  std::vector<std::uint8_t>(expected.v.size())};
      for (std::uint32_t j = 0; j < size.h / 2; ++j) {
        // One call per row pair j: BGRA rows 2j and 2j+1, the two matching Y rows, and chroma row
        // j, which starts at j * w / 2 because chroma rows are w / 2 wide.
        kernel(&frame[2 * j * stride], &frame[(2 * j + 1) * stride], &rows.y[2 * j * size.w],
               &rows.y[(2 * j + 1) * size.w], &rows.u[j * size.w / 2], &rows.v[j * size.w / 2], size.w);
      }
      EXPECT_EQ(rows, expected);
    }
  }
}

TEST(BgraToI420, ExtremeChromaSumsStayExact) {
  // Alternating saturated colours drive the 16-bit intermediate sums to their limits.
  const std::uint32_t w = 64;
  const std::uint32_t h = 4;
  std::vector<std::uint8_t> frame;
  const std::uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 255}, {0, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // Because 7 leaves remainder 1 mod 6, the index steps to the next colour along a row, and i /
    // w shifts it by one per row. So horizontal and vertical neighbours differ: pixel 0 gets
    // colour 0, and the pixel below it, i = 64, gets 449 % 6 = 5.
    const auto& c = colours[(i * 7 + i / w) % 6];
    frame.insert(frame.end(), {c[0], c[1], c[2], 255});
  }
  EXPECT_EQ(convert(frame, w, h, w * 4), reference_i420(frame, w, h, w * 4));
}

TEST(BgraToI420, StridePaddingIsIgnored) {
  const std::uint32_t w = 40;
  const std::uint32_t h = 6;
  const auto tight = random_frame(w * 4, h, 7);
  std::vector<std::uint8_t> padded;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Copies one packed row, then appends 20 bytes of 0xEE filler.
    padded.insert(padded.end(), tight.begin() + y * w * 4, tight.begin() + (y + 1) * w * 4);
    if (y + 1 < h) padded.insert(padded.end(), 20, 0xEE);  // the last row needs no padding
  }
  // The padded buffer is 5 * 180 + 160 = 1060 bytes, the exact minimum, and must give the same
  // planes as the packed frame.
  EXPECT_EQ(convert(padded, w, h, w * 4 + 20), convert(tight, w, h, w * 4));
}

TEST(BgraToI420, RejectsBadGeometryWithItsMessage) {
  struct Case {
    std::uint32_t w, h, stride;
    std::size_t length;
    const char* message;
  };
  // The required length is (h - 1) * stride + w * 4. With stride 16 that is 64, so 63 fails; with
  // stride 20 it is 76, so 75 fails and 76 passes below.
  const Case cases[] = {
      {0, 4, 0, 64, "I420 dimensions must be positive and even"},
      {3, 4, 12, 64, "I420 dimensions must be positive and even"},
      {4, 5, 16, 80, "I420 dimensions must be positive and even"},
      {4, 0, 16, 80, "I420 dimensions must be positive and even"},
      {4, 4, 15, 64, "BGRA stride is smaller than the encoded row"},
      {4, 4, 16, 63, "BGRA buffer is shorter than its stride and dimensions"},
      {4, 4, 20, 75, "BGRA buffer is shorter than its stride and dimensions"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> y, u, v;
    const Status status = bgra_to_i420_strided_into(std::vector<std::uint8_t>(c.length), c.w, c.h, c.stride, y, u, v);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().render(), c.message);
  }
  // The last row needs only width * 4 bytes, not a whole stride.
  std::vector<std::uint8_t> y, u, v;
  EXPECT_TRUE(bgra_to_i420_strided_into(std::vector<std::uint8_t>(76), 4, 4, 20, y, u, v).ok());
}

TEST(BgraToI420, PlanesAreResizedExactlyAndReused) {
  // The planes start oversized and filled with 1; the call must shrink them to 64 * 8 luma bytes
  // and 32 * 4 bytes per chroma plane.
  std::vector<std::uint8_t> y(10'000, 1), u(10'000, 1), v(10'000, 1);
  const auto frame = random_frame(64 * 4, 8, 3);
  ASSERT_TRUE(bgra_to_i420_strided_into(frame, 64, 8, 64 * 4, y, u, v).ok());
  EXPECT_EQ(y.size(), 64u * 8);
  EXPECT_EQ(u.size(), 32u * 4);
  EXPECT_EQ(v.size(), 32u * 4);
  const std::uint8_t* y_storage = y.data();
  ASSERT_TRUE(bgra_to_i420_strided_into(frame, 64, 8, 64 * 4, y, u, v).ok());
  // A second call at the same size keeps the same luma storage, so no reallocation happens once
  // the size is right.
  EXPECT_EQ(y.data(), y_storage);
}

TEST(ParallelRows, CoversEveryItemOnceFromConcurrentCallers) {
  // The pool is built with 3. Callers pass a count, a grain and a callback that receives half-open
  // [begin, end) ranges.
  ParallelRows pool(3);
  const auto run_and_count = [&pool](std::size_t count, std::size_t grain) {
    std::vector<int> hits(count, 0);
    pool.run(count, grain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) ++hits[i];
    });
    // Each index must be hit exactly once: a gap leaves a 0 and an overlap leaves a 2.
    return hits == std::vector<int>(count, 1);
  };
  // Counts 0, 1, 7, 8 and 9 sit around the grain of 8, and 0 must finish with nothing to cover.
  for (std::size_t count : {0, 1, 7, 8, 9, 540, 1081}) EXPECT_TRUE(run_and_count(count, 8)) << count;
  std::vector<std::thread> callers;
  // This is int rather than bool because std::vector<bool> packs bits, so threads writing
  // different elements would race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      bool all = true;
      // Four threads share the one pool for 200 rounds each, each with its own count (300 to 303)
      // and its own hits vector. A range delivered to the wrong caller's callback would show up as
      // a miss.
      for (int k = 0; k < 200; ++k) all = all && run_and_count(300 + t, 4);
      ok[t] = all ? 1 : 0;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

TEST(BgraToI420, ConcurrentConversionsStayExact) {
  const std::uint32_t w = 320;
  const std::uint32_t h = 180;
  const auto frame_a = random_frame(w * 4, h, 11);
  const auto frame_b = random_frame(w * 4, h, 12);
  const Planes expected_a = reference_i420(frame_a, w, h, w * 4);
  const Planes expected_b = reference_i420(frame_b, w, h, w * 4);
  std::vector<int> ok(2, 0);
  // Two threads convert different frames through the shared default pool at once, 50 times each,
  // and both must keep matching their references.
  std::thread other([&] {
    bool all = true;
    for (int k = 0; k < 50; ++k) all = all && convert(frame_b, w, h, w * 4) == expected_b;
    ok[1] = all ? 1 : 0;
  });
  bool all = true;
  for (int k = 0; k < 50; ++k) all = all && convert(frame_a, w, h, w * 4) == expected_a;
  ok[0] = all ? 1 : 0;
  other.join();
  EXPECT_EQ(ok, std::vector<int>(2, 1));
}

}  // namespace
}  // namespace zarn::encoder
