/*
 * Chooses the server URL, enrollment token and device name for enrollment. Each is resolved in a
 * fixed priority order across command-line arguments, environment variables, staged enrollment
 * sources and the host name.
 */
#include <unistd.h>

#include <climits>
#include <utility>

#include "agent/config/config.hpp"
#include "agent/enrollment/enrollment_sources.hpp"
#include "agent/enrollment/launch_enrollment.hpp"
#include "common/env.hpp"

namespace zarn::agent {

std::string resolve_server_url(const Args& args) {
  if (args.server_url) return *args.server_url;
  if (auto from_env = env_var("ZARN_SERVER_URL")) return *from_env;
  if (auto staged = load_launch_enrollment_file(args)) return staged->enrollment.server_url;
  return default_server_url();
}

// An explicit token always wins. With a stored configuration, the staged token is never used. The
// service probe runs only when no --config-path is given; a probe error or a false answer both
// leave the staged token usable.
std::optional<std::string> resolve_enrollment_token(const Args& args, const ServiceRunningProbe& service_running) {
  std::optional<std::string> candidate = args.enrollment_token;
  if (!candidate) candidate = env_var("ZARN_ENROLLMENT_TOKEN");
  bool config_exists = load_config(args).has_value();
  bool service_runs = false;
  if (!args.config_path && service_running) {
    auto running = service_running();
    service_runs = running.ok() && *running;
  }
  if (config_exists) return candidate;
  auto staged = load_launch_enrollment_file(args);
  if (!staged || candidate) return candidate;
  if (service_runs) return std::nullopt;
  return staged->enrollment.token;
}

std::string device_name_from_host_name(std::optional<std::string_view> host_name) {
  if (!host_name) return "linux-pc";
  std::string trimmed = trim_copy(*host_name);
  return trimmed.empty() ? "linux-pc" : trimmed;
}

std::string detect_device_name() {
  // The buffer is one byte larger than the size passed, so the name is null-terminated even when
  // truncated.
  char buffer[HOST_NAME_MAX + 1] = {0};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return device_name_from_host_name(std::nullopt);
  return device_name_from_host_name(std::string_view(buffer));
}

}  // namespace zarn::agent
