#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integration/service/service_test_support.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace zarn::desktop::test {

// What the window reported about its last painted frame (ZARN_UI_PROBE_FILE).
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
struct Probe {
  long frame = 0;
  std::map<std::string, std::string> facts;
  std::map<std::string, Rect> rects;
  std::vector<Rect> masks;  // content that moves with time

  std::string fact(const std::string& key) const {
    auto it = facts.find(key);
    return it == facts.end() ? std::string() : it->second;
  }
};

// The built agent in desktop mode on a private Xvfb and home, reporting its frames through the
// probe file, with helpers to click and type into it (xdotool) and to take and compare
// screenshots. The background runtime it starts is stopped on destruction.
class DesktopApp {
 public:
  struct Options {
    std::map<std::string, std::optional<std::string>> env;  // added to the defaults
  };
  // The Xvfb screen, large enough for the window at the display scale the test sets.
  struct Screen {
    int width = 1280;
    int height = 900;
  };
  explicit DesktopApp(Screen screen);
  DesktopApp() : DesktopApp(Screen{}) {}
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  const zarn::test::XvfbServer& xvfb() const { return xvfb_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::map<std::string, std::optional<std::string>>& env() { return env_; }

  // Sets the display's Xft.dpi (xrdb), which the window reads as its content scale at launch.
  void set_display_dpi(int dpi);
  // Starts the agent without a mode flag and waits for its first painted frame and its window.
  void launch();
  // Runs a second launch of the agent with `env` added to the window's environment, to its exit
  // (it hands its enrollment token to the running window); its exit status.
  std::optional<int> run_second_launch(const std::map<std::string, std::optional<std::string>>& env);
  // Starts the agent without waiting for anything.
  void start();
  // Waits up to 30 s for a window of the agent; false when none shows.
  bool wait_for_window();
  // Starts one more agent with this one's environment, as a second launch by the same user,
  // writing its output to `log`.
  zarn::test::ChildProcess launch_again(const std::filesystem::path& log);
  // The windows of the agent on the display.
  int window_count() const;
  zarn::test::ChildProcess& process() { return process_; }
  std::string log() const;

  Probe probe() const;
  // Waits until a painted frame satisfies `done`, and until two more frames are painted after it
  // (so the screen shows it). Returns the probe of the last of those frames.
  std::optional<Probe> wait_frame(const std::function<bool(const Probe&)>& done, std::chrono::milliseconds limit);
  std::optional<Probe> wait_fact(const std::string& key, const std::string& value,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Clicks the centre of a named widget of the last frame; false when there is none.
  bool click(const std::string& widget);
  void click_at(int x, int y);
  // Turns the mouse wheel `steps` notches down (negative: up) with the pointer at (x, y), and
  // waits for a frame that has seen it.
  void scroll_at(int x, int y, int steps);
  void type(const std::string& text);
  // Presses and holds `keys` ("ctrl+a") until the window has painted a frame with them down.
  void key(const std::string& keys);
  // Moves the pointer where it hovers nothing.
  void park_pointer();
  // Asks the window manager protocol to close the window (WM_DELETE_WINDOW).
  void request_close();
  // "IsViewable" or "IsUnMapped".
  std::string map_state() const;

  // Screenshot of the window with the time-dependent areas blacked out, scaled to half size.
  // `crop` limits it to a rectangle of the window; the named widgets in `hide` are blacked out
  // too (what differs from one machine or run to the next).
  std::filesystem::path screenshot(const std::string& name, const Probe& probe, std::optional<Rect> crop = std::nullopt,
                                   const std::vector<std::string>& hide = {});
  // Compares the screenshot with tests/integration/desktop/reference/<name>.png; with
  // ZARN_UPDATE_REFERENCE_IMAGES=1 the reference is replaced instead. Empty when they match.
  std::string compare_with_reference(const std::filesystem::path& shot, const std::string& name);

  std::string window_id() const { return window_id_; }

 private:
  zarn::test::XvfbServer xvfb_;
  service::test::TempDir home_{"desktop-app"};
  std::filesystem::path probe_path_;
  std::filesystem::path log_path_;
  std::map<std::string, std::optional<std::string>> env_;
  zarn::test::ChildProcess process_;
  std::string window_id_;
  std::string service_port_;
};

// A session bus of its own (dbus-daemon) with the test StatusNotifierWatcher (sni_watcher.py) on
// it; both stopped on destruction. The watcher writes its report of the first registered item
// to report(). `refuse_items`: the watcher fails every registration.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& dir, bool refuse_items = false);
  const std::string& address() const { return address_; }
  const std::filesystem::path& report() const { return report_; }

 private:
  zarn::test::ChildProcess daemon_;
  zarn::test::ChildProcess watcher_;
  std::string address_;
  std::filesystem::path report_;
};

// Fails (under CI=true) or skips when the agent or a tool is missing.
bool desktop_tools_missing(std::string* why);

}  // namespace zarn::desktop::test
