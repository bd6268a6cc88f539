#pragma once

#include "agent/config/args.hpp"
#include "modes/agent_environment.hpp"
#include "common/async_runtime.hpp"

namespace zarn::modes {

// The managed-worker mode on the runtime created by the entry point; prints its failure.
void run_managed_worker_mode(AsyncRuntime& runtime, const agent::Args& args, const AgentEnvironment& environment);

// Asks the background service over its control channel whether it is running: the entry
// point's agent::ServiceRunningProbe. Blocking (one loopback round trip).
Result<bool> query_service_running();

}  // namespace zarn::modes
