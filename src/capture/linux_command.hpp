#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace zarn::capture {

// Runs child programs for session discovery (loginctl, xset). argv[0] is looked up in PATH
// unless it contains a slash. No time limit; the caller's thread blocks until the child exits.

struct CommandOutput {
  int wait_status = 0;  // as from waitpid
  std::string standard_output;
};

// Captures standard output; standard error goes to /dev/null. Fails only when the program
// cannot be started.
Result<CommandOutput> run_capturing_output(const std::vector<std::string>& argv);

// Runs with the parent's environment changed only for the child: a value sets the variable,
// nullopt removes it; its output is discarded. Returns the wait status; fails only when the
// program cannot be started.
Result<int> run_with_environment(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::optional<std::string>>& changes);

bool exited_successfully(int wait_status);
// "exit status: 1" or "signal: 9 (SIGKILL)".
std::string exit_status_text(int wait_status);
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace zarn::capture
