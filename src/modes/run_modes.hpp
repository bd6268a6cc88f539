#pragma once

#include "agent/config/args.hpp"
#include "modes/agent_environment.hpp"

namespace zarn::modes {

enum class RunMode {
  Service,
  Uninstall,
  ManagedWorker,
  Console,
  Desktop,
};

// First match wins: service, uninstall, managed worker, console (--console or
// --non-interactive), otherwise the desktop application.
RunMode select_run_mode(const agent::Args& args);

// Whether the mode runs the agent task, and so technician sessions: the desktop application
// leaves them to its background runtime and never loads the WebRTC stack.
bool mode_runs_sessions(RunMode mode);

// Runs the selected mode to completion with what the entry point built for it. Every failure
// ends as one line on standard error; nothing here ends the process.
void run_selected_mode(const agent::Args& args, const AgentEnvironment& environment);

}  // namespace zarn::modes
