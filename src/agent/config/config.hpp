#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/args.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace zarn::agent {

inline constexpr std::string_view kRegistrationRevoked = "revoked";

// The state a registration gets when its file entry has none.
std::string default_registration_state();

// One tenant registration. `api_key` is a secret: never log it.
struct AgentRegistrationConfig {
  std::string registration_id;
  std::string tenant_id;
  std::string tenant_name;
  std::string customer_org_id;
  std::string customer_org_name;
  std::string device_id;
  std::string api_key;
  std::string state = default_registration_state();
  std::string device_label;

  bool usable() const { return state != kRegistrationRevoked; }
  bool operator==(const AgentRegistrationConfig&) const = default;
};

// The stored enrollment state. `device_id`/`api_key` mirror the first usable registration
// for older single-tenant readers. `api_key` is a secret: never log it.
struct AgentConfig {
  std::string installation_id;
  std::string host_instance_id;
  std::string server_url;
  std::string device_name;
  std::vector<AgentRegistrationConfig> registrations;
  std::string device_id;
  std::string api_key;

  bool operator==(const AgentConfig&) const = default;
};

// JSON in the file's key order (snake_case).
Json to_json(const AgentConfig& config);
// Strict: duplicate keys, wrong types, a missing `server_url` or a registration without
// `device_id`/`api_key` are errors. Unknown keys are ignored.
Result<AgentConfig> parse_agent_config(std::string_view text);
// Pretty JSON, two-space indentation, no trailing newline.
std::string serialize_agent_config(const AgentConfig& config);

// The --config-path option, else ZARN_AGENT_CONFIG_PATH, else the default file.
std::filesystem::path get_config_path(const Args& args);

// The normalised stored record, or none when there is no readable, valid file. Falls back to
// the legacy file only when no path was chosen explicitly. Never writes.
std::optional<AgentConfig> load_config(const Args& args, const Clock& clock = system_clock());

// Writes the normalised record atomically (temporary file in the same directory, then
// rename); the file is owner-only (0600).
Status save_config(const Args& args, const AgentConfig& config, const Clock& clock = system_clock());

// Removes the file; a missing file is success.
Status delete_config(const Args& args);

// Migrates single-tenant records, mirrors the first usable registration into the top-level
// fields and generates missing identities from the clock.
AgentConfig normalize(AgentConfig config, const Clock& clock = system_clock());

// Registrations not revoked, in stored order.
std::vector<AgentRegistrationConfig> active_registrations(const AgentConfig& config);

void push_unique_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path);

}  // namespace zarn::agent
