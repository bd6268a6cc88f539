#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/config/config.hpp"
#include "app/app_state.hpp"

// Texts of the main window that are more than a field: pure functions, so the screens only
// lay them out.
namespace zarn::app {

// The text unchanged with at most `max_chars` Unicode scalar values, else its first
// `max_chars` - 1 followed by "…".
std::string truncate(std::string_view text, std::size_t max_chars);

// The first character (whole UTF-8 sequence) of `name`, for the ready view's avatar; empty for
// an empty name.
std::string avatar_initial(std::string_view name);

// The header's second line: the device name, "Unnamed device", "This device" or "Not enrolled".
std::string device_title(const AppState& state);
// The ready view: the device name or "Unnamed Device".
std::string ready_device_name(const agent::AgentConfig& config);
// "{device id cut to 14} · {n} tenant{s}".
std::string ready_identity_line(const agent::AgentConfig& config);

// "Activity · {n}".
std::string activity_title(std::size_t entries);
// "{build label} · build {build number}".
std::string footer_text();

// The add-access card's texts for a preflight action.
std::string access_request_description(std::string_view action);
std::string access_request_primary_label(std::string_view action);

// The percentage of the updates card: `fraction` × 100 as the shortest decimal that reads
// back as the same 32-bit float ("50", "12.5").
std::string progress_percent(float fraction);

}  // namespace zarn::app
