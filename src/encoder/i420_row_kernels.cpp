#include "encoder/i420_row_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zarn::encoder {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;

// Every intermediate fits 16 bits (luma sum <= 56228, chroma sums within +-28688), so the
// arithmetic is done modulo 2^16: exact, and it lets the compiler use 16-bit lanes.
inline u8 luma(u16 b, u16 g, u16 r) { return static_cast<u8>((static_cast<u16>(66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
inline u16 chroma_u(u16 b, u16 g, u16 r) {
  return static_cast<u16>((static_cast<i16>(static_cast<u16>(112 * b - 74 * g - 38 * r + 128)) >> 8) + 128);
}
inline u16 chroma_v(u16 b, u16 g, u16 r) {
  return static_cast<u16>((static_cast<i16>(static_cast<u16>(112 * r - 94 * g - 18 * b + 128)) >> 8) + 128);
}

// One 2x2 block starting at column x.
inline void convert_block(const u8* src0, const u8* src1, u8* y0, u8* y1, u8* u, u8* v, std::size_t x) {
  const u8* a = src0 + 4 * x;
  const u8* b = src1 + 4 * x;
  y0[x] = luma(a[0], a[1], a[2]);
  y0[x + 1] = luma(a[4], a[5], a[6]);
  y1[x] = luma(b[0], b[1], b[2]);
  y1[x + 1] = luma(b[4], b[5], b[6]);
  u[x / 2] = static_cast<u8>(static_cast<u16>(chroma_u(a[0], a[1], a[2]) + chroma_u(a[4], a[5], a[6]) +
                                              chroma_u(b[0], b[1], b[2]) + chroma_u(b[4], b[5], b[6])) >> 2);
  v[x / 2] = static_cast<u8>(static_cast<u16>(chroma_v(a[0], a[1], a[2]) + chroma_v(a[4], a[5], a[6]) +
                                              chroma_v(b[0], b[1], b[2]) + chroma_v(b[4], b[5], b[6])) >> 2);
}

// The clone's resolver runs while the dynamic loader relocates, before ThreadSanitizer's
// runtime exists; instrumented, it crashes the process there. Such builds take the default clone.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARN_NO_TARGET_CLONES
#endif
#endif
#if defined(__x86_64__) && !defined(ZARN_NO_TARGET_CLONES)
__attribute__((target_clones("sse4.2", "default")))
#endif
void portable_kernel(const u8* __restrict src0, const u8* __restrict src1, u8* __restrict y0, u8* __restrict y1,
                     u8* __restrict u, u8* __restrict v, std::size_t width) {
  for (std::size_t x = 0; x < width; x += 2) convert_block(src0, src1, y0, y1, u, v, x);
}

#if defined(__x86_64__)
#define ZARN_AVX2 __attribute__((target("avx2")))

struct Avx2Constants {
  __m256i luma_a;   // B 25, G 64, R 66
  __m256i luma_b;   // G 65 (129 does not fit a signed byte)
  __m256i coeff_u;  // B 112, G -74, R -38
  __m256i coeff_v;  // B -18, G -94, R 112
  __m256i c128;
  __m256i c16;
  __m256i luma_order;
  __m256i chroma_order;
};

constexpr int pixel_coefficients(int b, int g, int r) {
  return static_cast<int>(static_cast<unsigned>(static_cast<u8>(b)) | (static_cast<unsigned>(static_cast<u8>(g)) << 8) |
                          (static_cast<unsigned>(static_cast<u8>(r)) << 16));
}

ZARN_AVX2 inline Avx2Constants avx2_constants() {
  return Avx2Constants{
      _mm256_set1_epi32(pixel_coefficients(25, 64, 66)),
      _mm256_set1_epi32(pixel_coefficients(0, 65, 0)),
      _mm256_set1_epi32(pixel_coefficients(112, -74, -38)),
      _mm256_set1_epi32(pixel_coefficients(-18, -94, 112)),
      _mm256_set1_epi16(128),
      _mm256_set1_epi16(16),
      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7),
      _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6,
                       7, 14, 15),
  };
}

// 16 pixels into 16-bit luma and per-pixel U0/V0, lanes in the order 0-3, 8-11, 4-7, 12-15
// (hadd works within 128-bit halves; the stores put the order right).
ZARN_AVX2 inline void convert_16_pixels(const u8* src, const Avx2Constants& k, __m256i& y, __m256i& u, __m256i& v) {
  const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
  // maddubs: unsigned pixel bytes times signed coefficients, adjacent pairs summed to 16 bits.
  const __m256i l0 = _mm256_add_epi16(_mm256_maddubs_epi16(p0, k.luma_a), _mm256_maddubs_epi16(p0, k.luma_b));
  const __m256i l1 = _mm256_add_epi16(_mm256_maddubs_epi16(p1, k.luma_a), _mm256_maddubs_epi16(p1, k.luma_b));
  y = _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(l0, l1), k.c128), 8), k.c16);
  const __m256i su = _mm256_hadd_epi16(_mm256_maddubs_epi16(p0, k.coeff_u), _mm256_maddubs_epi16(p1, k.coeff_u));
  const __m256i sv = _mm256_hadd_epi16(_mm256_maddubs_epi16(p0, k.coeff_v), _mm256_maddubs_epi16(p1, k.coeff_v));
  u = _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(su, k.c128), 8), k.c128);
  v = _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(sv, k.c128), 8), k.c128);
}

ZARN_AVX2 void avx2_kernel(const u8* __restrict src0, const u8* __restrict src1, u8* __restrict y0,
                           u8* __restrict y1, u8* __restrict u, u8* __restrict v, std::size_t width) {
  const Avx2Constants k = avx2_constants();
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i ya, yb, yc, yd, ua, ub, uc, ud, va, vb, vc, vd;
    convert_16_pixels(src0 + 4 * x, k, ya, ua, va);
    convert_16_pixels(src0 + 4 * x + 64, k, yb, ub, vb);
    convert_16_pixels(src1 + 4 * x, k, yc, uc, vc);
    convert_16_pixels(src1 + 4 * x + 64, k, yd, ud, vd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ya, yb), k.luma_order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(yc, yd), k.luma_order));
    // Vertical pair sums, then horizontal pair sums, then the truncating mean.
    const __m256i us = _mm256_srli_epi16(_mm256_hadd_epi16(_mm256_add_epi16(ua, uc), _mm256_add_epi16(ub, ud)), 2);
    const __m256i vs = _mm256_srli_epi16(_mm256_hadd_epi16(_mm256_add_epi16(va, vc), _mm256_add_epi16(vb, vd)), 2);
    const __m256i uv = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_packus_epi16(us, vs), 0xD8), k.chroma_order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  for (; x < width; x += 2) convert_block(src0, src1, y0, y1, u, v, x);
}
#endif

}  // namespace

RowPairKernel portable_row_pair_kernel() { return &portable_kernel; }

RowPairKernel best_row_pair_kernel() {
#if defined(__x86_64__)
  static const RowPairKernel kernel = __builtin_cpu_supports("avx2") ? &avx2_kernel : &portable_kernel;
  return kernel;
#else
  return &portable_kernel;
#endif
}

}  // namespace zarn::encoder
