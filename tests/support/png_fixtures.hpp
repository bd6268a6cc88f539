#pragma once

#include <cstdint>
#include <vector>

namespace zarn::test {

// Writes a PNG of any colour type and depth with libpng, for decoder tests. `rows` holds the
// packed samples as the PNG stores them (big-endian for 16-bit).
struct PngLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 8;
  int color_type = 6;  // PNG_COLOR_TYPE_RGBA
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> palette;  // RGB triples
  std::vector<std::uint8_t> palette_alpha;
  bool interlaced = false;
};
std::vector<std::uint8_t> write_png(const PngLayout& layout);

// Signature and IHDR only: a file that claims a size without carrying pixels.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height);

}  // namespace zarn::test
