#pragma once

#include "app/palette.hpp"

namespace zarn::app::ui {

// The toolkit style for a scheme: corner radius 10 for widgets and 12 for windows, the text
// colour, and fills and 1-point strokes from the palette; every size times the display's
// content `scale`. UI thread, outside a frame.
void apply_palette_style(const Palette& palette, float scale);

}  // namespace zarn::app::ui
