/*
 * Stops the background runtime and then removes it, then deletes the configuration and, if
 * present, a legacy configuration file. A failure to stop is ignored, but the first later failure
 * ends the run.
 */
#include "service/uninstall.hpp"

#include <system_error>

#include "agent/config.hpp"
#include "agent/paths.hpp"

namespace zarn::service {

Status uninstall_host_agent(const agent::Args& args, const ServiceLifecycle& lifecycle) {
  (void)stop_managed_service(lifecycle);
  if (auto removed = uninstall_managed_service(lifecycle); !removed) {
    return std::move(removed).context("Failed to remove Linux host-agent autostart");
  }
  if (auto deleted = agent::delete_config(args); !deleted) return deleted;
  const auto legacy = agent::legacy_user_host_agent_config_path();
  if (!legacy) return {};
  std::error_code ec;
  // A legacy path equal to the current one was already handled by delete_config. A missing file
  // counts as success.
  if (*legacy == agent::get_config_path(args) || !std::filesystem::exists(*legacy, ec)) return {};
  // remove returns false without an error when the file is already gone, which counts as success.
  if (!std::filesystem::remove(*legacy, ec) && ec) {
    return fail(Error(ec.message()).context("Failed to delete legacy config at " + legacy->string()));
  }
  return {};
}

}  // namespace zarn::service
