#include <string>

#include "app/screen_texts.hpp"
#include "app/settings_texts.hpp"
#include "app/ui/layout_scope.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/settings_cards.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"
#include "common/build_info.hpp"

namespace zarn::app::ui {

FramedBox::Look settings_card_look(const Palette& palette) {
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::Tile);
  look.border = colour_u32(palette, PaletteRole::TileHover);
  look.margin = ImVec2(16.0F, 16.0F);
  look.rounding = 14.0F;
  return look;
}

void card_title(const Palette& palette, std::string_view title) {
  text(title, 13.0F, palette[PaletteRole::TextPrimary], Face::Bold);
}

// Puts the cursor so that an item `width` wide ends at the right edge, on the current line.
void align_right(float width) {
  ImGui::SameLine();
  const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
  ImGui::SetCursorScreenPos(ImVec2(right - width, ImGui::GetCursorScreenPos().y));
}

void draw_updates_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  AppState& state = ctx.state;
  FramedBox card(settings_card_look(palette));
  card_title(palette, "Software Updates");
  if (state.update_checking) {
    align_right(16.0F);
    spinner(palette[PaletteRole::TextSecondary]);
  } else {
    const float width = text_size("Check for Updates", 12.0F).x + 16.0F;
    align_right(width);
    if (small_button("Check for Updates", "update_check")) ctx.app.later(&HostAgentApp::trigger_update_check);
  }
  text(std::string("Current version: ") + build::kVersion, 12.0F, palette[PaletteRole::TextSecondary]);
  if (state.update_error) text_wrapped("Update error: " + *state.update_error, 12.0F, palette[PaletteRole::Danger]);
  if (!state.update_status) return;
  if (!state.update_status->available) {
    text("✓ Host agent is up to date.", 12.5F, palette[PaletteRole::Success]);
    return;
  }
  const agent::UpdateAvailable offer = *state.update_status->available;
  text(std::string(kGlyphRocket) + " New version available: v" + offer.version, 13.0F, palette[PaletteRole::TextPrimary]);
  if (state.update_downloading) {
    spinner(palette[PaletteRole::TextSecondary]);
    ImGui::SameLine();
    text("Downloading & installing update (" + progress_percent(state.update_progress) + "%)...", 12.0F,
         palette[PaletteRole::TextSecondary]);
    probe::mask_last_item();
  } else if (text_button("Download & Install v" + offer.version, "update_download", 13.0F)) {
    ctx.app.later([url = offer.download_url, sha256 = offer.sha256, format = offer.format](HostAgentApp& app) {
      app.trigger_update_download(url, sha256, format);
    });
  }
}

void draw_device_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const agent::AgentConfig& config = *ctx.state.config;
  FramedBox card(settings_card_look(palette));
  card_title(palette, "Device");
  align_right(text_size("Copy", 12.0F).x + 16.0F);
  if (small_button("Copy", "device_copy", "Copy device ID to clipboard")) copy_to_clipboard(config.device_id);
  text(ready_device_name(config), 17.0F, palette[PaletteRole::TextPrimary]);
  text("ID: " + config.device_id, 12.0F, palette[PaletteRole::TextSecondary]);
  text("Server: " + config.server_url, 12.0F, palette[PaletteRole::TextSecondary]);
  text_wrapped("Config: " + ctx.config_path.string(), 11.0F, palette[PaletteRole::TextMuted]);
}

void draw_tenants_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const agent::AgentConfig& config = *ctx.state.config;
  FramedBox card(settings_card_look(palette));
  card_title(palette, "Tenant access");
  align_right(text_size("Copy list", 12.0F).x + 16.0F);
  if (small_button("Copy list", "tenants_copy", "Copy connected MSPs without secret keys")) {
    copy_to_clipboard(msp_list_text(config));
  }
  text(active_connections_line(config), 12.0F, palette[PaletteRole::TextPrimary]);
  text_wrapped("Use one Host Agent install for every MSP that supports this PC.", 12.0F,
               palette[PaletteRole::TextSecondary]);
  if (const std::string revoked = revoked_line(config); !revoked.empty()) {
    text(revoked, 12.0F, palette[PaletteRole::TextMuted]);
  }
  FramedBox::Look row_look;
  row_look.fill = colour_u32(palette, PaletteRole::Surface);
  row_look.border = colour_u32(palette, PaletteRole::Border);
  row_look.margin = ImVec2(10.0F, 8.0F);
  row_look.rounding = 8.0F;
  const auto active = agent::active_registrations(config);
  if (active.empty()) {
    FramedBox row(row_look);
    text("No active MSP access.", 12.0F, palette[PaletteRole::TextMuted]);
    return;
  }
  int index = 0;
  for (const auto& registration : active) {
    ImGui::PushID(index++);
    FramedBox row(row_look);
    const std::string name = registration_details_text(registration);
    std::string tenant = registration.tenant_name;
    if (tenant.find_first_not_of(" \t\r\n") == std::string::npos) tenant = "Unlabeled MSP";
    text(tenant, 13.0F, palette[PaletteRole::TextPrimary], Face::Bold);
    align_right(text_size("Copy", 12.0F).x + 16.0F);
    if (small_button("Copy", "tenant_copy", "Copy this MSP access record")) copy_to_clipboard(name);
    text(registration.customer_org_name.empty() ? "Default organization" : registration.customer_org_name, 11.5F,
         palette[PaletteRole::TextSecondary]);
    text("Registration: " + (registration.registration_id.empty() ? std::string("not assigned")
                                                                   : registration.registration_id),
         11.0F, palette[PaletteRole::TextMuted]);
    ImGui::PopID();
  }
}

void draw_settings_modal(ScreenContext& ctx) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowSize(ImVec2(520.0F, 560.0F), ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x / 2, viewport->WorkPos.y + 40.0F),
                          ImGuiCond_Appearing, ImVec2(0.5F, 0.0F));
  bool open = true;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour_vec(ctx.palette[PaletteRole::Surface]));
  const bool shown = ImGui::Begin("Settings", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor();
  if (shown) {
    const ImVec2 pos = ImGui::GetWindowPos();
    probe::rect("settings_window", pos, ImVec2(pos.x + ImGui::GetWindowWidth(), pos.y + ImGui::GetWindowHeight()));
    // The title bar's close button sits at its right end.
    const float title_height = ImGui::GetFrameHeight();
    probe::rect("settings_close", ImVec2(pos.x + ImGui::GetWindowWidth() - title_height, pos.y),
                ImVec2(pos.x + ImGui::GetWindowWidth(), pos.y + title_height));
    ImGui::Dummy(ImVec2(0.0F, 6.0F - ImGui::GetStyle().ItemSpacing.y));
    const float gap = 10.0F - ImGui::GetStyle().ItemSpacing.y;
    draw_updates_card(ctx);
    probe::last_item("updates_card");
    ImGui::Dummy(ImVec2(0.0F, gap));
    if (ctx.state.config) {
      draw_device_card(ctx);
      ImGui::Dummy(ImVec2(0.0F, gap));
      draw_tenants_card(ctx);
      ImGui::Dummy(ImVec2(0.0F, gap));
    }
    draw_readiness_card(ctx);
    ImGui::Dummy(ImVec2(0.0F, gap));
    draw_controls_card(ctx);
    ImGui::Dummy(ImVec2(0.0F, gap));
    draw_support_card(ctx);
    ImGui::Dummy(ImVec2(0.0F, gap));
    draw_history(ctx);
    ImGui::Dummy(ImVec2(0.0F, 12.0F));
  }
  ImGui::End();
  if (!open) ctx.state.settings_open = false;
}

}  // namespace zarn::app::ui
