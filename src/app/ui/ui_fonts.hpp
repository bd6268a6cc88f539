#pragma once

#include <imgui.h>

#include "common/result.hpp"

namespace zarn::app::ui {

// The three symbols above U+FFFF that 16-bit ImWchar cannot carry; drawn from Symbola into the
// atlas under private-use code points. Use these in UI strings.
inline constexpr const char* kGlyphSearch = "\xEE\x80\x80";  // U+E000 for U+1F50D
inline constexpr const char* kGlyphLink = "\xEE\x80\x81";    // U+E001 for U+1F517
inline constexpr const char* kGlyphRocket = "\xEE\x80\x82";  // U+E002 for U+1F680

// Text faces of the window, one ImFont per size used (sizes in pixels).
enum class Face { Regular, Bold, Mono };

// Builds the font atlas of the current ImGui context (DejaVu Sans, Sans Bold and Sans Mono at
// every size the screens use, plus the three Symbola glyphs). UI thread, before the renderer
// uploads the atlas.
Status load_fonts();

// The loaded font nearest to `size` of `face`; never null after load_fonts succeeded.
ImFont* font(float size, Face face = Face::Regular);

}  // namespace zarn::app::ui
