#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace zarn {

// Child programs, run without a shell. argv[0] is looked up in PATH unless it contains a slash.
// Every call blocks the calling thread (any thread) until the child exits; there is no time limit.
// The child inherits the environment as it is at the moment of the start, read under the
// environment lock (common/env.hpp).

// "exit status: 1", "signal: 9 (SIGKILL)" (plus " (core dumped)" when it did), from a waitpid
// status; a negative status is "unknown wait status".
std::string exit_status_text(int wait_status);
// "No such file or directory (os error 2)": the form the session-discovery and capture errors
// have always shown.
std::string os_error_text(int error_number);

// How a finished program ended, as waitpid reported it (negative when the wait itself failed).
struct ProcessExit {
  int wait_status = -1;

  bool success() const;
  // The exit code; nullopt when a signal ended the program.
  std::optional<int> exit_code() const;
  std::string text() const { return exit_status_text(wait_status); }
};

struct ProgramOutput {
  ProcessExit exit;
  std::string standard_output;
};

// Runs with the parent's standard streams. Fails only when the program cannot be started
// ("failed to start <argv[0]>", caused by the system's error text) or cannot be waited for.
Result<ProcessExit> run_program(const std::vector<std::string>& argv);

// Captures standard output; standard input and error are /dev/null. Fails only when the
// program cannot be started ("... (os error N)").
Result<ProgramOutput> run_capturing_output(const std::vector<std::string>& argv);

// Runs with the parent's environment changed only for the child: a value sets the variable,
// nullopt removes it. All three standard streams are /dev/null. Fails only when the program
// cannot be started ("... (os error N)").
Result<ProcessExit> run_with_environment(const std::vector<std::string>& argv,
                                         const std::map<std::string, std::optional<std::string>>& changes);

// Starts `program` with `args`, working directory `cwd` and standard streams on /dev/null, and
// lets it run on its own: it is reparented away, so no handle or zombie stays behind, and it
// inherits no descriptor but the standard ones. Fails when the program cannot be started (the
// failure of exec is reported back).
Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd);

}  // namespace zarn
