#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/temp.hpp"

namespace zarn::test {

struct MonitorLayout {
  int x, y, width, height;
};

// A private Xvfb server for one test (started with -noreset, display number chosen by the
// server). With more than one monitor the screen is split with `xrandr --setmonitor`.
// Throws std::runtime_error when Xvfb cannot start; under CI=true tests must fail, not skip.
class XvfbServer {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
    int depth = 24;
    std::vector<MonitorLayout> monitors;  // empty: the one default monitor
    std::vector<std::string> extra_args;  // e.g. "-extension", "MIT-SHM"
    // Start with `-auth` and a fresh MIT-MAGIC-COOKIE-1: only clients given xauthority() get in.
    bool auth_cookie = false;
  };
  explicit XvfbServer(Options options);
  XvfbServer() : XvfbServer(Options{}) {}
  ~XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // The cookie file clients need (XAUTHORITY); empty without Options::auth_cookie.
  const std::string& xauthority() const { return xauthority_; }
  // Kills the server (the test's "X went away").
  void kill();
  // Runs a command with DISPLAY (and XAUTHORITY) pointing at this server; returns its output.
  CommandResult run(const std::vector<std::string>& argv) const;

  // The pointer's root position (xdotool), or (-1, -1) when it cannot be read.
  std::pair<int, int> pointer() const;
  // Polls the pointer until it sits within one pixel of (x, y).
  bool wait_pointer(int x, int y, std::chrono::milliseconds timeout) const;

 private:
  std::optional<ScratchDir> auth_dir_;  // declared first: removed after the server has stopped
  std::string xauthority_;
  std::string display_;
  ChildProcess process_;
};

// Two side-by-side monitors: display 0 at (0,0) 1024x768, display 1 at (1024,0) 800x600.
XvfbServer::Options two_display_layout();

}  // namespace zarn::test
