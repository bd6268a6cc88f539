#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent/events/app_event.hpp"
#include "service/runtime_snapshot.hpp"
#include "app/app_state.hpp"
#include "app/effects.hpp"
#include "common/result.hpp"

// The desktop application's behaviour as plain functions of (state, input, time). Nothing here
// reads a clock, touches a file or a socket, or knows about a window: an input that needs the
// outside world returns an effect, and the loop (host_agent_app.hpp) hands the outcome back to
// the matching `on_*` function. All of these run on the UI thread.
namespace zarn::app {

// What the loop gathered before the window opens.
struct StartupFacts {
  std::optional<agent::AgentConfig> config;
  ManagedServiceState service_state = ManagedServiceState::NotInstalled;
  // The running service's state, when its query-state answer carried one.
  std::optional<service::ServiceRuntimeSnapshot> service_snapshot;
  std::string resolved_server_url;
  std::optional<std::string> resolved_token;
  bool dark_mode = false;
  std::vector<SessionRecord> history;
};

struct Startup {
  AppState state;
  Effects effects;
};

// Fills every field and decides the first actions (update check, service start or sync).
Startup initial_state(StartupFacts facts, const AppTime& now);
// The tray item started (or failed with the error). `awaiting_registration`: the desktop has
// not taken the item yet; closing does not hide the window until it has.
void on_tray_started(AppState& state, const Status& started, const AppTime& now, bool awaiting_registration = false);
// The desktop took the tray item, or refused it (the window then refuses to hide).
void on_tray_registration(AppState& state, const Status& registered, const AppTime& now);
// What the window shows while a service call of a user action runs; none for other effects.
std::optional<std::string> service_call_label(const Effect& effect);

// --- the frame -----------------------------------------------------------------------------
// Before the event channel is drained: the daily count rolls over, the style is applied and a
// close request is handled (`close_requested`: the user asked to close the window this frame).
Effects begin_frame(AppState& state, bool close_requested, const AppTime& now);
// After the events: the update schedule, the service poll and the focus request.
Effects end_frame(AppState& state, const AppTime& now);
// The window repaints at least this often: 80 ms while a session runs, else 500 ms.
std::chrono::milliseconds repaint_interval(const AppState& state);

inline constexpr std::chrono::milliseconds kServicePollInterval{500};

// --- events from the channel ---------------------------------------------------------------
Effects apply_event(AppState& state, const agent::AppEvent& event, const AppTime& now);

// --- actions of the screens ----------------------------------------------------------------
void push_log(AppState& state, LogLevel level, std::string text, const AppTime& now);
Effects begin_enrollment_with(AppState& state, const std::string& server_url, const std::string& token);
Effects request_enrollment_preview(const std::string& server_url, const std::string& token);
Effects toggle_pause(AppState& state, const AppTime& now);
Effects request_reconnect(const AppState& state);
Effects start_service(const AppState& state);
Effects stop_service(const AppState& state);
Effects restart_service(const AppState& state);
Effects refresh_service_state(const AppState& state);
Effects sync_service_runtime_state(const AppState& state);
Effects unenroll(const AppState& state);
Effects uninstall(const AppState& state);
Effects approve_access_request(AppState& state, const AppTime& now);
void dismiss_access_request(AppState& state, const AppTime& now);
Effects toggle_dark_mode(AppState& state);
void toggle_log_drawer(AppState& state);
void clear_logs(AppState& state);
Effects trigger_update_check(AppState& state, const AppTime& now);
// `signature`: the offer's package signature, checked when this build has a release key.
Effects trigger_update_download(AppState& state, const std::string& url, const std::optional<std::string>& sha256,
                                const std::string& format, const std::optional<std::string>& signature = std::nullopt);
// The window closes for good.
Effects on_exit(AppState& state);

// --- outcomes of the loop's blocking calls -------------------------------------------------
Effects on_pause_answer(AppState& state, const Result<service::ServiceRuntimeSnapshot>& answer, const AppTime& now);
// Any answer of the service counts as success.
void on_reconnect_answer(AppState& state, const Status& answer, const AppTime& now);
Effects on_service_started(AppState& state, effect::ServiceStart purpose, const Status& started, const AppTime& now);
Effects on_service_stopped(AppState& state, effect::ServiceStop purpose, const Status& stopped, const AppTime& now);
Effects on_service_state(AppState& state, effect::ServiceQuery purpose, ManagedServiceState observed,
                         const AppTime& now);
// The service state query got no answer in time (a busy runtime): what the window knew stays.
void on_service_state_unanswered(AppState& state, const AppTime& now);
// The query-state answer of sync_service_runtime_state; none when the service did not answer
// with a state.
Effects on_runtime_snapshot(AppState& state, const std::optional<service::ServiceRuntimeSnapshot>& snapshot,
                            const AppTime& now);
void on_config_reloaded(AppState& state, std::optional<agent::AgentConfig> config);
void on_config_deleted(AppState& state, const Status& deleted, const AppTime& now);
Effects on_uninstalled(AppState& state, const Status& uninstalled, const AppTime& now);

}  // namespace zarn::app
