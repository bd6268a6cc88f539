#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/config.hpp"
#include "service/connection_status.hpp"
#include "agent/events/enrollment_types.hpp"
#include "agent/events/update_status.hpp"
#include "app/app_time.hpp"
#include "app/palette.hpp"
#include "app/session_record.hpp"
#include "service/managed_service.hpp"

namespace zarn::app {

using service::ConnectionStatus;
using service::ManagedServiceState;

inline constexpr std::size_t kLogLimit = 1000;
inline constexpr std::size_t kHistoryLimit = 50;
// The one name the background runtime goes by in every text of the window.
inline constexpr const char* kServiceModeLabel = "Linux system service";

enum class LogLevel { Info, Error };

// One line of the log drawer.
struct LogEntry {
  std::string message;
  Instant at;
  LogLevel level = LogLevel::Info;

  bool error() const { return level == LogLevel::Error; }
  bool operator==(const LogEntry&) const = default;
};

// An add-access request handed over by a second launcher, waiting for the user's decision.
// `token` is a secret: it is never logged.
struct PendingAccessRequest {
  std::string server_url;
  std::string token;
  agent::EnrollmentPreflight preflight;

  bool operator==(const PendingAccessRequest&) const = default;
};

// Everything the window shows and its actions change. Plain data: owned by the UI thread and
// changed only by the transitions (transitions.hpp), which take the time as an input.
struct AppState {
  std::string server_url_input;
  std::string token_input;  // a secret: never logged
  std::string status_text;
  std::deque<LogEntry> logs;  // oldest first, at most kLogLimit
  std::string log_filter;
  std::vector<SessionRecord> history;  // oldest first, at most kHistoryLimit
  std::optional<agent::AgentConfig> config;
  std::optional<std::string> last_error;
  std::optional<PendingAccessRequest> pending_access_request;
  std::optional<std::string> active_session_id;
  std::optional<std::string> last_runtime_log;
  std::optional<std::string> update_error;
  std::optional<agent::UpdateStatus> update_status;
  std::optional<std::uint32_t> last_rtt_ms;
  std::optional<Instant> agent_started_at;
  std::optional<Instant> last_heartbeat_at;
  std::optional<Instant> last_service_poll_at;
  std::optional<Instant> session_started_at;
  std::optional<Instant> last_update_check_at;
  bool paused = false;
  std::size_t last_log_seq = 0;
  // The tray item runs (its shutdown handle lives with the loop); decides what closing does.
  bool tray_running = false;
  std::uint32_t sessions_today = 0;
  float update_progress = 0.0F;
  bool enrolling = false;
  bool runtime_active = false;
  bool state_from_service = false;
  bool confirm_sign_out = false;
  bool confirm_uninstall = false;
  bool quit_requested = false;
  bool dark_mode = false;
  Palette palette = light_palette();
  bool style_dirty = true;
  bool focus_requested = false;
  bool log_drawer_open = false;
  bool settings_open = false;
  bool update_checking = false;
  bool update_dialog_open = false;
  bool update_downloading = false;
  service::ConnectionStatus connection = service::ConnectionStatus::Disconnected;
  ManagedServiceState service_state = ManagedServiceState::NotInstalled;

  // Set by the loop: a service call runs on a worker or waits for its turn.
  bool service_call_pending = false;
  // Set by the loop while a service call of a user action (start, stop, restart, sign-out,
  // uninstall) runs: what the window shows meanwhile.
  std::optional<std::string> service_action;
  // Log lines pushed since start, including those trimmed or cleared since; lets the loop
  // tell which lines are new.
  std::uint64_t logs_pushed = 0;
};

// "Running" and "Starting" count as an active runtime.
bool is_active_service_state(ManagedServiceState state);

}  // namespace zarn::app
