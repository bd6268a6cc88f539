#include "app/presentation.hpp"

#include <cstdio>

namespace zarn::app {
namespace {

constexpr const char* kEnDash = "–";

std::uint64_t whole_seconds_between(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

}  // namespace

AppView choose_view(const AppState& state) {
  if (state.active_session_id) return AppView::Session;
  if (!state.config && !state.state_from_service) return AppView::Enrollment;
  if (!state.config) return AppView::ManagedReady;
  return AppView::Ready;
}

HeaderStatus header_status(const AppState& state, Instant now) {
  if (state.paused) return {"Do Not Disturb", "Rejecting incoming support sessions", PaletteRole::Warning};
  if (state.active_session_id) {
    std::string detail = "Technician connected · " + elapsed_text(state.session_started_at, now);
    if (state.last_rtt_ms) detail += " · " + std::to_string(*state.last_rtt_ms) + " ms";
    return {"In session", detail, PaletteRole::Brand};
  }
  if (state.enrolling) return {"Working", state.status_text, PaletteRole::Warning};
  if (state.service_action) return {"Working", *state.service_action, PaletteRole::Warning};
  if (!state.config && !state.state_from_service) {
    return {"Not enrolled", "Paste your enrollment token to connect this PC", PaletteRole::TextMuted};
  }
  if (state.connection == service::ConnectionStatus::Disconnected && state.runtime_active) {
    return {"Reconnecting", "Temporarily offline · retrying", PaletteRole::Warning};
  }
  if (state.connection == service::ConnectionStatus::Connecting) {
    return {"Connecting", "Reaching the Zarn Support network…", PaletteRole::Warning};
  }
  if (state.connection == service::ConnectionStatus::Connected && state.runtime_active) {
    return {"Online", "Ready for technician sessions", PaletteRole::Success};
  }
  return {"Idle", "Runtime stopped", PaletteRole::TextMuted};
}

std::string_view connection_label(service::ConnectionStatus status) {
  switch (status) {
    case service::ConnectionStatus::Disconnected: return "Offline";
    case service::ConnectionStatus::Connecting: return "Connecting";
    case service::ConnectionStatus::Connected: return "Online";
  }
  return "Offline";
}

PaletteRole connection_colour(service::ConnectionStatus status) {
  switch (status) {
    case service::ConnectionStatus::Disconnected: return PaletteRole::TextMuted;
    case service::ConnectionStatus::Connecting: return PaletteRole::Warning;
    case service::ConnectionStatus::Connected: return PaletteRole::Success;
  }
  return PaletteRole::TextMuted;
}

std::string_view service_state_label(ManagedServiceState state) { return service::managed_service_state_label(state); }

std::string format_duration(std::uint64_t seconds) {
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lluh %02llum", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds % 3600 / 60));
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%llum %02llus", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(seconds));
  }
  return text;
}

std::string elapsed_text(std::optional<Instant> since, Instant now) {
  if (!since) return kEnDash;
  return format_duration(whole_seconds_between(*since, now));
}

std::string heartbeat_label(std::optional<Instant> at, Instant now) {
  if (!at) return "none yet";
  return format_duration(whole_seconds_between(*at, now)) + " ago";
}

std::string latency_text(const AppState& state) {
  if (!state.last_rtt_ms) return kEnDash;
  return std::to_string(*state.last_rtt_ms) + " ms";
}

bool can_start_service(const AppState& state) {
  if (state.service_action) return false;
  return state.service_state == ManagedServiceState::NotInstalled || state.service_state == ManagedServiceState::Stopped;
}

bool can_stop_service(const AppState& state) {
  return !state.service_action && is_active_service_state(state.service_state);
}

bool can_restart_service(const AppState& state) {
  return !state.service_action && state.service_state != ManagedServiceState::NotInstalled;
}

bool can_toggle_pause(const AppState& state) {
  if (state.enrolling) return false;
  return state.service_state == ManagedServiceState::NotInstalled || state.runtime_active;
}

}  // namespace zarn::app
