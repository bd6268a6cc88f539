#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::encoder {

// Converts one source row pair (`width` pixels, even) into two luma rows and one row of each
// chroma plane. Source rows are read for exactly width * 4 bytes.
using RowPairKernel = void (*)(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                               std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::size_t width);

// The fastest kernel this CPU runs (AVX2 when present), chosen once.
RowPairKernel best_row_pair_kernel();
// The portable kernel (compiler-vectorised for SSE4.2 or baseline x86-64).
RowPairKernel portable_row_pair_kernel();

}  // namespace zarn::encoder
