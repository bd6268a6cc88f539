/*
 * Implements the screens' shared widgets on top of ImGui. Each text path first calls want_glyphs,
 * so missing characters join the next atlas build, then draws with the loaded font of that size
 * and face. Custom widgets reserve an invisible button or dummy for input and layout, then paint
 * by hand on the window draw list at that rectangle. Named ones report the rectangle to the probe,
 * and content that moves is masked from screenshot comparison.
 */
#include "app/ui/widgets.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "app/ui/frame_pacing.hpp"
#include "app/ui/framed_box.hpp"
#include "app/ui/layout_scope.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/widget_probe.hpp"

namespace zarn::app::ui {
namespace {

const char* begin_of(std::string_view str) { return str.data(); }
const char* end_of(std::string_view str) { return str.data() + str.size(); }

// The visible label before "##" and the probe name after it form the ImGui ID, so equal labels
// with different probe names do not collide; a null name leaves "label##".
std::string label_id(std::string_view label, const char* probe_name) {
  std::string id(label);
  id += "##";
  id += probe_name != nullptr ? probe_name : "";
  return id;
}

// Text drawn straight on the draw list at `size` points.
void draw_text(ImDrawList* draw, ImVec2 at, float size, ImU32 colour, std::string_view str) {
  // Does not call want_glyphs itself; each caller in this file first measures the string with
  // text_size, which does.
  ImFont* f = font(size);
  draw->AddText(f, f->FontSize, at, colour, begin_of(str), end_of(str));
}

}  // namespace

ImVec2 text_size(std::string_view str, float size, Face face) {
  want_glyphs(str);
  ImFont* f = font(size, face);
  // A FLT_MAX width with wrap width 0 measures one unwrapped run, breaking only at newlines.
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0F, begin_of(str), end_of(str));
}

void text(std::string_view str, float size, Rgb colour, Face face) {
  want_glyphs(str);
  ImGui::PushFont(font(size, face));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_vec(colour));
  ImGui::TextUnformatted(begin_of(str), end_of(str));
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void text_wrapped(std::string_view str, float size, Rgb colour, Face face) {
  want_glyphs(str);
  ImGui::PushFont(font(size, face));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_vec(colour));
  push_wrap_at_region();
  ImGui::TextUnformatted(begin_of(str), end_of(str));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void text_centred(std::string_view str, float size, Rgb colour, Face face) {
  const float width = text_size(str, size, face).x;
  const float avail = region_avail();
  // Clamped at 0, so text wider than the region starts at the cursor: width 300 in 200 gives (200
  // − 300) / 2 = −50, which becomes 0.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (avail - width) / 2.0F));
  text(str, size, colour, face);
}

bool pill_button(const Palette& palette, std::string_view label, Rgb accent, const char* probe_name) {
  const ImVec2 label_size = text_size(label, type::kControl);
  // The width is the label plus 44 points: 30 to the text's start for the dot and gap, 14 after
  // it. The height is the taller of the label and 16 points, plus 20. At scale 1, a label 60 px
  // wide and 15 px tall gives 104 × 36.
  const ImVec2 size(label_size.x + px(44.0F), std::max(label_size.y, px(16.0F)) + px(20.0F));
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The invisible button takes the space and the clicks; everything visible is drawn by hand over
  // its rectangle.
  const bool clicked = ImGui::InvisibleButton(label_id(label, probe_name).c_str(), size);
  const bool hovered = ImGui::IsItemHovered();
  probe::last_item(probe_name);
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Rounding by half the height makes both ends semicircles.
  const float rounding = size.y / 2.0F;
  draw->AddRectFilled(min, max, colour_u32(palette, hovered ? PaletteRole::TileHover : PaletteRole::Tile), rounding);
  draw->AddRect(min, max, colour_u32(palette, PaletteRole::Border), rounding, 0, px(1.0F));
  const float mid_y = min.y + size.y / 2.0F;
  draw->AddCircleFilled(ImVec2(min.x + px(18.0F), mid_y), px(4.0F), colour_u32(accent), 16);
  draw_text(draw, ImVec2(min.x + px(30.0F), mid_y - label_size.y / 2.0F), type::kControl,
            colour_u32(palette, PaletteRole::TextPrimary), label);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

bool icon_button(const Palette& palette, const char* glyph, const char* tooltip, const char* probe_name) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float radius = px(16.0F);
  // The probe name doubles as the ImGui ID; the hit area is the circle's bounding square, 32
  // points at scale 1.
  const bool clicked = ImGui::InvisibleButton(probe_name, ImVec2(2.0F * radius, 2.0F * radius));
  const bool hovered = ImGui::IsItemHovered();
  probe::last_item(probe_name);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(min.x + radius, min.y + radius);
  draw->AddCircleFilled(centre, radius, colour_u32(palette, hovered ? PaletteRole::TileHover : PaletteRole::Tile), 32);
  draw->AddCircle(centre, radius, colour_u32(palette, PaletteRole::Border), 32, px(1.0F));
  const ImVec2 glyph_size = text_size(glyph, type::kBody);
  draw_text(draw, ImVec2(centre.x - glyph_size.x / 2.0F, centre.y - glyph_size.y / 2.0F), type::kBody,
            colour_u32(palette, PaletteRole::TextSecondary), glyph);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", tooltip);
  }
  return clicked;
}

void metric_tile_colored(const Palette& palette, std::string_view label, std::string_view value, Rgb value_colour,
                         float width, bool value_moves) {
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::Tile);
  look.border = colour_u32(palette, PaletteRole::TileHover);
  look.margin = px(12.0F, 10.0F);
  look.rounding = px(10.0F);
  // Width is at least 70 points; the tile is a scoped object that stays alive while the label and
  // value are drawn.
  FramedBox tile(look, std::max(width, px(70.0F)));
  text(label, type::kCaption, palette[PaletteRole::TextSecondary]);
  gap(space::kTileLabelToValue);
  text(value, type::kValue, value_colour);
  // Only the value's rectangle is masked, and only when the caller says it changes over time.
  if (value_moves) probe::mask_last_item();
}

CenteredCard::CenteredCard(const Palette& palette, float max_width) {
  const float avail = region_avail();
  // The card takes the region less 4 points, held between 280 and max_width points, and is then
  // centred. At scale 1 with 600 available and a maximum of 480, the width is clamp(596, 280, 480)
  // = 480, leaving 60 on each side.
  const float width = std::clamp(avail - px(4.0F), px(280.0F), px(max_width));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (avail - width) / 2.0F));
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::Surface);
  look.border = colour_u32(palette, PaletteRole::Border);
  look.margin = px(22.0F, 22.0F);
  look.rounding = px(16.0F);
  box_.emplace(look, width);
}

bool text_button(std::string_view label, const char* probe_name, float size) {
  want_glyphs(label);
  ImGui::PushFont(font(size));
  const bool clicked = ImGui::Button(label_id(label, probe_name).c_str());
  ImGui::PopFont();
  probe::last_item(probe_name);
  return clicked;
}

bool small_button(std::string_view label, const char* probe_name, const char* tooltip) {
  want_glyphs(label);
  ImGui::PushFont(font(type::kSmall));
  // Padding of 8 × 3 points instead of the style's 10 × 6 gives a shorter, narrower button.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, px(8.0F, 3.0F));
  const bool clicked = ImGui::Button(label_id(label, probe_name).c_str());
  ImGui::PopStyleVar();
  ImGui::PopFont();
  probe::last_item(probe_name);
  if (tooltip != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
  return clicked;
}

bool toggle_switch(const char* id, bool on, Rgb off_colour, Rgb on_colour, Rgb border_colour) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size = px(42.0F, 24.0F);
  const float radius = px(12.0F);
  const bool clicked = ImGui::InvisibleButton(id, size);
  probe::last_item(id);
  // The toolkit's boolean animation: the position eases towards the value over 0.1 s.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id);
  // Position t runs from 0 (off) to 1 (on) and is kept in ImGui state storage under the switch's
  // ID; a switch seen for the first time starts at its value, so it does not animate in.
  float t = storage->GetFloat(key, on ? 1.0F : 0.0F);
  // Each frame moves t by DeltaTime / 0.1: at 60 frames a second that is about 0.167, so a full
  // travel takes six frames.
  const float step = ImGui::GetIO().DeltaTime / 0.1F;
  t = on ? std::min(1.0F, t + step) : std::max(0.0F, t - step);
  storage->SetFloat(key, t);
  // While the knob is between the ends another frame is requested, so the motion continues without
  // input.
  if (t > 0.0F && t < 1.0F) request_animation_frame();
  const ImVec4 off = colour_vec(off_colour);
  const ImVec4 onv = colour_vec(on_colour);
  // The track colour is blended linearly by t; at t = 0.5 it lies halfway between the off and on
  // colours.
  const ImVec4 track(off.x + (onv.x - off.x) * t, off.y + (onv.y - off.y) * t, off.z + (onv.z - off.z) * t, 1.0F);
  // Through the style's alpha, so a disabled switch fades like the buttons beside it.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  draw->AddRectFilled(min, max, ImGui::GetColorU32(track), radius);
  draw->AddRect(min, max, ImGui::GetColorU32(colour_vec(border_colour)), radius, 0, px(1.0F));
  // The knob centre runs from one radius in from the left to one radius in from the right: at
  // scale 1, x + 12 at t = 0 to x + 30 at t = 1.
  const float knob_x = min.x + radius + (size.x - 2.0F * radius) * t;
  draw->AddCircleFilled(ImVec2(knob_x, min.y + radius), px(9.0F), ImGui::GetColorU32(ImVec4(1, 1, 1, 1)), 24);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

void readiness_row(const Palette& palette, std::string_view label, std::string_view value, Rgb value_colour) {
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::Tile);
  look.border = colour_u32(palette, PaletteRole::TileHover);
  look.margin = px(10.0F, 7.0F);
  look.rounding = px(8.0F);
  {
    FramedBox row(look);
    const float right = region_right();
    text(label, type::kSmall, palette[PaletteRole::TextSecondary]);
    const float value_width = text_size(value, type::kSmall).x;
    ImGui::SameLine();
    // SameLine keeps the label's line; the cursor then jumps so that the value ends at the right
    // edge.
    ImGui::SetCursorScreenPos(ImVec2(right - value_width, ImGui::GetCursorScreenPos().y));
    text(value, type::kSmall, value_colour);
  }
  gap(space::kSection);
}

void control_row(const Palette& palette, std::string_view label, std::string_view description,
                 const std::function<void()>& widget) {
  const float a = region_avail();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Below 360 points the label, description and widget stack in one column.
  if (a < px(360.0F)) {
    text(label, type::kControl, palette[PaletteRole::TextPrimary], Face::Bold);
    text_wrapped(description, type::kSmall, palette[PaletteRole::TextSecondary]);
    gap(space::kSection);
    widget();
    return;
  }
  // The widget column is 45% of the width, held between 100 and 170 points. The text gets the rest
  // less an 8-point gutter, but never under 120. At scale 1 with 500 available, w = 170 and the
  // text gets 322.
  const float w = std::clamp(0.45F * a, px(100.0F), px(170.0F));
  const float text_width = std::max(a - w - px(8.0F), px(120.0F));
  float bottom = start.y;
  {
    LayoutScope column(start.x, start.x + text_width);
    ImGui::BeginGroup();
    text(label, type::kControl, palette[PaletteRole::TextPrimary], Face::Bold);
    text_wrapped(description, type::kSmall, palette[PaletteRole::TextSecondary]);
    ImGui::EndGroup();
    bottom = ImGui::GetItemRectMax().y;
  }
  {
    const float widget_left = start.x + a - w;
    ImGui::SetCursorScreenPos(ImVec2(widget_left, start.y));
    LayoutScope column(widget_left, start.x + a);
    ImGui::BeginGroup();
    widget();
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  }
  // Back at the start, a dummy as wide as the region and as tall as the taller column reserves the
  // row, so the next item goes below both.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(a, bottom - start.y));
}

void spinner(Rgb colour, float radius) {
  const float r = px(radius);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The dummy reserves the circle plus 1 point on each side for the stroke; it is masked because
  // the arc turns.
  ImGui::Dummy(ImVec2(r * 2.0F + px(2.0F), r * 2.0F + px(2.0F)));
  probe::mask_last_item();
  const ImVec2 centre(min.x + r + px(1.0F), min.y + r + px(1.0F));
  // The arc turns at 6 radians per second of ImGui time and spans 4.2 radians, about two-thirds of
  // a circle.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0F;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, r, start, start + 4.2F, 24);
  draw->PathStroke(colour_u32(colour), 0, px(2.0F));
  request_animation_frame();
}

void status_dot(ImVec2 centre, Rgb colour, float opacity) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // A 7-point halo drawn at 0.3 times the opacity sits behind the 6-point dot drawn at full
  // opacity.
  draw->AddCircleFilled(centre, px(7.0F), colour_u32(colour, 0.30F * opacity), 24);
  draw->AddCircleFilled(centre, px(6.0F), colour_u32(colour, opacity), 24);
}

}  // namespace zarn::app::ui
