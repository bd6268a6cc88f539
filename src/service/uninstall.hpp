#pragma once

#include "agent/args.hpp"
#include "common/result.hpp"
#include "service/managed_service.hpp"

namespace zarn::service {

// The uninstall run mode: stops and removes the background runtime (package or per-user copy),
// then the configuration file and a legacy one. Blocking.
Status uninstall_host_agent(const agent::Args& args, const ServiceLifecycle& lifecycle = system_lifecycle());

}  // namespace zarn::service
