#pragma once

#include <imgui.h>

#include "app/palette.hpp"

namespace zarn::app::ui {

// A palette colour for ImGui, multiplied by `factor` (a colour "at 35 %" is factor 0.35; with
// straight alpha that is the colour at that opacity).
inline ImVec4 colour_vec(Rgb rgb, float factor = 1.0F) {
  return ImVec4(static_cast<float>((rgb.value >> 16) & 0xFF) / 255.0F,
                static_cast<float>((rgb.value >> 8) & 0xFF) / 255.0F, static_cast<float>(rgb.value & 0xFF) / 255.0F,
                factor);
}
inline ImU32 colour_u32(Rgb rgb, float factor = 1.0F) { return ImGui::ColorConvertFloat4ToU32(colour_vec(rgb, factor)); }
inline ImU32 colour_u32(const Palette& palette, PaletteRole role, float factor = 1.0F) {
  return colour_u32(palette[role], factor);
}

}  // namespace zarn::app::ui
