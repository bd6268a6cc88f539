#pragma once

#include "agent/control_plane/unattended_session.hpp"
#include "agent/enrollment/enrollment.hpp"

namespace zarn::modes {

// What the agent's run modes get from the entry point instead of reaching for process-wide
// state. Built once in main; tests build their own.
struct AgentEnvironment {
  // Runs each accepted technician session. Empty: every session fails with "Unattended
  // sessions are not available in this build".
  agent::UnattendedSessionRunner run_session;
  // Asks the background service whether it runs (enrollment-token resolution). Empty: no service.
  agent::ServiceRunningProbe service_running;
};

}  // namespace zarn::modes
