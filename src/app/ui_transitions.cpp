#include "app/transition_helpers.hpp"
#include "app/transitions.hpp"

namespace zarn::app {

void push_log(AppState& state, LogLevel level, std::string text, const AppTime& now) {
  state.logs.push_back(LogEntry{std::move(text), now.steady, level});
  while (state.logs.size() > kLogLimit) state.logs.pop_front();
  ++state.logs_pushed;
}

void toggle_log_drawer(AppState& state) { state.log_drawer_open = !state.log_drawer_open; }

void clear_logs(AppState& state) { state.logs.clear(); }

Effects toggle_dark_mode(AppState& state) {
  state.dark_mode = !state.dark_mode;
  state.palette = palette_for(state.dark_mode);
  state.style_dirty = true;
  return {effect::SavePreferences{}};
}

Effects trigger_update_check(AppState& state, const AppTime& now) {
  if (state.update_checking || state.update_downloading) return {};
  state.update_checking = true;
  state.last_update_check_at = now.steady;
  state.update_error.reset();
  state.update_status.reset();
  state.update_dialog_open = false;
  return {effect::CheckForUpdates{state.server_url_input}};
}

Effects trigger_update_download(AppState& state, const std::string& url, const std::optional<std::string>& sha256,
                                const std::string& format, const std::optional<std::string>& signature) {
  if (state.update_downloading) return {};
  state.update_downloading = true;
  state.update_progress = 0.0F;
  state.update_error.reset();
  return {effect::DownloadUpdate{url, sha256, format, signature}};
}

Effects on_exit(AppState& state) {
  if (!state.tray_running) return {};
  state.tray_running = false;
  return {effect::StopTray{}};
}

}  // namespace zarn::app
