#include "app/screen_texts.hpp"

#include <algorithm>
#include <charconv>

#include "common/build_info.hpp"

namespace zarn::app {
namespace {

// Bytes of the UTF-8 sequence starting with `lead`; stray bytes count as one.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string truncate(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t cut = 0;  // byte offset after max_chars - 1 characters
  for (std::size_t i = 0; i < text.size(); i += sequence_length(static_cast<unsigned char>(text[i]))) {
    if (max_chars > 0 && chars == max_chars - 1) cut = i;
    ++chars;
  }
  if (chars <= max_chars) return std::string(text);
  if (max_chars == 0) return {};
  return std::string(text.substr(0, cut)) + "…";
}

std::string avatar_initial(std::string_view name) {
  if (name.empty()) return {};
  return std::string(name.substr(0, std::min(name.size(), sequence_length(static_cast<unsigned char>(name[0])))));
}

std::string device_title(const AppState& state) {
  if (state.config) return state.config->device_name.empty() ? "Unnamed device" : state.config->device_name;
  return state.state_from_service ? "This device" : "Not enrolled";
}

std::string ready_device_name(const agent::AgentConfig& config) {
  return config.device_name.empty() ? "Unnamed Device" : config.device_name;
}

std::string ready_identity_line(const agent::AgentConfig& config) {
  const std::size_t tenants = agent::active_registrations(config).size();
  return truncate(config.device_id, 14) + " · " + std::to_string(tenants) + " tenant" + (tenants == 1 ? "" : "s");
}

std::string activity_title(std::size_t entries) { return "Activity · " + std::to_string(entries); }

std::string footer_text() {
  return std::string(build::kBuildLabel) + " · build " + std::to_string(build::kBuildNumber);
}

std::string access_request_description(std::string_view action) {
  if (action == "add-registration") {
    return "This will add the MSP to your existing Zarn Support Host Agent. It will not install a second copy.";
  }
  if (action == "already-registered") {
    return "This MSP is already connected. You can refresh the existing registration instead of creating a duplicate.";
  }
  return "This will enroll this machine into Zarn Support unattended access.";
}

std::string access_request_primary_label(std::string_view action) {
  return action == "already-registered" ? "Refresh access" : "Approve and add access";
}

std::string progress_percent(float fraction) {
  const float percent = fraction * 100.0F;
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, percent);
  if (error != std::errc{}) return "0";
  return std::string(text, end);
}

}  // namespace zarn::app
