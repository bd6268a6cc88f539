#include "agent/config/uninstall.hpp"

#include <system_error>

#include "agent/config/config.hpp"
#include "common/paths.hpp"

namespace zarn::agent {

Status uninstall_host_agent(const Args& args, const service::ServiceLifecycle& lifecycle) {
  (void)service::stop_managed_service(lifecycle);
  if (auto removed = service::uninstall_managed_service(lifecycle); !removed) {
    return std::move(removed).context("Failed to remove Linux host-agent autostart");
  }
  if (auto deleted = delete_config(args); !deleted) return deleted;
  const auto legacy = zarn::legacy_user_host_agent_config_path();
  if (!legacy) return {};
  std::error_code ec;
  if (*legacy == get_config_path(args) || !std::filesystem::exists(*legacy, ec)) return {};
  if (!std::filesystem::remove(*legacy, ec) && ec) {
    return fail(Error(ec.message()).context("Failed to delete legacy config at " + legacy->string()));
  }
  return {};
}

}  // namespace zarn::agent
