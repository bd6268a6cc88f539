#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace zarn::clipboard {

// A clipboard picture: rows top to bottom, four bytes per pixel in the order R, G, B, A.
struct RgbaImage {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> bytes;  // width * height * 4
};

// The RGBA byte length of a width x height image, or the limit error
// ("Image dimensions overflow" / the 16-megapixel or 8192-pixel text).
Result<std::uint64_t> dimensions(std::uint64_t width, std::uint64_t height);

// An 8-bit RGBA PNG (fast compression, adaptive filtering). Fails on a buffer that does not
// match the dimensions, on the limits above and on an encoded file above 16 MiB.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// Any PNG colour type and depth, converted to 8-bit RGBA. The file size and the header's
// dimensions are checked before any pixel memory is committed.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

// Reads only the signature and header: {width, height}. Used to refuse oversized images cheaply.
struct PngHeader {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
Result<PngHeader> read_png_header(std::span<const std::uint8_t> png);

}  // namespace zarn::clipboard
