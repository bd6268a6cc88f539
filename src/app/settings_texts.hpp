#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "agent/config/config.hpp"
#include "app/app_state.hpp"

// Texts of the settings window: the copyable records and the readings of the readiness and
// history cards. Pure functions of their inputs.
namespace zarn::app {

// Seven lines "Tenant: …" to "State: …", values trimmed, fallbacks for empty ones.
std::string registration_details_text(const agent::AgentRegistrationConfig& registration);
// The "Copy list" text: device, host instance, server, the count and every active registration.
std::string msp_list_text(const agent::AgentConfig& config);
// The "Copy support details" text; `now_steady` dates the heartbeat.
std::string support_text(const AppState& state, const std::filesystem::path& config_path, Instant now_steady);

// The title line of the readiness card, first match wins.
struct ReadinessHeadline {
  std::string title;
  std::string description;
  PaletteRole colour = PaletteRole::Danger;
};
ReadinessHeadline readiness_headline(const AppState& state);
// The colour of the service-state row.
PaletteRole service_state_colour(ManagedServiceState state);

// A history row: badge text and colour by outcome, and the second line (relative start and,
// for an ended record, " · " and the duration). `now_unix` in seconds.
struct HistoryBadge {
  std::string text;
  PaletteRole colour = PaletteRole::Success;
};
HistoryBadge history_badge(const SessionRecord& record);
std::string relative_start(std::uint64_t started_at, std::uint64_t now_unix);
std::string history_detail(const SessionRecord& record, std::uint64_t now_unix);

// The tenant card's counts.
std::string active_connections_line(const agent::AgentConfig& config);
// "{} revoked registration(s) kept in history.", empty when there are none.
std::string revoked_line(const agent::AgentConfig& config);

}  // namespace zarn::app
