#include <string>

#include "app/log_text.hpp"
#include "app/screen_texts.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"

#include <imgui_stdlib.h>

namespace zarn::app::ui {
namespace {

constexpr float kBarHeight = 40.0F;

// A flat button painted on the bar; true when clicked.
bool bar_button(const Palette& palette, const char* label, float width, ImVec2 min, const char* probe_name) {
  ImGui::SetCursorScreenPos(min);
  const ImVec2 size(width, 26.0F);
  const bool clicked = ImGui::InvisibleButton(probe_name, size);
  probe::last_item(probe_name);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  draw->AddRectFilled(min, max, colour_u32(palette, ImGui::IsItemHovered() ? PaletteRole::TileHover : PaletteRole::Tile),
                      8.0F);
  draw->AddRect(min, max, colour_u32(palette, PaletteRole::Border), 8.0F, 0, 1.0F);
  const ImVec2 label_size = text_size(label, 12.0F);
  draw->AddText(font(12.0F), 12.0F, ImVec2(min.x + (size.x - label_size.x) / 2, min.y + (size.y - label_size.y) / 2),
                colour_u32(palette, PaletteRole::TextPrimary), label);
  return clicked;
}

void draw_entries(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  AppState& state = ctx.state;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0F, 4.0F));
  bool any = false;
  for (auto it = state.logs.rbegin(); it != state.logs.rend(); ++it) {
    if (!matches_filter(state.log_filter, it->message)) continue;
    any = true;
    text_wrapped(it->message, 12.5F, palette[it->error() ? PaletteRole::Danger : PaletteRole::TextPrimary]);
  }
  ImGui::PopStyleVar();
  if (!any) {
    ImGui::Dummy(ImVec2(0.0F, 24.0F));
    text_centred(state.log_filter.empty() ? "No activity yet." : "No entries match your filter.", 12.5F,
                 palette[PaletteRole::TextMuted]);
  }
}

}  // namespace

void draw_log_drawer(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  AppState& state = ctx.state;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetWindowWidth();
  const ImVec2 max(min.x + width, min.y + kBarHeight);

  // The buttons first, so a click on them is theirs and not the bar's.
  bool button_clicked = false;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const bool bar_hovered = ImGui::IsMouseHoveringRect(min, max) && ImGui::IsWindowHovered();
  draw->AddRectFilled(min, max, colour_u32(palette, bar_hovered ? PaletteRole::Tile : PaletteRole::Surface));
  draw->AddLine(min, ImVec2(max.x, min.y), colour_u32(palette, PaletteRole::Border));
  if (state.log_drawer_open) {
    const float top = min.y + 7.0F;
    if (bar_button(palette, "Clear", 52.0F, ImVec2(max.x - 16.0F - 48.0F - 6.0F - 52.0F, top), "drawer_clear")) {
      ctx.app.clear_logs();
      button_clicked = true;
    }
    if (bar_button(palette, "Copy", 48.0F, ImVec2(max.x - 16.0F - 48.0F, top), "drawer_copy")) {
      std::string joined;
      for (const std::string& line : logs_as_text(state.logs, state.log_filter)) {
        if (!joined.empty()) joined += '\n';
        joined += line;
      }
      copy_to_clipboard(joined);
      button_clicked = true;
    }
  }
  ImGui::SetCursorScreenPos(min);
  const float bar_click_width = state.log_drawer_open ? width - 140.0F : width;
  if (ImGui::InvisibleButton("drawer_header", ImVec2(bar_click_width, kBarHeight)) && !button_clicked) {
    ctx.app.toggle_log_drawer();
  }
  probe::last_item("drawer_header");
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const char* arrow = state.log_drawer_open ? "▾" : "▴";
  draw->AddText(font(14.0F), 14.0F, ImVec2(min.x + 16.0F, min.y + 12.0F), colour_u32(palette, PaletteRole::TextSecondary),
                arrow);
  const std::string title = activity_title(state.logs.size());
  draw->AddText(font(12.5F), 12.5F, ImVec2(min.x + 36.0F, min.y + 13.0F), colour_u32(palette, PaletteRole::TextPrimary),
                title.c_str());
  probe::mask(ImVec2(min.x + 36.0F, min.y + 10.0F), ImVec2(min.x + 200.0F, min.y + 30.0F));
  if (!state.log_drawer_open) return;

  ImGui::SetCursorScreenPos(ImVec2(min.x + 16.0F, max.y + 8.0F));
  {
    LayoutScope inner(min.x + 16.0F, max.x - 16.0F);
    text(kGlyphSearch, 14.0F, palette[PaletteRole::TextSecondary]);
    ImGui::SameLine();
    const float clear_width = state.log_filter.empty() ? 0.0F : 30.0F;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - clear_width);
    ImGui::PushFont(font(12.5F));
    ImGui::InputTextWithHint("##log_filter", "Filter activity…", &state.log_filter);
    ImGui::PopFont();
    probe::last_item("drawer_filter");
    if (!state.log_filter.empty()) {
      ImGui::SameLine();
      if (small_button("✕", "drawer_filter_clear")) state.log_filter.clear();
    }
    const ImVec2 list_min = ImGui::GetCursorScreenPos();
    ImGui::BeginChild("##log_entries", ImVec2(max.x - 16.0F - list_min.x, 0.0F), false);
    draw_entries(ctx);
    ImGui::EndChild();
    probe::mask_last_item();
  }
}

}  // namespace zarn::app::ui
