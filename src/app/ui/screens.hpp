#pragma once

#include <cstdint>
#include <filesystem>

#include "app/host_agent_app.hpp"

// The screens of the desktop window, drawn every frame from the application's state; clicks
// record the application's actions (HostAgentApp::later), which run after the frame. UI
// thread, between ImGui's NewFrame and Render.
namespace zarn::app::ui {

struct ScreenContext {
  HostAgentApp& app;
  AppState& state;  // app.screen_state()
  Palette palette;
  Instant now;
  std::uint64_t now_unix = 0;
  // The slow pulse of the live animations, 0 to 1.
  float pulse = 0.0F;
  std::filesystem::path config_path;
};

// The whole window: header, activity drawer, central panel, update and settings windows.
void draw_main_window(ScreenContext& ctx);

void draw_hero(ScreenContext& ctx);
void draw_log_drawer(ScreenContext& ctx);
void draw_error_banner(ScreenContext& ctx);
void draw_pending_access_request(ScreenContext& ctx);
void draw_session_view(ScreenContext& ctx);
void draw_enrollment_view(ScreenContext& ctx);
void draw_managed_ready_view(ScreenContext& ctx);
void draw_ready_view(ScreenContext& ctx);
void draw_update_window(ScreenContext& ctx);
void draw_settings_modal(ScreenContext& ctx);

// The pill buttons of the session, ready and managed views.
void draw_action_row(ScreenContext& ctx);
// Puts `text` on the clipboard.
void copy_to_clipboard(const std::string& text);

}  // namespace zarn::app::ui
