/*
 * Builds the application's first state from the facts gathered before the window opens, picks the
 * first effects, and handles the tray item's start and registration outcomes. initial_state copies
 * the config, service state, theme and history, fills the input fields and status text, then
 * queues an update check and, depending on what is known, a service start or a runtime sync. The
 * tray handlers only set tray_running and write the log.
 */
#include <string>

#include "app/transition_helpers.hpp"
#include "app/transitions.hpp"
#include "common/build_info.hpp"

namespace zarn::app {

Startup initial_state(StartupFacts facts, const AppTime& now) {
  Startup started;
  AppState& state = started.state;
  state.config = std::move(facts.config);
  state.service_state = facts.service_state;
  if (facts.service_snapshot) {
    state.state_from_service = facts.service_snapshot->running;
    // The snapshot's running flag sets runtime_active first; with a config and an installed
    // service, the service state overrides it below.
    detail::set_runtime_active(state, facts.service_snapshot->running, now);
  }
  state.dark_mode = facts.dark_mode;
  state.palette = palette_for(state.dark_mode);
  state.history = std::move(facts.history);
  // Keeps the newest kHistoryLimit records by dropping from the front: with 3 records over the
  // limit, the first 3 go.
  if (state.history.size() > kHistoryLimit) {
    state.history.erase(state.history.begin(),
                        state.history.begin() + static_cast<std::ptrdiff_t>(state.history.size() - kHistoryLimit));
  }
  state.server_url_input = state.config ? state.config->server_url : facts.resolved_server_url;
  state.token_input = facts.resolved_token.value_or("");
  // "Enrollment required" only when there is no config and the service did not report running.
  state.status_text = !state.config && !state.state_from_service ? "Enrollment required" : "Ready to connect";

  Effects& out = started.effects;
  detail::append(out, trigger_update_check(state, now));
  const std::string service = kServiceModeLabel;
  if (state.config) {
    push_log(state, LogLevel::Info, "Loaded configuration for " + state.config->device_id, now);
    if (state.service_state != ManagedServiceState::NotInstalled) {
      detail::set_runtime_active(state, is_active_service_state(state.service_state), now);
      const std::string label = detail::service_label(state.service_state);
      state.status_text = "Managed by " + service + " (" + label + ")";
      push_log(state, LogLevel::Info, service + " mode detected: " + label, now);
    }
    // A start is queued for any loaded config, installed or not.
    detail::append(out, start_service(state));
  } else if (state.state_from_service) {
    state.status_text = "Managed by " + service;
    push_log(state, LogLevel::Info,
             "Loaded enrollment state from the running " + service + " without exposing its root-owned credentials",
             now);
    detail::append(out, sync_service_runtime_state(state));
  }
  // Records a window left open when it closed during a session: no runtime runs that session.
  if (!state.runtime_active) detail::append(out, detail::observe_active_session(state, std::nullopt, now));
  return started;
}

void on_tray_started(AppState& state, const Status& started, const AppTime& now, bool awaiting_registration) {
  if (!started) {
    push_log(state, LogLevel::Error, "System tray unavailable: " + detail::failure_text(started.error()), now);
    return;
  }
  // While the desktop has not taken the item, tray_running stays false until on_tray_registration
  // reports.
  state.tray_running = !awaiting_registration;
  push_log(state, LogLevel::Info,
           std::string("Host agent ") + build::kBuildLabel + " build " + std::to_string(build::kBuildNumber), now);
  push_log(state, LogLevel::Info, "System tray started", now);
}

void on_tray_registration(AppState& state, const Status& registered, const AppTime& now) {
  // False on a refusal, which also logs the error.
  state.tray_running = registered.ok();
  if (!registered) {
    push_log(state, LogLevel::Error, "System tray unavailable: " + detail::failure_text(registered.error()), now);
  }
}

}  // namespace zarn::app
