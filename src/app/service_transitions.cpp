#include <string>

#include "app/transition_helpers.hpp"
#include "app/transitions.hpp"

// The service actions and what their answers do. Each failed action leaves its message in
// `last_error` and changes nothing else.
namespace zarn::app {
namespace {

using detail::failure_text;
using detail::service_label;

const std::string kService = kServiceModeLabel;

void fail_with(AppState& state, const std::string& prefix, const Error& error) {
  state.last_error = prefix + failure_text(error);
}

}  // namespace

bool is_active_service_state(ManagedServiceState state) {
  return state == ManagedServiceState::Running || state == ManagedServiceState::Starting;
}

Effects toggle_pause(AppState& state, const AppTime& now) {
  if (state.service_state != ManagedServiceState::NotInstalled) return {effect::RequestPause{!state.paused}};
  state.paused = !state.paused;
  push_log(state, LogLevel::Info,
           state.paused ? "Paused: incoming session requests will be rejected"
                        : "Resumed: accepting incoming session requests",
           now);
  return {};
}

Effects on_pause_answer(AppState& state, const Result<service::ServiceRuntimeSnapshot>& answer, const AppTime& now) {
  if (!answer) {
    fail_with(state, "Failed to update service pause state: ", answer.error());
    return {};
  }
  state.paused = answer->paused;
  push_log(state, LogLevel::Info,
           state.paused ? "Do Not Disturb enabled for managed service runtime"
                        : "Do Not Disturb disabled for managed service runtime",
           now);
  state.status_text = state.paused ? "Do Not Disturb enabled" : "Do Not Disturb disabled";
  return {};
}

Effects request_reconnect(const AppState& state) {
  if (!state.runtime_active) return {};
  return {effect::RequestReconnect{}};
}

void on_reconnect_answer(AppState& state, const Status& answer, const AppTime& now) {
  if (!answer) {
    fail_with(state, "Failed to request service reconnect: ", answer.error());
    return;
  }
  push_log(state, LogLevel::Info, "Reconnect requested for " + kService + " runtime", now);
  state.status_text = "Reconnect requested";
}

Effects start_service(const AppState&) { return {effect::StartService{effect::ServiceStart::StartAction}}; }
Effects stop_service(const AppState&) { return {effect::StopService{effect::ServiceStop::StopAction}}; }
Effects restart_service(const AppState&) { return {effect::StopService{effect::ServiceStop::RestartAction}}; }

Effects on_service_started(AppState& state, effect::ServiceStart purpose, const Status& started, const AppTime&) {
  const bool restart = purpose == effect::ServiceStart::RestartAction;
  if (!started) {
    fail_with(state, restart ? "Failed to restart " + kService + ": " : "Failed to start " + kService + ": ",
              started.error());
    return {};
  }
  state.status_text = kService + (restart ? " restarted" : " started");
  // A restarted runtime numbers its log lines from 1 again.
  if (restart) state.last_log_seq = 0;
  return refresh_service_state(state);
}

Effects on_service_stopped(AppState& state, effect::ServiceStop purpose, const Status& stopped, const AppTime&) {
  switch (purpose) {
    case effect::ServiceStop::StopAction:
      if (!stopped) {
        fail_with(state, "Failed to stop " + kService + ": ", stopped.error());
        return {};
      }
      state.status_text = kService + " stopped";
      return refresh_service_state(state);
    case effect::ServiceStop::RestartAction:
      if (!stopped) {
        fail_with(state, "Failed to restart " + kService + ": ", stopped.error());
        return {};
      }
      return {effect::StartService{effect::ServiceStart::RestartAction}};
    case effect::ServiceStop::SignOut:
      if (!stopped) {
        fail_with(state, "Failed to stop " + kService + " before sign out: ", stopped.error());
        return {};
      }
      return {effect::DeleteConfig{}};
  }
  return {};
}

Effects refresh_service_state(const AppState& state) {
  Effects out;
  if (!state.config && !state.state_from_service) out.emplace_back(effect::ReloadConfig{});
  out.emplace_back(effect::QueryServiceState{effect::ServiceQuery::Refresh});
  return out;
}

void on_config_reloaded(AppState& state, std::optional<agent::AgentConfig> config) { state.config = std::move(config); }

Effects on_service_state(AppState& state, effect::ServiceQuery purpose, ManagedServiceState observed,
                         const AppTime& now) {
  const ManagedServiceState previous = state.service_state;
  const bool was_active = state.runtime_active;
  state.service_state = observed;
  detail::set_runtime_active(state, is_active_service_state(observed), now);
  state.last_service_poll_at = now.steady;
  Effects out;
  if (state.runtime_active) {
    // A runtime that came back numbers its log lines from 1 again.
    if (!was_active) state.last_log_seq = 0;
    out.emplace_back(effect::SyncRuntimeState{});
  } else if (observed != ManagedServiceState::Unknown) {
    // Nothing the stopped runtime showed goes on: no sync will come to end it.
    detail::append(out, detail::end_runtime_view(state, now));
  }
  if (purpose == effect::ServiceQuery::Refresh) {
    out.emplace_back(effect::PushLog{LogLevel::Info, kService + " status: " + service_label(observed)});
  } else if (previous != observed) {
    out.emplace_back(effect::PushLog{LogLevel::Info, kService + " status changed to " + service_label(observed)});
  }
  return out;
}

void on_service_state_unanswered(AppState& state, const AppTime& now) { state.last_service_poll_at = now.steady; }

Effects sync_service_runtime_state(const AppState&) { return {effect::SyncRuntimeState{}}; }

Effects on_runtime_snapshot(AppState& state, const std::optional<service::ServiceRuntimeSnapshot>& snapshot,
                            const AppTime& now) {
  if (!snapshot) return {};
  const service::ServiceRuntimeSnapshot& s = *snapshot;
  state.state_from_service = s.running;
  if (s.running) state.token_input.clear();
  state.paused = s.paused;
  detail::set_runtime_active(state, s.running && state.service_state != ManagedServiceState::NotInstalled, now);
  state.connection = s.connection;

  Effects out = detail::observe_active_session(state, s.active_session_id, now);
  state.sessions_today = s.sessions_today;
  state.last_rtt_ms = s.last_rtt_ms;

  state.last_heartbeat_at.reset();
  if (s.last_heartbeat_unix_ms) {
    const std::uint64_t now_ms = unix_millis(now.wall);
    const std::uint64_t age_ms = now_ms > *s.last_heartbeat_unix_ms ? now_ms - *s.last_heartbeat_unix_ms : 0;
    state.last_heartbeat_at = now.steady - std::chrono::milliseconds(age_ms);
  }
  if (s.last_status_message && !s.last_status_message->empty()) state.status_text = *s.last_status_message;

  // A runtime that started afresh numbers its lines from 1 again.
  if (s.log_seq < state.last_log_seq) state.last_log_seq = 0;
  bool added = false;
  for (const service::RuntimeLogLine& line : s.recent_logs) {
    if (line.seq <= state.last_log_seq) continue;
    state.last_log_seq = line.seq;
    push_log(state, line.error ? LogLevel::Error : LogLevel::Info, line.text, now);
    // As the runtime's own last message renders it, so that one is not taken for a new line.
    state.last_runtime_log = line.error ? "[ERROR] " + line.text : line.text;
    added = true;
  }
  if (!added && s.last_log_message && !s.last_log_message->empty() && s.last_log_message != state.last_runtime_log) {
    const bool error = s.last_log_message->starts_with("[ERROR] ");
    push_log(state, error ? LogLevel::Error : LogLevel::Info, *s.last_log_message, now);
    state.last_runtime_log = s.last_log_message;
  }
  return out;
}

std::optional<std::string> service_call_label(const Effect& effect) {
  if (const auto* start = std::get_if<effect::StartService>(&effect)) {
    return start->purpose == effect::ServiceStart::RestartAction ? "Restarting " + kService + "…"
                                                                 : "Starting " + kService + "…";
  }
  if (const auto* stop = std::get_if<effect::StopService>(&effect)) {
    switch (stop->purpose) {
      case effect::ServiceStop::StopAction: return "Stopping " + kService + "…";
      case effect::ServiceStop::RestartAction: return "Restarting " + kService + "…";
      case effect::ServiceStop::SignOut: return std::string("Signing out of this device…");
    }
  }
  if (std::holds_alternative<effect::Uninstall>(effect)) return std::string("Uninstalling the host agent…");
  return std::nullopt;
}

Effects unenroll(const AppState& state) {
  if (state.service_state != ManagedServiceState::NotInstalled) {
    return {effect::StopService{effect::ServiceStop::SignOut}};
  }
  return {effect::DeleteConfig{}};
}

void on_config_deleted(AppState& state, const Status& deleted, const AppTime& now) {
  if (!deleted) {
    fail_with(state, "Failed to unenroll: ", deleted.error());
    return;
  }
  state.config.reset();
  state.state_from_service = false;
  state.status_text = "Unenrolled. Ready to enroll a new device.";
  state.token_input.clear();
  state.confirm_sign_out = false;
  push_log(state, LogLevel::Info, "Device unenrolled. Config file removed.", now);
}

Effects uninstall(const AppState&) { return {effect::Uninstall{}}; }

Effects on_uninstalled(AppState& state, const Status& uninstalled, const AppTime& now) {
  if (!uninstalled) {
    fail_with(state, "Failed to uninstall host agent: ", uninstalled.error());
    return {};
  }
  Effects out = detail::end_runtime_view(state, now);
  state.config.reset();
  state.token_input.clear();
  state.connection = service::ConnectionStatus::Disconnected;
  state.service_state = ManagedServiceState::NotInstalled;
  detail::set_runtime_active(state, false, now);
  state.state_from_service = false;
  state.confirm_sign_out = false;
  state.confirm_uninstall = false;
  state.status_text = "Host agent uninstalled from this Linux device.";
  push_log(state, LogLevel::Info, "Stopped background startup and removed local host-agent files.", now);
  state.quit_requested = true;
  return out;
}

}  // namespace zarn::app
