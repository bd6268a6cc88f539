#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "app/palette.hpp"
#include "app/ui/framed_box.hpp"
#include "app/ui/ui_fonts.hpp"
#include "app/ui/ui_metrics.hpp"

// The widgets shared by the main window and the settings window. UI thread; each draws at the
// cursor and advances it. Sizes are in points (ui_metrics.hpp); `probe_name` names the widget
// for the test hook (widget_probe.hpp).
namespace zarn::app::ui {

// Text at `size` points in `colour`.
void text(std::string_view str, float size, Rgb colour, Face face = Face::Regular);
// The same, wrapped at the right edge of the content region (layout_scope.hpp).
void text_wrapped(std::string_view str, float size, Rgb colour, Face face = Face::Regular);
// Text centred in the available width.
void text_centred(std::string_view str, float size, Rgb colour, Face face = Face::Regular);
ImVec2 text_size(std::string_view str, float size, Face face = Face::Regular);

// A pill-shaped button with a dot in the accent colour; true when clicked.
bool pill_button(const Palette& palette, std::string_view label, Rgb accent, const char* probe_name);
// A 32 × 32 round button with a glyph and a tooltip; true when clicked.
bool icon_button(const Palette& palette, const char* glyph, const char* tooltip, const char* probe_name);
// A framed tile with a caption and a value; `value_moves` marks the value as time-dependent.
void metric_tile_colored(const Palette& palette, std::string_view label, std::string_view value, Rgb value_colour,
                         float width, bool value_moves = false);
// A card of width clamp(available − 4, 280, max_width), centred, around what is drawn during
// its life.
class CenteredCard {
 public:
  CenteredCard(const Palette& palette, float max_width);

 private:
  std::optional<FramedBox> box_;
};
// A plain toolkit button at `size` points of text; true when clicked.
bool text_button(std::string_view label, const char* probe_name, float size = type::kButton);
// A small button (12-point text) with an optional tooltip.
bool small_button(std::string_view label, const char* probe_name, const char* tooltip = nullptr);
// A 42 × 24 switch; true when clicked (the caller flips the value).
bool toggle_switch(const char* id, bool on, Rgb off_colour, Rgb on_colour, Rgb border_colour);
// A framed label/value row of the readiness card.
void readiness_row(const Palette& palette, std::string_view label, std::string_view value, Rgb value_colour);
// A settings row: label and description on the left, `widget` in a column on the right (or
// stacked below when narrow).
void control_row(const Palette& palette, std::string_view label, std::string_view description,
                 const std::function<void()>& widget);
// A small spinning arc; it keeps the frames coming while drawn.
void spinner(Rgb colour, float radius = 7.0F);
// A disc with a halo; `opacity` scales both.
void status_dot(ImVec2 centre, Rgb colour, float opacity);

}  // namespace zarn::app::ui
