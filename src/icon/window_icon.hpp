#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarn::icon {

// Window-icon pixels: RGBA, 8 bits per channel, rows top to bottom. 0x0 means "no icon".
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  bool empty() const { return width == 0 || height == 0; }
};

// The icon compiled into the program (512x512). Empty if it cannot be decoded.
WindowIcon host_agent_window_icon();

// Decodes a PNG into RGBA; anything invalid or larger than 4096x4096 gives an empty icon.
WindowIcon decode_window_icon(std::span<const std::uint8_t> png);

}  // namespace zarn::icon
