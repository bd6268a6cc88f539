/*
 * Derives the agent's directories and file paths from the environment on every call.
 * shared_host_agent_dir prefers ZARN_AGENT_HOME, then the legacy directory, and falls back to "."
 * last. The legacy directory is XDG_DATA_HOME or HOME with a fixed ZarnSupport/HostAgent suffix,
 * or else the running executable's directory. The path functions append fixed file names to these
 * directories.
 */
#include "common/paths.hpp"

#include <system_error>

#include "common/env.hpp"

namespace zarn {
namespace {

// The per-user data location shared by both directories.
std::optional<std::filesystem::path> user_data_dir() {
  if (auto xdg = env_var("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "ZarnSupport" / "HostAgent";
  if (auto home = env_var("HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / "ZarnSupport" / "HostAgent";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // /proc/self/exe links to the running binary; if it cannot be read, the result is nullopt.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::filesystem::path shared_host_agent_dir() {
  if (auto home = env_var("ZARN_AGENT_HOME")) return std::filesystem::path(*home);
  if (auto legacy = legacy_user_host_agent_dir()) return *legacy;
  return ".";
}

std::optional<std::filesystem::path> legacy_user_host_agent_dir() {
  if (auto dir = user_data_dir()) return dir;
  return executable_dir();
}

std::filesystem::path shared_host_agent_config_path() { return shared_host_agent_dir() / kConfigFileName; }

std::optional<std::filesystem::path> legacy_user_host_agent_config_path() {
  auto dir = legacy_user_host_agent_dir();
  if (!dir) return std::nullopt;
  return *dir / kConfigFileName;
}

std::filesystem::path shared_host_agent_binary_path() { return shared_host_agent_dir() / kAgentBinaryName; }

std::filesystem::path runtime_log_path() { return shared_host_agent_dir() / kRuntimeLogFileName; }

}  // namespace zarn
