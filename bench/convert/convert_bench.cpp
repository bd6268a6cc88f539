// BGRA to I420: our exact conversion (one thread and the pool) against libyuv's ARGBToI420 and
// a plain scalar loop of the same formula, measured in the same run on the same frames.

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <libyuv/convert.h>

#include "convert/bench_timing.hpp"
#include "encoder/bgra_to_i420.hpp"
#include "encoder/parallel_rows.hpp"

namespace {

using zarn::bench::median_ms;

// These are the planes of an I420 frame: Y at full size, U and V at a quarter size each.
struct Planes {
  std::vector<std::uint8_t> y, u, v;
};

// The formula one pixel at a time, kept scalar so it is the baseline it claims to be.
void scalar_reference(const std::vector<std::uint8_t>& bgra, int w, int h, Planes& out) {
  // For odd sizes, w/2 and h/2 round down, so the last column or row gets no chroma sample.
  out.y.resize(static_cast<std::size_t>(w) * h);
  out.u.resize(static_cast<std::size_t>(w / 2) * (h / 2));
  out.v.resize(out.u.size());
  const std::uint8_t* src = bgra.data();
  std::uint8_t* yp = out.y.data();
  std::uint8_t* up = out.u.data();
  std::uint8_t* vp = out.v.data();
  for (int y = 0; y < h; ++y) {
#pragma clang loop vectorize(disable) interleave(disable)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = src + (static_cast<std::size_t>(y) * w + x) * 4;
      // Bytes are B, G, R in memory. White gives ((220*255 + 128) >> 8) + 16 = 219 + 16 = 235, and
      // black gives 16.
      yp[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
    }
  }
  for (int j = 0; j < h / 2; ++j) {
#pragma clang loop vectorize(disable) interleave(disable)
    for (int i = 0; i < w / 2; ++i) {
      int su = 0;
      int sv = 0;
      for (int d = 0; d < 4; ++d) {
        // d walks the 2x2 block: 0 is top-left, 1 top-right, 2 bottom-left and 3 bottom-right.
        const std::uint8_t* p = src + (static_cast<std::size_t>(2 * j + d / 2) * w + 2 * i + d % 2) * 4;
        // Chroma is computed per pixel and then averaged. For a grey pixel the coefficients sum to
        // zero, giving (128 >> 8) + 128 = 128.
        su += ((112 * p[0] - 74 * p[1] - 38 * p[2] + 128) >> 8) + 128;
        sv += ((112 * p[2] - 94 * p[1] - 18 * p[0] + 128) >> 8) + 128;
      }
      // The shift by 2 divides the four-pixel sum by four and truncates.
      up[static_cast<std::size_t>(j) * (w / 2) + i] = static_cast<std::uint8_t>(su >> 2);
      vp[static_cast<std::size_t>(j) * (w / 2) + i] = static_cast<std::uint8_t>(sv >> 2);
    }
  }
}

// A desktop-like frame: flat areas, gradients and noisy "text".
std::vector<std::uint8_t> desktop(int w, int h) {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * w + x) * 4];
      // The frame is split into a gradient in the top third, sparse text-like ink (about 1 in 7)
      // at bottom-left, and full random noise at bottom-right.
      if (y < h / 3) {
        p[0] = static_cast<std::uint8_t>(x * 255 / w);
        p[1] = static_cast<std::uint8_t>(y * 255 / h);
        p[2] = 120;
      } else if (x < w / 2) {
        const bool ink = (rng() % 7) == 0;
        p[0] = p[1] = p[2] = ink ? 20 : 245;
      } else {
        p[0] = static_cast<std::uint8_t>(rng());
        p[1] = static_cast<std::uint8_t>(rng());
        p[2] = static_cast<std::uint8_t>(rng());
      }
      p[3] = 255;
    }
  }
  return bytes;
}

// b must hold at least a.size() bytes; the callers only compare planes of equal size.
int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

bool run_size(int w, int h, int runs) {
  const auto frame = desktop(w, h);
  const auto uw = static_cast<std::uint32_t>(w);
  const auto uh = static_cast<std::uint32_t>(h);
  Planes scalar, single, pooled, yuv;
  // libyuv writes through raw pointers, so its planes are sized before any call.
  yuv.y.resize(static_cast<std::size_t>(w) * h);
  yuv.u.resize(static_cast<std::size_t>(w / 2) * (h / 2));
  yuv.v.resize(yuv.u.size());
  auto& pool = zarn::encoder::ParallelRows::shared();

  // The slow scalar loop gets a tenth of the runs but never fewer than 3: 20 runs at 1080p and 6
  // at 4K.
  const double scalar_ms = median_ms(std::max(3, runs / 10), [&] { scalar_reference(frame, w, h, scalar); });
  // Passing no pool gives the "one thread" row. The next measurement passes the shared pool.
  const double single_ms = median_ms(runs, [&] {
    (void)zarn::encoder::bgra_to_i420_strided_into(frame, uw, uh, uw * 4, single.y, single.u, single.v, nullptr);
  });
  const double pooled_ms = median_ms(runs, [&] {
    (void)zarn::encoder::bgra_to_i420_strided_into(frame, uw, uh, uw * 4, pooled.y, pooled.u, pooled.v, &pool);
  });
  const double yuv_ms = median_ms(runs, [&] {
    // libyuv's "ARGB" is B, G, R, A in memory, the same layout as our frames.
    libyuv::ARGBToI420(frame.data(), w * 4, yuv.y.data(), w, yuv.u.data(), w / 2, yuv.v.data(), w / 2, w, h);
  });

  // Both of our paths must match the scalar formula byte for byte. libyuv is only reported by its
  // largest difference.
  const bool exact = single.y == scalar.y && single.u == scalar.u && single.v == scalar.v && pooled.y == scalar.y &&
                     pooled.u == scalar.u && pooled.v == scalar.v;
  std::printf("%dx%d (%u pool workers + caller)\n", w, h, pool.workers());
  std::printf("  scalar reference      %7.3f ms/frame\n", scalar_ms);
  std::printf("  libyuv ARGBToI420     %7.3f ms/frame   (baseline)\n", yuv_ms);
  std::printf("  ours, one thread      %7.3f ms/frame   %.2fx libyuv, %.1fx faster than scalar\n", single_ms,
              single_ms / yuv_ms, scalar_ms / single_ms);
  std::printf("  ours, pool            %7.3f ms/frame   %.2fx libyuv, %.1fx faster than scalar\n", pooled_ms,
              pooled_ms / yuv_ms, scalar_ms / pooled_ms);
  std::printf("  bit-exact to the formula: %s; libyuv differs by up to Y %d, U %d, V %d\n", exact ? "yes" : "NO",
              max_difference(yuv.y, scalar.y), max_difference(yuv.u, scalar.u), max_difference(yuv.v, scalar.v));
  std::printf("  target one thread <= 1.5x libyuv: %s\n", single_ms <= 1.5 * yuv_ms ? "met" : "missed");
  // Only bit-exactness decides the result; missing the speed target does not fail the run.
  return exact;
}

}  // namespace

int main() {
  bool exact = run_size(1920, 1080, 200);
  // run_size is evaluated before &&, so the 4K size still runs after a 1080p mismatch.
  exact = run_size(3840, 2160, 60) && exact;
  return exact ? 0 : 1;
}
