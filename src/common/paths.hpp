#pragma once

#include <filesystem>
#include <optional>

namespace zarn {

inline constexpr const char* kConfigFileName = "zarn_agent_config.json";
inline constexpr const char* kRuntimeLogFileName = "zarn_host_agent_runtime.log";
inline constexpr const char* kAgentBinaryName = "ZarnHostAgent-Linux";

// Every location is derived from the environment on each call; nothing is cached, so a test
// (or a session switch) that changes the environment sees the new values at once.

// ZARN_AGENT_HOME as given (an empty value means the current directory); else the XDG data
// directory; else ~/.local/share; else the legacy directory; else ".".
std::filesystem::path shared_host_agent_dir();
// XDG data directory, ~/.local/share, or the directory of the running executable.
std::optional<std::filesystem::path> legacy_user_host_agent_dir();

std::filesystem::path shared_host_agent_config_path();
std::optional<std::filesystem::path> legacy_user_host_agent_config_path();
std::filesystem::path shared_host_agent_binary_path();
std::filesystem::path runtime_log_path();

}  // namespace zarn
