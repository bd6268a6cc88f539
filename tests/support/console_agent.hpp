#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "support/process.hpp"

namespace zarn::test {

// The agent executable of this build tree in console mode (or service mode), enrolling with a
// token at a development control plane, its output going to `<home>/agent.log`. Stopped on
// destruction.
class ConsoleAgent {
 public:
  struct Options {
    std::string home;  // ZARN_AGENT_HOME
    std::string server_url;
    std::string enrollment_token;  // empty: runs the configuration already in `home`
    std::string display;     // DISPLAY
    std::string xauthority;  // XAUTHORITY
    // SPDLOG_LEVEL for the agent; empty: ZARN_TEST_AGENT_LOG, else "info".
    std::string log_filter;
    // The service mode (`--service`, the runtime a desktop window attaches to) instead.
    bool service = false;
    // Added to the agent's environment (the service's control port).
    std::map<std::string, std::optional<std::string>> env = {};
  };
  explicit ConsoleAgent(Options options);

  pid_t pid() const { return process_.pid(); }
  // How the agent ended ("exit status N" or "killed by signal N (name)"), or nullopt while it
  // runs.
  std::optional<std::string> ended();
  // Everything the agent has written so far.
  std::string output() const;
  // Waits, on changes to the output, until it contains `text`; false at the timeout.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  std::string log_path_;
  ChildProcess process_;
  std::optional<int> status_;  // the wait status once it has ended
};

}  // namespace zarn::test
