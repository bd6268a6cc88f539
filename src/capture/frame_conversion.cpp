#include "capture/frame_conversion.hpp"

#include <algorithm>

namespace zarn::capture {

CapturedFrame rgba_to_frame(const RgbaImage& image, std::uint32_t out_width, std::uint32_t out_height) {
  const std::uint64_t ow = std::max<std::uint32_t>(out_width, 1);
  const std::uint64_t oh = std::max<std::uint32_t>(out_height, 1);
  const std::uint64_t sw = image.width;
  const std::uint64_t sh = image.height;
  const std::uint8_t* src = image.pixels.data();
  const std::size_t src_size = image.pixels.size();

  CapturedFrame frame{std::vector<std::uint8_t>(ow * oh * 4, 0), static_cast<std::uint32_t>(ow),
                      static_cast<std::uint32_t>(oh), static_cast<std::uint32_t>(ow * 4)};
  std::uint8_t* out = frame.data.data();
  if (sw == ow && sh == oh && src_size >= ow * oh * 4) {
    for (std::size_t i = 0; i < ow * oh * 4; i += 4) {
      out[i] = src[i + 2];
      out[i + 1] = src[i + 1];
      out[i + 2] = src[i];
      out[i + 3] = src[i + 3];
    }
    return frame;
  }
  for (std::uint64_t y = 0; y < oh; ++y) {
    const std::uint64_t sy = sh * y / oh;
    for (std::uint64_t x = 0; x < ow; ++x) {
      const std::uint64_t sx = sw * x / ow;
      const std::uint64_t offset = (sw * sy + sx) * 4;
      std::uint8_t* o = out + (y * ow + x) * 4;
      if (offset + 3 < src_size) {
        o[0] = src[offset + 2];
        o[1] = src[offset + 1];
        o[2] = src[offset];
        o[3] = src[offset + 3];
      } else {
        o[3] = 255;
      }
    }
  }
  return frame;
}

}  // namespace zarn::capture
