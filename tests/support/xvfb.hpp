#pragma once

#include <string>
#include <vector>

#include "support/process.hpp"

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
  };
  explicit XvfbServer(Options options);
  XvfbServer() : XvfbServer(Options{}) {}
  ~XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // Kills the server (the test's "X went away").
  void kill();
  // Runs a command with DISPLAY pointing at this server; returns its output.
  CommandResult run(const std::vector<std::string>& argv) const;

 private:
  std::string display_;
  ChildProcess process_;
};

}  // namespace zarn::test
