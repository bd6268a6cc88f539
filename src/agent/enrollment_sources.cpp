/*
 * Picks the server URL, enrollment token and device name, each from the first source that has one:
 * command-line arguments, then the environment, then a staged launch enrollment file, then a
 * default. A process-wide probe, set through set_service_running_probe and read under probe_mutex,
 * tells token resolution whether a host-agent service is already running. When one is, the staged
 * token is not returned.
 */
#include <unistd.h>

#include <climits>
#include <mutex>
#include <utility>

#include "agent/enrollment.hpp"
#include "agent/launch_enrollment.hpp"
#include "common/env.hpp"

namespace zarn::agent {
namespace {

std::mutex probe_mutex;
ServiceRunningProbe service_probe;

Result<bool> ask_service_running() {
  ServiceRunningProbe probe;
  {
    std::lock_guard lock(probe_mutex);
    // Copies the probe under the lock and calls it outside, so a slow probe never holds
    // probe_mutex while another thread replaces it.
    probe = service_probe;
  }
  // The caller treats this failure the same as a service that is not running.
  if (!probe) return fail("no host-agent service client in this build");
  return probe();
}

}  // namespace

void set_service_running_probe(ServiceRunningProbe probe) {
  std::lock_guard lock(probe_mutex);
  service_probe = std::move(probe);
}

std::string resolve_server_url(const Args& args) {
  if (args.server_url) return *args.server_url;
  if (auto from_env = env_var("ZARN_SERVER_URL")) return *from_env;
  if (auto staged = load_launch_enrollment_file(args)) return staged->enrollment.server_url;
  return default_server_url();
}

// The explicit token, or else ZARN_ENROLLMENT_TOKEN, is returned (possibly empty) whenever a
// config loads. Without a config, a staged token is used only when there is no such candidate and
// no running service. The service is asked only when no config path was given.
std::optional<std::string> resolve_enrollment_token(const Args& args) {
  std::optional<std::string> candidate = args.enrollment_token;
  if (!candidate) candidate = env_var("ZARN_ENROLLMENT_TOKEN");
  bool config_exists = load_config(args).has_value();
  bool service_running = false;
  if (!args.config_path) {
    auto running = ask_service_running();
    service_running = running.ok() && *running;
  }
  if (config_exists) return candidate;
  auto staged = load_launch_enrollment_file(args);
  if (!staged || candidate) return candidate;
  if (service_running) return std::nullopt;
  return staged->enrollment.token;
}

// Example: " box " trims to "box"; a missing name or one that trims to nothing yields "linux-pc".
std::string device_name_from_host_name(std::optional<std::string_view> host_name) {
  if (!host_name) return "linux-pc";
  std::string trimmed = trim_copy(*host_name);
  return trimmed.empty() ? "linux-pc" : trimmed;
}

std::string detect_device_name() {
  // Zero-filled and passed one byte short, so the last byte stays a terminator even if gethostname
  // truncates without writing one.
  char buffer[HOST_NAME_MAX + 1] = {0};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return device_name_from_host_name(std::nullopt);
  return device_name_from_host_name(std::string_view(buffer));
}

}  // namespace zarn::agent
