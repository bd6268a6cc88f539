#include "app/presentation.hpp"
#include "app/screen_texts.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"

namespace zarn::app::ui {

void draw_hero(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const HeaderStatus status = header_status(ctx.state, ctx.now);
  const Rgb status_colour = palette[status.colour];
  const float opacity = ctx.state.active_session_id ? 0.6F + 0.4F * ctx.pulse : 1.0F;

  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The status dot, level with the first line.
  ImGui::Dummy(ImVec2(14.0F, 14.0F));
  const ImVec2 dot_min = ImGui::GetItemRectMin();
  status_dot(ImVec2(dot_min.x + 7.0F, dot_min.y + 7.0F), status_colour, opacity);
  if (ctx.state.active_session_id) probe::mask_last_item();
  ImGui::SameLine(0.0F, 10.0F);

  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0F, 2.0F));
  text("Zarn Support", 11.5F, palette[PaletteRole::TextSecondary]);
  ImGui::SameLine();
  text("·", 11.5F, palette[PaletteRole::TextMuted]);
  ImGui::SameLine();
  text(status.label, 11.5F, status_colour);
  text(device_title(ctx.state), 17.0F, palette[PaletteRole::TextPrimary], Face::Bold);
  probe::last_item("device_title");
  if (ctx.state.config) probe::mask_last_item();
  text(status.detail, 12.0F, palette[PaletteRole::TextSecondary]);
  // The detail carries the running session time.
  if (ctx.state.active_session_id) probe::mask_last_item();
  ImGui::PopStyleVar();
  ImGui::EndGroup();

  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x;
  ImGui::SetCursorScreenPos(ImVec2(right - 32.0F - 4.0F - 32.0F, top.y + 10.0F));
  if (icon_button(palette, "⚙", "Settings", "settings_button")) ctx.state.settings_open = true;
  ImGui::SameLine(0.0F, 4.0F);
  const bool dark = ctx.state.dark_mode;
  if (icon_button(palette, dark ? "☀" : "☾", dark ? "Switch to light mode" : "Switch to dark mode", "theme_button")) {
    ctx.app.later(&HostAgentApp::toggle_dark_mode);
  }
}

}  // namespace zarn::app::ui
