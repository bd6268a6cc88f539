#pragma once

#include <cstdint>

#include "capture/capture_backend.hpp"
#include "capture/x11_getimage_fallback.hpp"

namespace zarn::capture {

// Turns an RGBA screenshot into a BGRA frame of exactly out_width x out_height (each at least
// 1), rescaling by nearest neighbour when the sizes differ. Source pixels that fall outside
// the image leave the output pixel black with A = 255. A new buffer per call.
CapturedFrame rgba_to_frame(const RgbaImage& image, std::uint32_t out_width, std::uint32_t out_height);

}  // namespace zarn::capture
