/*
 * Starts a private Xvfb for one test and drives it through command-line X clients. The constructor
 * can first write a cookie file. It then launches Xvfb with -displayfd, so the server picks its
 * own display number and reports it back. Once the number is known, the cookie entry is renamed to
 * that display and the screen is split into xrandr monitors. Every later query goes through run,
 * which points DISPLAY and, when set, XAUTHORITY at this server; pointer and wait_pointer read the
 * cursor by spawning xdotool each time.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zarn::test {

XvfbServer::XvfbServer(Options options) {
  std::string cookie;
  // Any display name does for the server's copy: it loads every cookie in the file. Clients
  // look the cookie up by display, so the entry is renamed once the number is known.
  const std::string kPlaceholder = ":65000";
  // The cookie is written before Xvfb starts, so the file passed with -auth already holds it when
  // the server loads it.
  if (options.auth_cookie) {
    auth_dir_.emplace("zarn-xauth");
    xauthority_ = auth_dir_->path() + "/Xauthority";
    cookie = random_hex(16);
    auto added = run_command({"xauth", "-q", "-f", xauthority_, "add", kPlaceholder, ".", cookie});
    if (added.exit_status != 0) throw std::runtime_error("xauth add failed (is xauth installed?)");
  }

  int fds[2];
  // A plain pipe without close-on-exec, because Xvfb must inherit the write end whose number is
  // passed with -displayfd.
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp",
                                   "-screen", "0",
                                   std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                                       std::to_string(options.depth)};
  if (options.auth_cookie) argv.insert(argv.end(), {"-auth", xauthority_});
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  process_ = ChildProcess::start(argv, {}, devnull, devnull);
  ::close(devnull);
  ::close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  // Reads the display number one byte at a time and stops at a newline, end of file, a failed
  // read, or 10 seconds with no data; for example "1\n" yields "1" and the display ":1".
  while (::poll(&pfd, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
  if (options.auth_cookie) {
    auto added = run_command({"xauth", "-q", "-f", xauthority_, "add", display_, ".", cookie});
    if (added.exit_status != 0) throw std::runtime_error("xauth add " + display_ + " failed");
    // Skipped when the server happened to pick 65000 itself, because the add above has just
    // overwritten that same entry.
    if (display_ != kPlaceholder) run_command({"xauth", "-q", "-f", xauthority_, "remove", kPlaceholder});
  }
  for (std::size_t i = 0; i < options.monitors.size(); ++i) {
    const auto& m = options.monitors[i];
    // The xrandr geometry is width/mmwidth x height/mmheight+x+y, with pixel counts reused as
    // millimetres; {1024, 0, 800, 600} gives "800/800x600/600+1024+0".
    auto geometry = std::to_string(m.width) + "/" + std::to_string(m.width) + "x" + std::to_string(m.height) + "/" +
                    std::to_string(m.height) + "+" + std::to_string(m.x) + "+" + std::to_string(m.y);
    // Only the first monitor is bound to the output named "screen"; the others use "none".
    auto r = run({"xrandr", "--setmonitor", "zarn-test-" + std::to_string(i), geometry, i == 0 ? "screen" : "none"});
    if (r.exit_status != 0) throw std::runtime_error("xrandr --setmonitor failed");
  }
}

void XvfbServer::kill() { process_.stop(SIGKILL, std::chrono::seconds(5)); }

CommandResult XvfbServer::run(const std::vector<std::string>& argv) const {
  std::optional<std::string> xauthority;
  if (!xauthority_.empty()) xauthority = xauthority_;
  return run_command(argv, {{"DISPLAY", display_}, {"XAUTHORITY", xauthority}});
}

std::pair<int, int> XvfbServer::pointer() const {
  auto r = run({"xdotool", "getmouselocation", "--shell"});
  int x = -1;
  int y = -1;
  // Expects "X=...\nY=..." at the start of xdotool's shell output; any value sscanf cannot fill
  // stays -1.
  std::sscanf(r.output.c_str(), "X=%d\nY=%d", &x, &y);
  return {x, y};
}

bool XvfbServer::wait_pointer(int x, int y, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // With a zero or negative timeout the loop never runs, and the result is false without a single
  // look.
  while (std::chrono::steady_clock::now() < deadline) {
    auto [px, py] = pointer();
    if (std::abs(px - x) <= 1 && std::abs(py - y) <= 1) return true;
    // Polled: each look is one short xdotool run.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

XvfbServer::Options two_display_layout() {
  XvfbServer::Options options;
  // 1824 is the two widths side by side (1024 + 800), and 768 is the taller of the two heights.
  options.width = 1824;
  options.height = 768;
  options.monitors = {{0, 0, 1024, 768}, {1024, 0, 800, 600}};
  return options;
}

}  // namespace zarn::test
