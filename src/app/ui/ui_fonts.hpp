#pragma once

#include <string_view>

#include <imgui.h>

#include "common/result.hpp"

namespace zarn::app::ui {

// The three symbols above U+FFFF that 16-bit ImWchar cannot carry; drawn into the atlas under
// private-use code points. Use these in UI strings.
inline constexpr const char* kGlyphSearch = "\xEE\x80\x80";  // U+E000 for U+1F50D
inline constexpr const char* kGlyphLink = "\xEE\x80\x81";    // U+E001 for U+1F517
inline constexpr const char* kGlyphRocket = "\xEE\x80\x82";  // U+E002 for U+1F680

enum class Face { Regular, Bold, Mono };

// Builds the font atlas of the current ImGui context from the fonts compiled into the program:
// DejaVu Sans, Sans Bold and Sans Mono at every text role the screens use, rasterised at
// points × `scale`, plus the three pictographs. The atlas holds Latin-1, the screens' symbols and
// every character asked for through want_glyphs so far; characters DejaVu lacks (CJK and other
// scripts) come from a font installed on the machine when fontconfig finds one. UI thread,
// outside a frame; the renderer must upload the atlas again afterwards.
Status load_fonts(float scale);

// The loaded font of `points` and `face`, rasterised at the current scale. Every (size, face)
// the screens use is loaded; another one is a programming error (an assertion in debug builds,
// the nearest size otherwise).
ImFont* font(float points, Face face = Face::Regular);

// Notes the characters of `text` that the atlas lacks; the next rebuild adds them. Cheap for
// text already covered.
void want_glyphs(std::string_view text);
// Characters were asked for since the last build: rebuild (load_fonts) before the next frame.
bool fonts_need_rebuild();
// The scale the atlas was last built for.
float fonts_scale();
// Counts the builds: text measured under another generation must be measured again.
unsigned fonts_generation();

}  // namespace zarn::app::ui
