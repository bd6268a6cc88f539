#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace zarn::service {

// How a finished program ended: its exit code, or none when a signal ended it.
struct ProgramExit {
  std::optional<int> code;
  int signal = 0;
  bool success() const { return code == 0; }
  // "exit status: 1" or "signal: 9".
  std::string describe() const;
};

// Runs `argv[0]`, looked up on PATH, with the remaining entries as its arguments (no shell), and
// waits for it. Fails only when the program cannot be started. Blocking; any thread.
Result<ProgramExit> run_program(const std::vector<std::string>& argv);

// Starts `program` with `args`, working directory `cwd` and standard streams on /dev/null, and
// lets it run on its own: it is reparented away, so no handle or zombie stays behind. Fails when
// the program cannot be started (the failure of exec is reported back).
Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd);

}  // namespace zarn::service
