#pragma once

// Monitor listing and RGBA monitor capture over short-lived connections to the default
// display: the capture path that works whatever the server's pixel format, used when native
// capture is unavailable or the monitor's size changed.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace zarn::capture {

struct MonitorDescription {
  std::string id;  // RandR monitor name, opaque to callers
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  bool primary = false;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B, A per pixel, rows contiguous
};

// The RandR monitors of the default display's preferred screen in server order; a server
// without monitors gives the whole screen as one primary monitor.
Result<std::vector<MonitorDescription>> list_monitors();

// Grabs the monitor's rectangle of the root window and converts it to RGBA.
Result<RgbaImage> capture_monitor_rgba(const MonitorDescription& monitor);

// How a TrueColor ZPixmap lays out its pixels.
struct PixelLayout {
  std::uint8_t bits_per_pixel = 32;
  std::uint8_t scanline_pad = 32;
  bool lsb_first = true;
  std::uint32_t red_mask = 0xff0000;
  std::uint32_t green_mask = 0x00ff00;
  std::uint32_t blue_mask = 0x0000ff;
};

// Converts a ZPixmap image to RGBA with A = 255. Fails on unsupported depths or short data.
Result<RgbaImage> zpixmap_to_rgba(const std::uint8_t* data, std::size_t length, std::uint32_t width,
                                  std::uint32_t height, const PixelLayout& layout);

}  // namespace zarn::capture
