/*
 * Draws the header: a status dot, a group holding the title line, status label, device title and
 * detail, and two icon buttons pinned to the top right.
 */
#include "app/presentation.hpp"
#include "app/screen_texts.hpp"
#include "app/ui/layout_scope.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"

namespace zarn::app::ui {

void draw_hero(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const HeaderStatus status = header_status(ctx.state, ctx.now);
  const Rgb status_colour = palette[status.colour];
  // During a session the dot's opacity follows the pulse, e.g. 0.8 at pulse 0.5; otherwise it is
  // fully opaque.
  const float opacity = ctx.state.active_session_id ? 0.6F + 0.4F * ctx.pulse : 1.0F;

  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The status dot, level with the first line.
  ImGui::Dummy(px(14.0F, 14.0F));
  const ImVec2 dot_min = ImGui::GetItemRectMin();
  status_dot(ImVec2(dot_min.x + px(7.0F), dot_min.y + px(7.0F)), status_colour, opacity);
  // Masked only while a session is active, which is when the dot's opacity changes from frame to
  // frame.
  if (ctx.state.active_session_id) probe::mask_last_item();
  ImGui::SameLine(0.0F, px(10.0F));

  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, px(4.0F, 2.0F));
  text("Zarn Support", type::kLabel, palette[PaletteRole::TextSecondary]);
  ImGui::SameLine();
  text("·", type::kLabel, palette[PaletteRole::TextMuted]);
  ImGui::SameLine();
  text(status.label, type::kLabel, status_colour);
  text(device_title(ctx.state), type::kTitle, palette[PaletteRole::TextPrimary], Face::Bold);
  probe::last_item("device_title");
  text(status.detail, type::kSmall, palette[PaletteRole::TextSecondary]);
  // The detail carries the running session time.
  if (ctx.state.active_session_id) probe::mask_last_item();
  ImGui::PopStyleVar();
  ImGui::EndGroup();

  const float right = region_right();
  // Two 32-point buttons with the tight gap between them are placed so that they end at the
  // region's right edge, 10 points below the header's top.
  ImGui::SetCursorScreenPos(ImVec2(right - px(32.0F + space::kTight + 32.0F), top.y + px(10.0F)));
  if (icon_button(palette, "⚙", "Settings", "settings_button")) ctx.state.settings_open = true;
  ImGui::SameLine(0.0F, px(space::kTight));
  const bool dark = ctx.state.dark_mode;
  if (icon_button(palette, dark ? "☀" : "☾", dark ? "Switch to light mode" : "Switch to dark mode", "theme_button")) {
    // The theme change is deferred through later, while the settings button sets settings_open on
    // the state directly.
    ctx.app.later(&HostAgentApp::toggle_dark_mode);
  }
}

}  // namespace zarn::app::ui
