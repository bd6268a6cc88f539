#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

// What the screens show for the current state: pure readings of AppState at a given instant.
namespace zarn::app {

// The view of the central panel, first match wins.
enum class AppView { Session, Enrollment, ManagedReady, Ready };
AppView choose_view(const AppState& state);

struct HeaderStatus {
  std::string label;
  std::string detail;
  PaletteRole colour = PaletteRole::TextMuted;

  bool operator==(const HeaderStatus&) const = default;
};
HeaderStatus header_status(const AppState& state, Instant now);

// "Offline", "Connecting", "Online" and their colours.
std::string_view connection_label(service::ConnectionStatus status);
PaletteRole connection_colour(service::ConnectionStatus status);

// "Not installed", "Stopped", "Running", "Starting", "Stopping", "Unknown".
std::string_view service_state_label(ManagedServiceState state);

// "{h}h {mm}m" from an hour on, "{m}m {ss}s" from a minute on, else "{s}s".
std::string format_duration(std::uint64_t seconds);
// The time since `since` in that format, "–" when there is none.
std::string elapsed_text(std::optional<Instant> since, Instant now);
// "none yet", or the time since the heartbeat followed by " ago".
std::string heartbeat_label(std::optional<Instant> at, Instant now);
// The uptime tile: time since the runtime was seen starting, "–" when it is not running.
inline std::string uptime_text(const AppState& state, Instant now) { return elapsed_text(state.agent_started_at, now); }
// The latency tile: "{} ms", "–" without a round trip.
std::string latency_text(const AppState& state);

// Which service controls can be used now.
bool can_start_service(const AppState& state);
bool can_stop_service(const AppState& state);
bool can_restart_service(const AppState& state);
bool can_toggle_pause(const AppState& state);

}  // namespace zarn::app
