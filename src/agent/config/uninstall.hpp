#pragma once

#include "agent/config/args.hpp"
#include "common/result.hpp"
#include "service/managed_service.hpp"

namespace zarn::agent {

// The uninstall run mode: stops and removes the background runtime (package or per-user copy),
// then the configuration file and a legacy one. Blocking.
Status uninstall_host_agent(const Args& args,
                            const service::ServiceLifecycle& lifecycle = service::system_lifecycle());

}  // namespace zarn::agent
