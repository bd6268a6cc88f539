#include "support/console_agent.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zarn::test {

ConsoleAgent::ConsoleAgent(Options options) : log_path_(options.home + "/agent.log") {
  const std::string agent = std::string(ZARN_BINARY_DIR) + "/src/ZarnHostAgent-Linux";
  int log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) throw std::runtime_error("cannot create " + log_path_);
  const char* level = std::getenv("ZARN_TEST_AGENT_LOG");
  process_ = ChildProcess::start(
      {agent, "--console", "--non-interactive", "--server-url", options.server_url, "--enrollment-token",
       options.enrollment_token},
      {{"ZARN_AGENT_HOME", options.home},
       {"ZARN_AGENT_CONFIG_PATH", std::nullopt},
       {"DISPLAY", options.display},
       {"XAUTHORITY", options.xauthority},
       {"WAYLAND_DISPLAY", std::nullopt},
       {"SPDLOG_LEVEL", level != nullptr ? level : "info"}},
      log_fd, log_fd);
  ::close(log_fd);
}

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

}  // namespace zarn::test
