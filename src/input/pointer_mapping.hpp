#pragma once

#include <cstdint>
#include <vector>

#include "capture/capture_backend.hpp"

namespace zarn::input {

// The active display value meaning "all displays" (its low 32 bits all set).
inline constexpr std::uint64_t kAllDisplaysActive = 4294967295u;

// The rectangle spanning every display; 1x1 at the origin when there are none.
struct VirtualBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;
  friend bool operator==(const VirtualBounds&, const VirtualBounds&) = default;
};
VirtualBounds virtual_bounds(const std::vector<capture::DisplayInfo>& displays);

struct RootPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const RootPoint&, const RootPoint&) = default;
};

// Maps technician coordinates (relative to the active display, or to the whole desktop when
// all displays are active) to the X root window, clamped inside the target. An active index
// that no longer exists falls back to the primary display, then the first.
RootPoint map_to_root(const std::vector<capture::DisplayInfo>& displays, const VirtualBounds& bounds,
                      std::uint64_t active_display, std::int32_t x, std::int32_t y);

// Wheel notches for a browser delta: ceil(|delta| / 120), at most 10.
int wheel_clicks(std::int32_t delta);
// X button 4 scrolls up (positive delta), 5 down.
int wheel_button(std::int32_t delta);

}  // namespace zarn::input
