#pragma once

#include "app/palette.hpp"

namespace zarn::app::ui {

// The toolkit style for a scheme: corner radius 10 for widgets and 12 for windows, the text
// colour, and fills and 1-pixel strokes from the palette. UI thread.
void apply_palette_style(const Palette& palette);

}  // namespace zarn::app::ui
