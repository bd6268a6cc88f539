/*
 * Tests mapping pointer positions onto the root window across a multi-display layout. It also
 * covers the bounding box of all displays, turning wheel deltas into button clicks, and converting
 * doubles to pixels.
 */
#include "input/pointer_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/input_injector.hpp"

namespace zarn::input {
namespace {

using capture::DisplayInfo;

// Fields read as name, id, width, height, x, y and primary flag, as the results below bear out.
// Display 1 is 1920x1080 at the origin and primary; display 2 is 1280x1024 at x 1920.
const std::vector<DisplayInfo> kTwo = {
    {"Display 1", 0, 1920, 1080, 0, 0, true},
    {"Display 2", 1, 1280, 1024, 1920, 0, false},
};

TEST(PointerMappingTest, MapsToTheRootWindow) {
  const std::vector<DisplayInfo> second_primary = {{"Display 1", 0, 800, 600, -800, 0, false},
                                                   {"Display 2", 1, 1024, 768, 0, 100, true}};
  struct Case {
    const std::vector<DisplayInfo>* displays;
    std::uint64_t active;
    std::int32_t x, y;
    RootPoint expected;
  };
  const std::vector<DisplayInfo> none;
  // With one display active, the point is offset by that display's origin and clamped, so 100,50
  // on id 1 lands at 2020,50 and 5000,-3 at 3199,0. With kAllDisplaysActive the point is taken
  // relative to the bounding-box origin, so 0,0 in second_primary maps to -800,0. An unknown id
  // falls back to the primary display, and with no displays the point passes through unclamped.
  const Case cases[] = {
      {&kTwo, 1, 100, 50, {2020, 50}},
      {&kTwo, 1, 5000, -3, {3199, 0}},
      {&kTwo, 0, 1919, 1079, {1919, 1079}},
      {&kTwo, kAllDisplaysActive, 3300, 1200, {3199, 1079}},
      {&kTwo, kAllDisplaysActive, -5, 7, {0, 7}},
      {&kTwo, 7, 10, 10, {10, 10}},                          // gone: the primary
      {&second_primary, 9, 5, 5, {5, 105}},                  // gone: the primary, not the first
      {&second_primary, kAllDisplaysActive, 0, 0, {-800, 0}},
      {&none, 3, -40, 99999, {-40, 99999}},                  // no layout: unchanged
  };
  for (const auto& c : cases) {
    auto bounds = virtual_bounds(*c.displays);
    EXPECT_EQ(map_to_root(*c.displays, bounds, c.active, c.x, c.y), c.expected)
        << "active " << c.active << " at " << c.x << "," << c.y;
  }
  const std::vector<DisplayInfo> first_only = {{"Display 1", 0, 10, 10, 30, 40, false},
                                               {"Display 2", 1, 10, 10, 50, 40, false}};
  // When no display is flagged primary, an unknown id falls back to the first display, at 30,40.
  EXPECT_EQ(map_to_root(first_only, virtual_bounds(first_only), 5, 1, 1), (RootPoint{31, 41}));
}

TEST(PointerMappingTest, VirtualBounds) {
  // Bounds are the x, y, width and height of the union: 1920 + 1280 gives width 3200, and the
  // taller display gives height 1080.
  EXPECT_EQ(virtual_bounds(kTwo), (VirtualBounds{0, 0, 3200, 1080}));
  // No displays, or a single zero-sized display, give a 1x1 box, at the origin or at the display's
  // position.
  EXPECT_EQ(virtual_bounds({}), (VirtualBounds{0, 0, 1, 1}));
  EXPECT_EQ(virtual_bounds({{"Display 1", 0, 0, 0, 5, 5, true}}), (VirtualBounds{5, 5, 1, 1}));
  // The union runs from -100 to 10, so 110 wide, and from -50 to 10, so 60 high.
  EXPECT_EQ(virtual_bounds({{"Display 1", 0, 100, 50, -100, -50, true}, {"Display 2", 1, 10, 10, 0, 0, false}}),
            (VirtualBounds{-100, -50, 110, 60}));
}

TEST(WheelTest, ClicksAndDirection) {
  struct Case {
    std::int32_t delta;
    int clicks;
    int button;
  };
  // Clicks round |delta| / 120 up, so -250 gives 3, and stop at 10, even for the minimum i32.
  // Button 4 is used for positive deltas and 5 for zero or negative ones.
  const Case cases[] = {{120, 1, 4},  {-250, 3, 5}, {5000, 10, 4}, {0, 0, 5},
                        {1, 1, 4},    {-1, 1, 5},   {240, 2, 4},   {std::numeric_limits<std::int32_t>::min(), 10, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(wheel_clicks(c.delta), c.clicks) << c.delta;
    EXPECT_EQ(wheel_button(c.delta), c.button) << c.delta;
  }
}

TEST(CoordinateTest, TruncatesAndSaturates) {
  // Truncates toward zero, saturates to the i32 limits (infinity included) and maps NaN to 0.
  EXPECT_EQ(pixel_coordinate(100.9), 100);
  EXPECT_EQ(pixel_coordinate(-3.7), -3);
  EXPECT_EQ(pixel_coordinate(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(pixel_coordinate(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(pixel_coordinate(std::nan("")), 0);
  EXPECT_EQ(pixel_coordinate(INFINITY), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace zarn::input
