#include "app/settings_texts.hpp"

#include "app/presentation.hpp"
#include "app/screen_texts.hpp"
#include "common/build_info.hpp"

namespace zarn::app {
namespace {

std::string trimmed_or(std::string_view text, const char* fallback) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return fallback;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

void add_line(std::string& text, const std::string& line) {
  if (!text.empty()) text += '\n';
  text += line;
}

}  // namespace

std::string registration_details_text(const agent::AgentRegistrationConfig& r) {
  std::string text;
  add_line(text, "Tenant: " + trimmed_or(r.tenant_name, "Unlabeled MSP"));
  add_line(text, "Tenant ID: " + trimmed_or(r.tenant_id, "not assigned"));
  add_line(text, "Organization: " + trimmed_or(r.customer_org_name, "Default organization"));
  add_line(text, "Organization ID: " + trimmed_or(r.customer_org_id, "not assigned"));
  add_line(text, "Device ID: " + trimmed_or(r.device_id, "not assigned"));
  add_line(text, "Registration ID: " + trimmed_or(r.registration_id, "not assigned"));
  add_line(text, "State: " + trimmed_or(r.state, "active"));
  return text;
}

std::string msp_list_text(const agent::AgentConfig& config) {
  const auto active = agent::active_registrations(config);
  std::string text;
  add_line(text, "Device: " + trimmed_or(config.device_name, "Unnamed device"));
  add_line(text, "Host instance: " + trimmed_or(config.host_instance_id, "not assigned"));
  add_line(text, "Server: " + config.server_url);
  add_line(text, "Active MSPs: " + std::to_string(active.size()));
  for (const auto& registration : active) add_line(text, registration_details_text(registration));
  return text;
}

std::string support_text(const AppState& state, const std::filesystem::path& config_path, Instant now_steady) {
  std::string text;
  add_line(text, std::string("Host agent: ") + build::kBuildLabel + " build " + std::to_string(build::kBuildNumber));
  add_line(text, "Service: " + std::string(service_state_label(state.service_state)));
  add_line(text, std::string("Runtime: ") + (state.runtime_active ? "running" : "stopped"));
  add_line(text, "Connection: " + std::string(connection_label(state.connection)));
  add_line(text, "Latency: " + (state.last_rtt_ms ? std::to_string(*state.last_rtt_ms) + " ms" : std::string("unknown")));
  add_line(text, "Last heartbeat: " + heartbeat_label(state.last_heartbeat_at, now_steady));
  if (state.active_session_id) add_line(text, "Active session: " + *state.active_session_id);
  if (state.config) {
    const agent::AgentConfig& config = *state.config;
    const auto active = agent::active_registrations(config);
    add_line(text, "Device name: " + trimmed_or(config.device_name, "Unnamed device"));
    add_line(text, "Device ID: " + trimmed_or(config.device_id, "not assigned"));
    add_line(text, "Host instance: " + trimmed_or(config.host_instance_id, "not assigned"));
    add_line(text, "Server: " + config.server_url);
    add_line(text, "Config path: " + config_path.string());
    add_line(text, "Connected MSPs: " + std::to_string(active.size()));
    for (std::size_t i = 0; i < active.size(); ++i) {
      const auto& r = active[i];
      add_line(text, "MSP " + std::to_string(i + 1) + ": " + trimmed_or(r.tenant_name, "Unlabeled MSP") + " / " +
                         trimmed_or(r.customer_org_name, "Default organization") + " / state " +
                         trimmed_or(r.state, "active") + " / registration " +
                         trimmed_or(r.registration_id, "not assigned"));
    }
  }
  if (!state.logs.empty()) {
    add_line(text, "Recent activity:");
    const std::size_t first = state.logs.size() > 12 ? state.logs.size() - 12 : 0;
    for (std::size_t i = first; i < state.logs.size(); ++i) {
      const LogEntry& entry = state.logs[i];
      add_line(text, entry.error() ? "[ERROR] " + entry.message : entry.message);
    }
  }
  return text;
}

ReadinessHeadline readiness_headline(const AppState& state) {
  if (state.active_session_id) {
    return {"Technician connected", "A remote support session is currently active.", PaletteRole::Brand};
  }
  if (state.paused) {
    return {"Do Not Disturb", "Incoming unattended sessions are temporarily rejected.", PaletteRole::Warning};
  }
  if (!state.runtime_active) {
    return {"Runtime stopped", "The Host Agent is not currently accepting sessions.", PaletteRole::Danger};
  }
  if (state.connection == ConnectionStatus::Connected) {
    return {"Ready for support", "This PC is online and waiting for technician sessions.", PaletteRole::Success};
  }
  if (state.connection == ConnectionStatus::Connecting) {
    return {"Connecting", "The Host Agent is reconnecting to the control plane.", PaletteRole::Warning};
  }
  return {"Offline", "The Host Agent is running but not connected.", PaletteRole::Danger};
}

PaletteRole service_state_colour(ManagedServiceState state) {
  if (state == ManagedServiceState::NotInstalled) return PaletteRole::TextMuted;
  if (state == ManagedServiceState::Running) return PaletteRole::Success;
  return PaletteRole::Warning;
}

HistoryBadge history_badge(const SessionRecord& record) {
  if (record.outcome == "active") return {"Active", PaletteRole::Brand};
  if (record.outcome == "errored") return {"Errored", PaletteRole::Danger};
  return {"Ended", PaletteRole::Success};
}

std::string relative_start(std::uint64_t started_at, std::uint64_t now_unix) {
  // Also a start of 0 and a clock that went back.
  if (started_at == 0 || started_at - 1 >= now_unix) return "just now";
  const std::uint64_t d = now_unix - started_at;
  if (d < 60) return std::to_string(d) + "s ago";
  if (d < 3600) return std::to_string(d / 60) + "m ago";
  if (d < 86400) return std::to_string(d / 3600) + "h ago";
  return std::to_string(d / 86400) + "d ago";
}

std::string history_detail(const SessionRecord& record, std::uint64_t now_unix) {
  std::string text = relative_start(record.started_at, now_unix);
  if (record.ended_at) {
    const std::uint64_t duration = *record.ended_at > record.started_at ? *record.ended_at - record.started_at : 0;
    text += " · " + format_duration(duration);
  }
  return text;
}

std::string active_connections_line(const agent::AgentConfig& config) {
  return std::to_string(agent::active_registrations(config).size()) + " active MSP connection(s)";
}

std::string revoked_line(const agent::AgentConfig& config) {
  const std::size_t revoked = config.registrations.size() - agent::active_registrations(config).size();
  if (revoked == 0) return {};
  return std::to_string(revoked) + " revoked registration(s) kept in history.";
}

}  // namespace zarn::app
