#pragma once

// A small X client for tests: draws known pixels onto a display's root window.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/xvfb.hpp"

namespace zarn::test {

// Starts a private Xvfb; without Xvfb the test skips, or fails under CI=true.
#define ZARN_START_XVFB(var, ...)                                                    \
  std::unique_ptr<::zarn::test::XvfbServer> var;                                     \
  try {                                                                              \
    var = std::make_unique<::zarn::test::XvfbServer>(__VA_ARGS__);                   \
  } catch (const std::exception& e) {                                                \
    const char* ci = std::getenv("CI");                                              \
    if (ci != nullptr && std::string(ci) == "true") FAIL() << e.what();              \
    GTEST_SKIP() << e.what();                                                        \
  }

// The test pattern: B, G, R of each root-window pixel, different per display so frames of the
// wrong display or the wrong place do not pass.
inline std::uint32_t pattern_pixel(int x, int y, std::uint8_t seed) {
  std::uint32_t b = static_cast<std::uint32_t>(x * 7 + seed) & 0xff;
  std::uint32_t g = static_cast<std::uint32_t>(y * 5) & 0xff;
  std::uint32_t r = static_cast<std::uint32_t>((x / 256) * 40 + (y / 256) * 9 + seed * 3) & 0xff;
  return (r << 16) | (g << 8) | b;
}

// Fills the 24-bit root window of `display` with pattern_pixel.
inline void draw_pattern(const std::string& display, int width, int height, std::uint8_t seed) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, screen->root, 0, nullptr);
  constexpr int kRows = 32;
  std::vector<std::uint32_t> pixels;
  for (int y0 = 0; y0 < height; y0 += kRows) {
    int rows = std::min(kRows, height - y0);
    pixels.assign(static_cast<std::size_t>(width) * rows, 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = pattern_pixel(x, y0 + y, seed);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0, screen->root_depth,
                  static_cast<std::uint32_t>(pixels.size() * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip: all drawn
  xcb_disconnect(c);
}

// Fills the root window with one pixel value (any depth).
inline void fill_root(const std::string& display, std::uint32_t pixel) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, &pixel);
  xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
  xcb_poly_fill_rectangle(c, screen->root, gc, 1, &all);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

}  // namespace zarn::test
