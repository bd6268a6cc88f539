#include "app/ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/ui/framed_box.hpp"
#include "app/ui/layout_scope.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/widget_probe.hpp"

namespace zarn::app::ui {
namespace {

const char* begin_of(std::string_view str) { return str.data(); }
const char* end_of(std::string_view str) { return str.data() + str.size(); }

std::string label_id(std::string_view label, const char* probe_name) {
  std::string id(label);
  id += "##";
  id += probe_name != nullptr ? probe_name : "";
  return id;
}

}  // namespace

ImVec2 text_size(std::string_view str, float size, Face face) {
  return font(size, face)->CalcTextSizeA(size, 1e9F, 0.0F, begin_of(str), end_of(str));
}

void text(std::string_view str, float size, Rgb colour, Face face) {
  ImGui::PushFont(font(size, face));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_vec(colour));
  ImGui::TextUnformatted(begin_of(str), end_of(str));
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void text_wrapped(std::string_view str, float size, Rgb colour, Face face) {
  ImGui::PushFont(font(size, face));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_vec(colour));
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(begin_of(str), end_of(str));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void text_centred(std::string_view str, float size, Rgb colour, Face face) {
  const float width = text_size(str, size, face).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (avail - width) / 2.0F));
  text(str, size, colour, face);
}

bool pill_button(const Palette& palette, std::string_view label, Rgb accent, const char* probe_name) {
  const ImVec2 label_size = text_size(label, 13.0F);
  const ImVec2 size(label_size.x + 44.0F, std::max(label_size.y, 16.0F) + 20.0F);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(label_id(label, probe_name).c_str(), size);
  const bool hovered = ImGui::IsItemHovered();
  probe::last_item(probe_name);
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float rounding = size.y / 2.0F;
  draw->AddRectFilled(min, max, colour_u32(palette, hovered ? PaletteRole::TileHover : PaletteRole::Tile), rounding);
  draw->AddRect(min, max, colour_u32(palette, PaletteRole::Border), rounding, 0, 1.0F);
  const float mid_y = min.y + size.y / 2.0F;
  draw->AddCircleFilled(ImVec2(min.x + 18.0F, mid_y), 4.0F, colour_u32(accent), 16);
  draw->AddText(font(13.0F), 13.0F, ImVec2(min.x + 30.0F, mid_y - label_size.y / 2.0F),
                colour_u32(palette, PaletteRole::TextPrimary), begin_of(label), end_of(label));
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

bool icon_button(const Palette& palette, const char* glyph, const char* tooltip, const char* probe_name) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(probe_name, ImVec2(32.0F, 32.0F));
  const bool hovered = ImGui::IsItemHovered();
  probe::last_item(probe_name);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(min.x + 16.0F, min.y + 16.0F);
  draw->AddCircleFilled(centre, 16.0F, colour_u32(palette, hovered ? PaletteRole::TileHover : PaletteRole::Tile), 32);
  draw->AddCircle(centre, 16.0F, colour_u32(palette, PaletteRole::Border), 32, 1.0F);
  const ImVec2 glyph_size = text_size(glyph, 14.0F);
  draw->AddText(font(14.0F), 14.0F, ImVec2(centre.x - glyph_size.x / 2.0F, centre.y - glyph_size.y / 2.0F),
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
  look.margin = ImVec2(12.0F, 10.0F);
  look.rounding = 10.0F;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0F, 2.0F));
  {
    FramedBox tile(look, std::max(width, 70.0F));
    text(label, 10.5F, palette[PaletteRole::TextSecondary]);
    text(value, 15.0F, value_colour);
    if (value_moves) probe::mask_last_item();
  }
  ImGui::PopStyleVar();
}

CenteredCard::CenteredCard(const Palette& palette, float max_width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float width = std::clamp(avail - 4.0F, 280.0F, max_width);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (avail - width) / 2.0F));
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::Surface);
  look.border = colour_u32(palette, PaletteRole::Border);
  look.margin = ImVec2(22.0F, 22.0F);
  look.rounding = 16.0F;
  box_.emplace(look, width);
}

bool text_button(std::string_view label, const char* probe_name, float size) {
  ImGui::PushFont(font(size));
  const bool clicked = ImGui::Button(label_id(label, probe_name).c_str());
  ImGui::PopFont();
  probe::last_item(probe_name);
  return clicked;
}

bool small_button(std::string_view label, const char* probe_name, const char* tooltip) {
  ImGui::PushFont(font(12.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0F, 3.0F));
  const bool clicked = ImGui::Button(label_id(label, probe_name).c_str());
  ImGui::PopStyleVar();
  ImGui::PopFont();
  probe::last_item(probe_name);
  if (tooltip != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
  return clicked;
}

bool toggle_switch(const char* id, bool on, Rgb off_colour, Rgb on_colour, Rgb border_colour) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size(42.0F, 24.0F);
  const bool clicked = ImGui::InvisibleButton(id, size);
  probe::last_item(id);
  // The toolkit's boolean animation: the position eases towards the value over 0.1 s.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id);
  float t = storage->GetFloat(key, on ? 1.0F : 0.0F);
  const float step = ImGui::GetIO().DeltaTime / 0.1F;
  t = on ? std::min(1.0F, t + step) : std::max(0.0F, t - step);
  storage->SetFloat(key, t);
  const ImVec4 off = colour_vec(off_colour);
  const ImVec4 onv = colour_vec(on_colour);
  const ImVec4 track(off.x + (onv.x - off.x) * t, off.y + (onv.y - off.y) * t, off.z + (onv.z - off.z) * t, 1.0F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  draw->AddRectFilled(min, max, ImGui::ColorConvertFloat4ToU32(track), 12.0F);
  draw->AddRect(min, max, colour_u32(border_colour), 12.0F, 0, 1.0F);
  const float knob_x = min.x + 12.0F + (size.x - 24.0F) * t;
  draw->AddCircleFilled(ImVec2(knob_x, min.y + 12.0F), 9.0F, IM_COL32_WHITE, 24);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

void readiness_row(const Palette& palette, std::string_view label, std::string_view value, Rgb value_colour) {
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::Tile);
  look.border = colour_u32(palette, PaletteRole::TileHover);
  look.margin = ImVec2(10.0F, 7.0F);
  look.rounding = 8.0F;
  {
    FramedBox row(look);
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    text(label, 12.0F, palette[PaletteRole::TextSecondary]);
    const float value_width = text_size(value, 12.0F).x;
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(right - value_width, ImGui::GetCursorScreenPos().y));
    text(value, 12.0F, value_colour);
  }
  ImGui::Dummy(ImVec2(0.0F, 6.0F - ImGui::GetStyle().ItemSpacing.y));
}

void control_row(const Palette& palette, std::string_view label, std::string_view description,
                 const std::function<void()>& widget) {
  const float a = ImGui::GetContentRegionAvail().x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (a < 360.0F) {
    text(label, 13.0F, palette[PaletteRole::TextPrimary], Face::Bold);
    text_wrapped(description, 12.0F, palette[PaletteRole::TextSecondary]);
    ImGui::Dummy(ImVec2(0.0F, 6.0F));
    widget();
    return;
  }
  const float w = std::clamp(0.45F * a, 100.0F, 170.0F);
  const float text_width = std::max(a - w - 8.0F, 120.0F);
  float bottom = start.y;
  {
    LayoutScope column(start.x, start.x + text_width);
    ImGui::BeginGroup();
    text(label, 13.0F, palette[PaletteRole::TextPrimary], Face::Bold);
    text_wrapped(description, 12.0F, palette[PaletteRole::TextSecondary]);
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
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(a, bottom - start.y));
}

void spinner(Rgb colour, float radius) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(radius * 2.0F + 2.0F, radius * 2.0F + 2.0F));
  probe::mask_last_item();
  const ImVec2 centre(min.x + radius + 1.0F, min.y + radius + 1.0F);
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0F;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 4.2F, 24);
  draw->PathStroke(colour_u32(colour), 0, 2.0F);
}

void status_dot(ImVec2 centre, Rgb colour, float opacity) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(centre, 7.0F, colour_u32(colour, 0.30F * opacity), 24);
  draw->AddCircleFilled(centre, 6.0F, colour_u32(colour, opacity), 24);
}

}  // namespace zarn::app::ui
