#pragma once

#include <cstdint>
#include <span>

namespace zarn::encoder {

// A borrowed BGRA/BGRX frame: row y starts at y * stride in `data`.
struct BgraFrameView {
  std::span<const std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// A borrowed planar 4:2:0 frame: Y rows of `width` bytes, U and V rows of width / 2 bytes.
struct I420View {
  std::span<const std::uint8_t> y;
  std::span<const std::uint8_t> u;
  std::span<const std::uint8_t> v;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace zarn::encoder
