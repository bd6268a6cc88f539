/*
 * Draws the activity log drawer: a bar that toggles it open, with Clear and Copy buttons while
 * open, then a filter field and a scrolling child window of entries. The entries, newest first,
 * are measured into a static EntryLayout. That layout is reused while the log, the filter, the
 * wrap width and the font generation stay the same. Each frame binary-searches the scroll offset
 * in it to draw only the entries in view. It then moves the cursor to the list's full height.
 */
#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "app/log_text.hpp"
#include "app/screen_texts.hpp"
#include "app/ui/layout_scope.hpp"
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
  const ImVec2 size(width, px(26.0F));
  // InvisibleButton owns the click and the hover; the look is painted afterwards, with
  // IsItemHovered choosing the fill.
  const bool clicked = ImGui::InvisibleButton(probe_name, size);
  probe::last_item(probe_name);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  draw->AddRectFilled(min, max, colour_u32(palette, ImGui::IsItemHovered() ? PaletteRole::TileHover : PaletteRole::Tile),
                      px(8.0F));
  draw->AddRect(min, max, colour_u32(palette, PaletteRole::Border), px(8.0F), 0, px(1.0F));
  const ImVec2 label_size = text_size(label, type::kSmall);
  ImFont* f = font(type::kSmall);
  // The label is centred on both axes: e.g. a 52-wide button with a 30-wide label starts the text
  // 11 in.
  draw->AddText(f, f->FontSize, ImVec2(min.x + (size.x - label_size.x) / 2, min.y + (size.y - label_size.y) / 2),
                colour_u32(palette, PaletteRole::TextPrimary), label);
  return clicked;
}

// Where each shown entry starts in the list, measured again only when the log, the filter, the
// width or the fonts change: a frame then lays out and draws only the entries in view.
struct EntryLayout {
  // All bits set, and with wrap_width -1, the first call to measure cannot match and lays out.
  std::uint64_t pushed = ~std::uint64_t{0};
  std::size_t count = 0;
  std::string filter;
  float wrap_width = -1.0F;
  unsigned fonts = 0;
  std::vector<std::size_t> shown;  // indices into logs, newest first
  std::vector<float> top;          // offset of each shown entry from the list's top
  float total = 0.0F;
};

// Returns early when all five stored keys equal the current ones; otherwise it stores the new keys
// and rebuilds shown and top from scratch.
void measure(EntryLayout& layout, const AppState& state, float wrap_width) {
  if (layout.pushed == state.logs_pushed && layout.count == state.logs.size() && layout.filter == state.log_filter &&
      layout.wrap_width == wrap_width && layout.fonts == fonts_generation()) {
    return;
  }
  layout.pushed = state.logs_pushed;
  layout.count = state.logs.size();
  layout.filter = state.log_filter;
  layout.wrap_width = wrap_width;
  layout.fonts = fonts_generation();
  layout.shown.clear();
  layout.top.clear();
  ImFont* f = font(type::kReading);
  const float spacing = px(space::kTight);
  float y = 0.0F;
  // Walks from the last entry down, so shown is newest first. The test i-- > 0 stops after index 0
  // without wrapping the unsigned index.
  for (std::size_t i = state.logs.size(); i-- > 0;) {
    const std::string& message = state.logs[i].message;
    if (!matches_filter(state.log_filter, message)) continue;
    layout.shown.push_back(i);
    layout.top.push_back(y);
    // Each entry's height wrapped at wrap_width, in the reading font at its own size.
    const float height = f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap_width, message.data(), message.data() + message.size()).y;
    y += height + spacing;
  }
  // Spacing follows every entry, so the last one's is removed. E.g. heights 20 and 30 with spacing
  // 4 give tops 0 and 24 and a total of 54.
  layout.total = layout.shown.empty() ? 0.0F : y - spacing;
}

void draw_entries(ScreenContext& ctx) {
  // Static, so the measurement survives between frames; there is one for the single log list.
  static EntryLayout layout;
  const Palette& palette = ctx.palette;
  const AppState& state = ctx.state;
  const float list_top = ImGui::GetCursorPosY();
  const float wrap_width = region_right() - ImGui::GetCursorScreenPos().x;
  measure(layout, state, wrap_width);
  if (layout.shown.empty()) {
    ImGui::Dummy(px(0.0F, space::kEmptyListDrop));
    text_centred(state.log_filter.empty() ? "No activity yet." : "No entries match your filter.", type::kReading,
                 palette[PaletteRole::TextMuted]);
    return;
  }
  // The visible span, expressed in the same offsets as layout.top, i.e. relative to the list's
  // start.
  const float view_top = ImGui::GetScrollY() - list_top;
  const float view_bottom = view_top + ImGui::GetWindowHeight();
  // upper_bound gives the first entry that starts below view_top. The one before it starts above
  // and may be partly visible, so drawing starts there. E.g. tops 0, 24 and 58 with view_top 30
  // give at = 1.
  auto first = std::upper_bound(layout.top.begin(), layout.top.end(), view_top);
  std::size_t at = first == layout.top.begin() ? 0 : static_cast<std::size_t>(first - layout.top.begin()) - 1;
  // Stops at the first entry that starts at or below the view's bottom.
  for (; at < layout.shown.size() && layout.top[at] < view_bottom; ++at) {
    const LogEntry& entry = state.logs[layout.shown[at]];
    ImGui::SetCursorPosY(list_top + layout.top[at]);
    text_wrapped(entry.message, type::kReading, palette[entry.error() ? PaletteRole::Danger : PaletteRole::TextPrimary]);
  }
  // The list's full height, so the scroll range covers the entries not drawn.
  ImGui::SetCursorPosY(list_top + layout.total);
}

}  // namespace

void draw_log_drawer(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  AppState& state = ctx.state;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetWindowWidth();
  const ImVec2 max(min.x + width, min.y + px(kBarHeight));
  const float edge = px(space::kWindowEdge);

  // The buttons first: a click on one is theirs, and the bar under them does not see it.
  bool button_clicked = false;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // IsWindowHovered keeps the bar from lighting up when another window covers it.
  const bool bar_hovered = ImGui::IsMouseHoveringRect(min, max) && ImGui::IsWindowHovered();
  draw->AddRectFilled(min, max, colour_u32(palette, bar_hovered ? PaletteRole::Tile : PaletteRole::Surface));
  draw->AddLine(min, ImVec2(max.x, min.y), colour_u32(palette, PaletteRole::Border), px(1.0F));
  if (state.log_drawer_open) {
    const float top = min.y + px(7.0F);
    const float copy_width = px(48.0F);
    const float clear_width = px(52.0F);
    // Clear sits left of Copy with a 6-point gap, and the pair ends one window edge from the bar's
    // right.
    if (bar_button(palette, "Clear", clear_width, ImVec2(max.x - edge - copy_width - px(6.0F) - clear_width, top),
                   "drawer_clear")) {
      ctx.app.clear_logs();
      button_clicked = true;
    }
    if (bar_button(palette, "Copy", copy_width, ImVec2(max.x - edge - copy_width, top), "drawer_copy")) {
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
  // The bar button covers the same area as the two buttons; a frame in which either reported a
  // click does not toggle.
  if (ImGui::InvisibleButton("drawer_header", ImVec2(width, px(kBarHeight))) && !button_clicked) {
    ctx.app.toggle_log_drawer();
  }
  probe::last_item("drawer_header");
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const char* arrow = state.log_drawer_open ? "▾" : "▴";
  ImFont* arrow_font = font(type::kBody);
  draw->AddText(arrow_font, arrow_font->FontSize, ImVec2(min.x + edge, min.y + px(12.0F)),
                colour_u32(palette, PaletteRole::TextSecondary), arrow);
  const std::string title = activity_title(state.logs.size());
  ImFont* title_font = font(type::kReading);
  draw->AddText(title_font, title_font->FontSize, ImVec2(min.x + px(36.0F), min.y + px(13.0F)),
                colour_u32(palette, PaletteRole::TextPrimary), title.c_str());
  // The title's area, whose text includes the entry count, is masked.
  probe::mask(ImVec2(min.x + px(36.0F), min.y + px(10.0F)), ImVec2(min.x + px(200.0F), min.y + px(30.0F)));
  // When closed, only the bar is drawn.
  if (!state.log_drawer_open) return;

  ImGui::SetCursorScreenPos(ImVec2(min.x + edge, max.y + px(8.0F)));
  {
    LayoutScope inner(min.x + edge, max.x - edge);
    text(kGlyphSearch, type::kBody, palette[PaletteRole::TextSecondary]);
    ImGui::SameLine();
    // Room for the clear button is taken from the field only while there is text to clear.
    const float clear_width = state.log_filter.empty() ? 0.0F : px(30.0F);
    ImGui::SetNextItemWidth(region_avail() - clear_width);
    // The filter's characters are requested before the field draws them, so the atlas can take
    // them.
    want_glyphs(state.log_filter);
    ImGui::PushFont(font(type::kReading));
    ImGui::InputTextWithHint("##log_filter", "Filter activity…", &state.log_filter);
    ImGui::PopFont();
    probe::last_item("drawer_filter");
    if (!state.log_filter.empty()) {
      ImGui::SameLine();
      if (small_button("✕", "drawer_filter_clear")) state.log_filter.clear();
    }
    const ImVec2 list_min = ImGui::GetCursorScreenPos();
    // A height of 0 lets the child take the rest of the window; the entries scroll inside it.
    ImGui::BeginChild("##log_entries", ImVec2(max.x - edge - list_min.x, 0.0F), false);
    draw_entries(ctx);
    ImGui::EndChild();
    probe::mask_last_item();
  }
}

}  // namespace zarn::app::ui
