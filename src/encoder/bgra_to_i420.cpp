/*
 * Converts a strided BGRA frame into tightly packed I420 planes after checking the dimensions and
 * the buffer length. Row pairs go to a kernel picked by best_row_pair_kernel. Each pair of source
 * rows writes two Y rows and one U and one V row, so tasks never share output rows and can run on
 * ParallelRows workers without locking.
 */
#include "encoder/bgra_to_i420.hpp"

#include "encoder/i420_row_kernels.hpp"
#include "encoder/parallel_rows.hpp"

namespace zarn::encoder {
namespace {

// Row pairs per pool task: large enough that hand-off costs vanish, small enough to balance.
constexpr std::size_t kRowPairsPerTask = 8;

}  // namespace

Status bgra_to_i420_strided_into(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t stride, std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& u,
                                 std::vector<std::uint8_t>& v) {
  return bgra_to_i420_strided_into(bgra, width, height, stride, y, u, v, &ParallelRows::shared());
}

Status bgra_to_i420_strided_into(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t stride, std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& u,
                                 std::vector<std::uint8_t>& v, ParallelRows* rows) {
  if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) {
    return fail("I420 dimensions must be positive and even");
  }
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (stride < row_bytes) return fail("BGRA stride is smaller than the encoded row");
  std::size_t required = 0;
  // The last row needs only row_bytes, not a full stride. For 1920x1080 at stride 7680 that is
  // 7680*1079 + 7680 = 8,294,400 bytes. Both steps are checked for overflow.
  if (__builtin_mul_overflow(std::size_t{stride}, std::size_t{height} - 1, &required) ||
      __builtin_add_overflow(required, row_bytes, &required)) {
    return fail("BGRA frame size overflow");
  }
  if (bgra.size() < required) return fail("BGRA buffer is shorter than its stride and dimensions");

  const std::size_t w = width;
  const std::size_t chroma_width = w / 2;
  y.resize(w * height);
  u.resize(chroma_width * (height / 2));
  v.resize(chroma_width * (height / 2));

  const RowPairKernel kernel = best_row_pair_kernel();
  const std::uint8_t* src = bgra.data();
  std::uint8_t* y_plane = y.data();
  std::uint8_t* u_plane = u.data();
  std::uint8_t* v_plane = v.data();
  // Pair j reads source rows 2j and 2j+1 and writes Y rows 2j and 2j+1 and chroma row j. For j=3
  // that is Y rows 6 and 7 and chroma row 3.
  const auto convert_pairs = [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      const std::uint8_t* src0 = src + 2 * j * stride;
      kernel(src0, src0 + stride, y_plane + 2 * j * w, y_plane + (2 * j + 1) * w, u_plane + j * chroma_width,
             v_plane + j * chroma_width, w);
    }
  };
  const std::size_t pairs = height / 2;
  // The lambda captures locals by reference, so run must complete every pair before this function
  // returns.
  if (rows != nullptr) {
    rows->run(pairs, kRowPairsPerTask, convert_pairs);
  } else {
    convert_pairs(0, pairs);
  }
  return {};
}

}  // namespace zarn::encoder
