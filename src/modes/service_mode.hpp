#pragma once

#include "agent/config/args.hpp"
#include "modes/agent_environment.hpp"

namespace zarn::modes {

// The system-service mode: the control listener on the loopback port plus the managed worker
// in this process, until the worker returns (a Stop order, or a failure). Prints the failure on
// standard error; the process still ends normally.
void run_system_service(const agent::Args& args, const AgentEnvironment& environment);

}  // namespace zarn::modes
