/*
 * Draws a floating window that announces an available update. It shows the installed version and
 * the offered one, with two buttons. Both buttons close the dialog, and one also opens Settings.
 * The window reads the update status from the app state and writes only the settings and dialog
 * flags.
 */
#include <string>

#include "app/ui/screens.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/ui_metrics.hpp"
#include "app/ui/widgets.hpp"
#include "common/build_info.hpp"

namespace zarn::app::ui {

void draw_update_window(ScreenContext& ctx) {
  AppState& state = ctx.state;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Pivot (0.5, 0) puts the window's top centre at the work area's horizontal middle, 140 points
  // down; ImGuiCond_Appearing applies it only when the window appears, so a moved window stays
  // put.
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x / 2, viewport->WorkPos.y + px(140.0F)),
                          ImGuiCond_Appearing, ImVec2(0.5F, 0.0F));
  // Fixed width, height fitted to the content.
  ImGui::SetNextWindowSize(ImVec2(px(440.0F), 0.0F), ImGuiCond_Always);
  if (ImGui::Begin("Host Agent Update Available", nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize)) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 end(pos.x + ImGui::GetWindowWidth(), pos.y + ImGui::GetWindowHeight());
    // The dialog's rectangle goes to the test report, and since it sits over the panels, masks
    // recorded earlier that lie wholly beneath it are dropped.
    probe::rect("update_window", pos, end);
    probe::cover(pos, end);
    text(std::string("Installed version: ") + build::kVersion, type::kControl, ctx.palette[PaletteRole::TextSecondary]);
    // Empty when there is no status or no available release in it.
    const std::string version = state.update_status && state.update_status->available
                                    ? state.update_status->available->version
                                    : std::string();
    text_wrapped("Version " + version + " is available. Open Settings → Software Updates to install it.", type::kBody,
                 ctx.palette[PaletteRole::TextPrimary]);
    // Opening Settings also clears the dialog flag, so the dialog and Settings are not both asked
    // for.
    if (text_button("Open Settings", "update_open_settings")) {
      state.settings_open = true;
      state.update_dialog_open = false;
    }
    ImGui::SameLine();
    if (text_button("Later", "update_later")) state.update_dialog_open = false;
  }
  ImGui::End();
}

}  // namespace zarn::app::ui
