/*
 * Starts the built agent as a child process whose stdout and stderr both go to agent.log in its
 * home, and lets a test poll for its exit or wait for text in that log. The constructor picks
 * service or console arguments, layers the caller's environment over defaults and fixes the log
 * level. ended() and wait_for_output() may be called in any order and repeatedly: the first caches
 * the exit status, the second rereads the whole log each time and sleeps on inotify between reads.
 */
#include "support/console_agent.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace zarn::test {

// The log is truncated at start, so a home reused across runs shows only this run's output.
ConsoleAgent::ConsoleAgent(Options options) : log_path_(options.home + "/agent.log") {
  const std::string agent = std::string(ZARN_BINARY_DIR) + "/src/ZarnHostAgent-Linux";
  int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) throw std::runtime_error("cannot create " + log_path_);
  // Precedence for the log level: the option, then ZARN_TEST_AGENT_LOG, then "info"; the result
  // becomes SPDLOG_LEVEL.
  std::string level = options.log_filter;
  if (level.empty()) {
    const char* from_env = std::getenv("ZARN_TEST_AGENT_LOG");
    level = from_env != nullptr ? from_env : "info";
  }
  std::vector<std::string> argv{agent};
  if (options.service) {
    argv.push_back("--service");
  } else {
    argv.insert(argv.end(), {"--console", "--non-interactive"});
  }
  argv.insert(argv.end(), {"--server-url", options.server_url});
  if (!options.enrollment_token.empty()) argv.insert(argv.end(), {"--enrollment-token", options.enrollment_token});
  std::map<std::string, std::optional<std::string>> env{{"ZARN_AGENT_HOME", options.home},
                                                        {"ZARN_AGENT_CONFIG_PATH", std::nullopt},
                                                        {"ZARN_ENROLLMENT_TOKEN", std::nullopt},
                                                        {"DISPLAY", options.display},
                                                        {"XAUTHORITY", options.xauthority},
                                                        {"WAYLAND_DISPLAY", std::nullopt},
                                                        {"SPDLOG_LEVEL", level}};
  // Caller entries are applied last, so they override every default above, including the ones
  // given as nullopt.
  for (const auto& [name, value] : options.env) env[name] = value;
  process_ = ChildProcess::start(argv, env, log_fd, log_fd);
  ::close(log_fd);
}

// Once an exit has been seen the status is cached and later calls report it again without asking
// the process; until then each call checks without waiting. A clean exit reads "exit status 0".
std::optional<std::string> ConsoleAgent::ended() {
  if (!status_) status_ = process_.wait_for_exit(std::chrono::milliseconds(0));
  if (!status_) return std::nullopt;
  if (WIFSIGNALED(*status_)) {
    return "killed by signal " + std::to_string(WTERMSIG(*status_)) + " (" + ::strsignal(WTERMSIG(*status_)) + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(*status_));
}

std::string ConsoleAgent::output() const {
  std::ifstream in(log_path_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ConsoleAgent::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) throw std::runtime_error("inotify_init1 failed");
  // Watched before the first look, so a write between the two is never missed.
  if (::inotify_add_watch(watch, log_path_.c_str(), IN_MODIFY) < 0) {
    ::close(watch);
    throw std::runtime_error("cannot watch " + log_path_);
  }
  bool found = false;
  // The whole log is reread on every round, so text split across two writes is still found.
  while (!(found = output().find(text) != std::string::npos)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{watch, POLLIN, 0};
    // A timeout or interrupted poll loops back to look again; the deadline check above ends the
    // wait.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char events[4096];
    // The descriptor is non-blocking, so this drains queued events and stops once none are left,
    // keeping the next poll from returning at once.
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  ::close(watch);
  return found;
}

}  // namespace zarn::test
