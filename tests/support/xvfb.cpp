#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace zarn::test {

XvfbServer::XvfbServer(Options options) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp",
                                   "-screen", "0",
                                   std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                                       std::to_string(options.depth)};
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  process_ = ChildProcess::start(argv, {}, devnull, devnull);
  ::close(devnull);
  ::close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (::poll(&pfd, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
  for (std::size_t i = 0; i < options.monitors.size(); ++i) {
    const auto& m = options.monitors[i];
    auto geometry = std::to_string(m.width) + "/" + std::to_string(m.width) + "x" + std::to_string(m.height) + "/" +
                    std::to_string(m.height) + "+" + std::to_string(m.x) + "+" + std::to_string(m.y);
    auto r = run({"xrandr", "--setmonitor", "zarn-test-" + std::to_string(i), geometry, i == 0 ? "screen" : "none"});
    if (r.exit_status != 0) throw std::runtime_error("xrandr --setmonitor failed");
  }
}

void XvfbServer::kill() { process_.stop(SIGKILL, std::chrono::seconds(5)); }

CommandResult XvfbServer::run(const std::vector<std::string>& argv) const {
  return run_command(argv, {{"DISPLAY", display_}, {"XAUTHORITY", std::nullopt}});
}

}  // namespace zarn::test
