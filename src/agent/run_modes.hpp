#pragma once

#include "agent/args.hpp"

namespace zarn::agent {

enum class RunMode {
  Service,
  Uninstall,
  ManagedWorker,
  Console,
  Desktop,
};

// First match wins: service, uninstall, managed worker, console (--console or
// --non-interactive), otherwise the desktop application.
RunMode select_run_mode(const Args& args);

// Runs the selected mode to completion. Every failure ends as one line on standard error;
// nothing here ends the process.
void run_selected_mode(const Args& args);

}  // namespace zarn::agent
