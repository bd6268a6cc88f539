#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarn::app {

// An sRGB colour, 0xRRGGBB.
struct Rgb {
  std::uint32_t value = 0;
  bool operator==(const Rgb&) const = default;
};

// The 16 colours of the window, indexed by role.
enum class PaletteRole : std::size_t {
  Background,
  Surface,
  Border,
  TextPrimary,
  TextSecondary,
  TextMuted,
  Brand,
  Accent,
  Success,
  Warning,
  Danger,
  AccessCardFill,
  ErrorBannerFill,
  Tile,
  TileHover,
  SwitchTrackOff,
};
inline constexpr std::size_t kPaletteSize = 16;

struct Palette {
  std::array<Rgb, kPaletteSize> colours{};
  Rgb operator[](PaletteRole role) const { return colours[static_cast<std::size_t>(role)]; }
  bool operator==(const Palette&) const = default;
};

Palette light_palette();
Palette dark_palette();
inline Palette palette_for(bool dark_mode) { return dark_mode ? dark_palette() : light_palette(); }

}  // namespace zarn::app
