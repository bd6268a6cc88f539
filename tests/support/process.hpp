#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::test {

// A child process owned by a test: started with argv, killed (SIGTERM, then SIGKILL) and reaped
// on destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  // `env_overrides` are added to (or replace in) the test's environment; an empty optional
  // value removes the variable.
  static ChildProcess start(const std::vector<std::string>& argv,
                            const std::map<std::string, std::optional<std::string>>& env_overrides = {},
                            int stdout_fd = -1, int stderr_fd = -1);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running();
  // Sends `signal` and waits up to `timeout` for the exit; returns the wait status if it ended.
  std::optional<int> stop(int signal, std::chrono::milliseconds timeout);
  // Waits for the process to exit by itself.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// `text` as one sh word: in single quotes, each single quote inside written as '\''.
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command to completion and returns its exit status and standard output.
struct CommandResult {
  int exit_status = -1;
  std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env_overrides = {});

}  // namespace zarn::test
