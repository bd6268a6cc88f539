#include "input/pointer_mapping.hpp"

#include <algorithm>
#include <cstdlib>

namespace zarn::input {

namespace {

std::int32_t clamp_saturating_add(std::int64_t value, std::int64_t low, std::int64_t high, std::int64_t offset) {
  const std::int64_t clamped = std::clamp(value, low, std::max(low, high));
  const std::int64_t out = clamped + offset;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(out, INT32_MIN, INT32_MAX));
}

std::int32_t extent(std::int64_t value) { return value < 2 ? 1 : static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX)); }

}  // namespace

VirtualBounds virtual_bounds(const std::vector<capture::DisplayInfo>& displays) {
  if (displays.empty()) return VirtualBounds{};
  std::int64_t min_x = displays.front().x;
  std::int64_t min_y = displays.front().y;
  std::int64_t max_x = min_x + displays.front().width;
  std::int64_t max_y = min_y + displays.front().height;
  for (const auto& d : displays) {
    min_x = std::min<std::int64_t>(min_x, d.x);
    min_y = std::min<std::int64_t>(min_y, d.y);
    max_x = std::max<std::int64_t>(max_x, std::int64_t{d.x} + d.width);
    max_y = std::max<std::int64_t>(max_y, std::int64_t{d.y} + d.height);
  }
  return VirtualBounds{static_cast<std::int32_t>(min_x), static_cast<std::int32_t>(min_y), extent(max_x - min_x),
                       extent(max_y - min_y)};
}

RootPoint map_to_root(const std::vector<capture::DisplayInfo>& displays, const VirtualBounds& bounds,
                      std::uint64_t active_display, std::int32_t x, std::int32_t y) {
  if (displays.empty()) return RootPoint{x, y};
  const std::uint64_t index = active_display & 0xffffffffu;
  if (index == kAllDisplaysActive) {
    return RootPoint{clamp_saturating_add(x, 0, std::int64_t{bounds.width} - 1, bounds.x),
                     clamp_saturating_add(y, 0, std::int64_t{bounds.height} - 1, bounds.y)};
  }
  auto target = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.index == index; });
  if (target == displays.end()) {
    target = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.primary; });
  }
  if (target == displays.end()) target = displays.begin();
  return RootPoint{clamp_saturating_add(x, 0, std::int64_t{target->width} - 1, target->x),
                   clamp_saturating_add(y, 0, std::int64_t{target->height} - 1, target->y)};
}

int wheel_clicks(std::int32_t delta) {
  const std::int64_t magnitude = std::llabs(std::int64_t{delta});
  return static_cast<int>(std::min<std::int64_t>((magnitude + 119) / 120, 10));
}

int wheel_button(std::int32_t delta) { return delta > 0 ? 4 : 5; }

}  // namespace zarn::input
