/*
 * Lays out the settings window and draws its software update, device and tenant cards, along with
 * helpers the other cards share. draw_settings_modal opens a titled window centred near the top of
 * the work area and stacks every card with kCards gaps. The device and tenant cards appear only
 * when a config exists. Closing the window with the title bar button clears settings_open after
 * End. Update checks and downloads go through HostAgentApp::later, so they run after the frame.
 * The probe receives the window's rect and each card's name.
 */
#include <string>

#include "app/screen_texts.hpp"
#include "app/settings_texts.hpp"
#include "app/ui/layout_scope.hpp"
#include "app/ui/ui_metrics.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/settings_cards.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"
#include "common/build_info.hpp"

namespace zarn::app::ui {

// The shared card look: Tile fill, TileHover border, 16 margin and 14 rounding, each through px.
FramedBox::Look settings_card_look(const Palette& palette) {
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::Tile);
  look.border = colour_u32(palette, PaletteRole::TileHover);
  look.margin = px(16.0F, 16.0F);
  look.rounding = px(14.0F);
  return look;
}

void card_title(const Palette& palette, std::string_view title) {
  text(title, type::kControl, palette[PaletteRole::TextPrimary], Face::Bold);
}

// Puts the cursor so that an item `width` wide ends at the right edge, on the current line.
void align_right(float width) {
  // SameLine keeps the item on the line just drawn, and only x moves. For example, a region ending
  // at 500 with a width of 60 puts the cursor at 440.
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(region_right() - width, ImGui::GetCursorScreenPos().y));
}

void draw_updates_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  AppState& state = ctx.state;
  FramedBox card(settings_card_look(palette));
  card_title(palette, "Software Updates");
  // While a check runs, a spinner px(16) wide takes the button's place at the right.
  if (state.update_checking) {
    align_right(px(16.0F));
    spinner(palette[PaletteRole::TextSecondary]);
  } else {
    // The button's width is its text plus px(16), so align_right makes it end at the card's right
    // edge.
    const float width = text_size("Check for Updates", type::kSmall).x + px(16.0F);
    align_right(width);
    if (small_button("Check for Updates", "update_check")) ctx.app.later(&HostAgentApp::trigger_update_check);
  }
  text(std::string("Current version: ") + build::kVersion, type::kSmall, palette[PaletteRole::TextSecondary]);
  if (state.update_error) text_wrapped("Update error: " + *state.update_error, type::kSmall, palette[PaletteRole::Danger]);
  // Without a status nothing more is drawn. A status with no offer prints the up-to-date line and
  // stops there.
  if (!state.update_status) return;
  if (!state.update_status->available) {
    text("✓ Host agent is up to date.", type::kReading, palette[PaletteRole::Success]);
    return;
  }
  // Copied out of the optional, so the card keeps its own strings for the rest of this frame.
  const agent::UpdateAvailable offer = *state.update_status->available;
  text(std::string(kGlyphRocket) + " New version available: v" + offer.version, type::kControl,
       palette[PaletteRole::TextPrimary]);
  if (state.update_downloading) {
    spinner(palette[PaletteRole::TextSecondary]);
    ImGui::SameLine();
    text("Downloading & installing update (" + progress_percent(state.update_progress) + "%)...", type::kSmall,
         palette[PaletteRole::TextSecondary]);
    // The percentage changes as the download goes on, so it is masked for the probe.
    probe::mask_last_item();
  } else if (text_button("Download & Install v" + offer.version, "update_download", 13.0F)) {
    // The lambda captures the offer's fields by value because it runs after the frame, from these
    // copies rather than from the state.
    ctx.app.later([url = offer.download_url, sha256 = offer.sha256, format = offer.format,
                   signature = offer.signature](HostAgentApp& app) {
      app.trigger_update_download(url, sha256, format, signature);
    });
  }
}

void draw_device_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  // Needs state.config set; draw_settings_modal calls this only when it is.
  const agent::AgentConfig& config = *ctx.state.config;
  FramedBox card(settings_card_look(palette));
  card_title(palette, "Device");
  align_right(text_size("Copy", type::kSmall).x + px(16.0F));
  if (small_button("Copy", "device_copy", "Copy device ID to clipboard")) copy_to_clipboard(config.device_id);
  text(ready_device_name(config), type::kTitle, palette[PaletteRole::TextPrimary]);
  text("ID: " + config.device_id, type::kSmall, palette[PaletteRole::TextSecondary]);
  text("Server: " + config.server_url, type::kSmall, palette[PaletteRole::TextSecondary]);
  probe::last_item("device_server");
  text_wrapped("Config: " + ctx.config_path.string(), type::kNote, palette[PaletteRole::TextMuted]);
  probe::last_item("device_config_path");
}

void draw_tenants_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const agent::AgentConfig& config = *ctx.state.config;
  FramedBox card(settings_card_look(palette));
  card_title(palette, "Tenant access");
  align_right(text_size("Copy list", type::kSmall).x + px(16.0F));
  if (small_button("Copy list", "tenants_copy", "Copy connected MSPs without secret keys")) {
    copy_to_clipboard(msp_list_text(config));
  }
  text(active_connections_line(config), type::kSmall, palette[PaletteRole::TextPrimary]);
  text_wrapped("Use one Host Agent install for every MSP that supports this PC.", type::kSmall,
               palette[PaletteRole::TextSecondary]);
  // Shown only when revoked_line returns text.
  if (const std::string revoked = revoked_line(config); !revoked.empty()) {
    text(revoked, type::kSmall, palette[PaletteRole::TextMuted]);
  }
  FramedBox::Look row_look;
  row_look.fill = colour_u32(palette, PaletteRole::Surface);
  row_look.border = colour_u32(palette, PaletteRole::Border);
  row_look.margin = px(10.0F, 8.0F);
  row_look.rounding = px(8.0F);
  const auto active = agent::active_registrations(config);
  // With no active registrations, a single row says so and the card ends.
  if (active.empty()) {
    FramedBox row(row_look);
    text("No active MSP access.", type::kSmall, palette[PaletteRole::TextMuted]);
    return;
  }
  int index = 0;
  for (const auto& registration : active) {
    // PushID by index keeps each row's "tenant_copy" button distinct. Copy puts
    // registration_details_text on the clipboard, not the lines shown in the row.
    ImGui::PushID(index++);
    FramedBox row(row_look);
    const std::string name = registration_details_text(registration);
    std::string tenant = registration.tenant_name;
    // A tenant name that is empty or only whitespace is shown as "Unlabeled MSP".
    if (tenant.find_first_not_of(" \t\r\n") == std::string::npos) tenant = "Unlabeled MSP";
    text(tenant, type::kControl, palette[PaletteRole::TextPrimary], Face::Bold);
    align_right(text_size("Copy", type::kSmall).x + px(16.0F));
    if (small_button("Copy", "tenant_copy", "Copy this MSP access record")) copy_to_clipboard(name);
    text(registration.customer_org_name.empty() ? "Default organization" : registration.customer_org_name,
         type::kLabel, palette[PaletteRole::TextSecondary]);
    text("Registration: " + (registration.registration_id.empty() ? std::string("not assigned")
                                                                   : registration.registration_id),
         type::kNote, palette[PaletteRole::TextMuted]);
    ImGui::PopID();
  }
}

void draw_settings_modal(ScreenContext& ctx) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // ImGuiCond_Appearing applies size and position only when the window appears, so a move or
  // resize holds while it stays open. The pivot (0.5, 0) centres it horizontally, px(40) below the
  // top of the work area.
  ImGui::SetNextWindowSize(px(520.0F, 560.0F), ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x / 2, viewport->WorkPos.y + px(40.0F)),
                          ImGuiCond_Appearing, ImVec2(0.5F, 0.0F));
  bool open = true;
  // Begin reads WindowBg, so the colour can be popped right after it.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour_vec(ctx.palette[PaletteRole::Surface]));
  const bool shown = ImGui::Begin("Settings", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor();
  if (shown) {
    const ImVec2 pos = ImGui::GetWindowPos();
    probe::rect("settings_window", pos, ImVec2(pos.x + ImGui::GetWindowWidth(), pos.y + ImGui::GetWindowHeight()));
    probe::cover(pos, ImVec2(pos.x + ImGui::GetWindowWidth(), pos.y + ImGui::GetWindowHeight()));
    // The title bar's close button sits at its right end.
    const float title_height = ImGui::GetFrameHeight();
    probe::rect("settings_close", ImVec2(pos.x + ImGui::GetWindowWidth() - title_height, pos.y),
                ImVec2(pos.x + ImGui::GetWindowWidth(), pos.y + title_height));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(space::kSection));
    draw_updates_card(ctx);
    probe::last_item("updates_card");
    gap(space::kCards);
    // The device and tenant cards dereference config, so they are drawn only when it is set.
    if (ctx.state.config) {
      draw_device_card(ctx);
      probe::last_item("device_card");
      gap(space::kCards);
      draw_tenants_card(ctx);
      probe::last_item("tenants_card");
      gap(space::kCards);
    }
    draw_readiness_card(ctx);
    probe::last_item("readiness_card");
    gap(space::kCards);
    draw_controls_card(ctx);
    probe::last_item("controls_card");
    gap(space::kCards);
    draw_support_card(ctx);
    probe::last_item("support_card");
    gap(space::kCards);
    draw_history(ctx);
    gap(space::kAfterLastCard);
  }
  ImGui::End();
  // The title bar's close button clears open. The flag is written after End, so this frame's
  // Begin/End pair stays whole.
  if (!open) ctx.state.settings_open = false;
}

}  // namespace zarn::app::ui
