#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace zarn::encoder {

class ParallelRows;

// Converts a BGRA/BGRX frame to planar I420 with the BT.601 limited-range integer formula:
//   Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16
//   U0 = ((112 B - 74 G - 38 R + 128) >> 8) + 128, V0 = ((112 R - 94 G - 18 B + 128) >> 8) + 128
// with chroma the truncated mean of the four U0/V0 of each 2x2 block. The fourth byte of each
// pixel is ignored. `width` and `height` must be even and at least 2; row y starts at
// y * stride. The planes are resized to width*height and (width/2)*(height/2) bytes (tightly
// packed), so buffers reused across frames of one size allocate nothing.
//
// Rows are spread over the shared ParallelRows pool.
Status bgra_to_i420_strided_into(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t stride, std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& u,
                                 std::vector<std::uint8_t>& v);

// The same on a pool of the caller's choice; nullptr converts on the calling thread only.
Status bgra_to_i420_strided_into(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t stride, std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& u,
                                 std::vector<std::uint8_t>& v, ParallelRows* rows);

}  // namespace zarn::encoder
