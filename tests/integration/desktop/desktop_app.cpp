/*
 * Runs the built agent in desktop mode on its own Xvfb display and temporary home, and drives it
 * for the tests. The constructor assembles the child's environment, which start(), launch_again()
 * and run_second_launch() pass to every agent they start. The input helpers send xdotool commands
 * through xvfb_ and pace themselves on the frame counter the window writes to the probe file,
 * which parse_probe() reads back. launch() or wait_for_window() must run first, since every
 * window-level helper uses the window_id_ it sets. screenshot() and compare_with_reference() use
 * ImageMagick; PrivateSessionBus starts a dbus-daemon and the watcher script.
 */
#include "integration/desktop/desktop_app.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "service/control_client.hpp"

// Last: Xlib defines macros (Status, None) that clash with our names.
#include <X11/Xlib.h>

namespace zarn::desktop::test {
namespace {

namespace fs = std::filesystem;
namespace svc = service::test;
using namespace std::chrono_literals;
using zarn::test::run_command;

// Only the size is taken from the screen; every other Xvfb option keeps its default.
zarn::test::XvfbServer::Options screen_options(DesktopApp::Screen screen) {
  zarn::test::XvfbServer::Options options;
  options.width = screen.width;
  options.height = screen.height;
  return options;
}

// Each probe line starts with a kind: "frame N"; "rect NAME x y w h", kept by name, with a later
// duplicate replacing the earlier one; "mask NAME x y w h", whose name is dropped; any other word
// becomes a fact holding the rest of the line, so "view ready" gives facts["view"] == "ready". An
// empty or missing file leaves frame at 0.
Probe parse_probe(const std::string& text) {
  Probe probe;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "frame") {
      words >> probe.frame;
    } else if (kind == "rect" || kind == "mask") {
      std::string name;
      Rect rect;
      words >> name >> rect.x >> rect.y >> rect.w >> rect.h;
      if (kind == "rect") {
        probe.rects[name] = rect;
      } else {
        probe.masks.push_back(rect);
      }
    } else if (!kind.empty()) {
      std::string value;
      std::getline(words, value);
      // Only the one separating space is dropped; further spaces stay part of the value.
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      probe.facts[kind] = value;
    }
  }
  return probe;
}

// References are read from the source tree, while failing screenshots go to the build tree.
fs::path reference_dir() { return fs::path(ZARN_SOURCE_DIR) / "tests/integration/desktop/reference"; }
fs::path failure_dir() { return fs::path(ZARN_BINARY_DIR) / "tests/desktop-screens"; }

}  // namespace

// `why` must not be null; the agent binary is checked first, then each tool in order, and only the
// first missing item is reported.
bool desktop_tools_missing(std::string* why) {
  if (!fs::exists(svc::agent_binary())) {
    *why = "build ZarnHostAgent-Linux first";
    return true;
  }
  for (const char* tool : {"/usr/bin/import", "/usr/bin/compare", "/usr/bin/convert", "/usr/bin/xdotool",
                           "/usr/bin/xwininfo"}) {
    if (!fs::exists(tool)) {
      *why = std::string("missing ") + tool + " (scripts/install-deps)";
      return true;
    }
  }
  return false;
}

// xvfb_ is declared before home_, so the display exists first; home_ is ready before this body
// runs, which builds every path from it. Two separate free ports are taken for the command and
// service control ports; the latter is kept for the destructor.
DesktopApp::DesktopApp(Screen screen) : xvfb_(screen_options(screen)) {
  probe_path_ = home_.path() / "probe.txt";
  log_path_ = home_.path() / "agent.log";
  service_port_ = std::to_string(svc::free_port());
  // The background runtime the window starts captures this display; it wants an authority file.
  const fs::path authority = home_.path() / "Xauthority";
  // An empty authority file is enough for the runtime to find one.
  svc::write_text(authority, "");
  env_ = {{"DISPLAY", xvfb_.display()},
          {"XAUTHORITY", authority.string()},
          {"HOME", (home_.path() / "home").string()},
          {"ZARN_AGENT_HOME", (home_.path() / "data").string()},
          {"ZARN_LOCAL_COMMAND_PORT", std::to_string(svc::free_port())},
          {"ZARN_SERVICE_CONTROL_PORT", service_port_},
          {"ZARN_UI_PROBE_FILE", probe_path_.string()},
          // Nothing leaves the machine: update checks and the form default to a closed port.
          {"ZARN_SERVER_URL", "http://127.0.0.1:9"},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_DATA_HOME", std::nullopt},
          {"ZARN_AGENT_CONFIG_PATH", std::nullopt},
          {"ZARN_ENROLLMENT_TOKEN", std::nullopt},
          {"TEMP", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
          {"NO_AT_BRIDGE", "1"}};
}

// The SIGTERM goes only to a started agent that still runs, waiting up to 10 s. The control port
// is set in this test process's own environment so the query and stop reach this app's runtime,
// then unset again.
DesktopApp::~DesktopApp() {
  if (process_.pid() > 0 && process_.running()) (void)process_.stop(SIGTERM, 10s);
  // The runtime the window started outlives it by design; end it here.
  ::setenv("ZARN_SERVICE_CONTROL_PORT", service_port_.c_str(), 1);
  if (service::is_runtime_answer(service::query_service_state())) {
    (void)service::send_service_control_command(service::StopCommand{});
  }
  ::unsetenv("ZARN_SERVICE_CONTROL_PORT");
}

// The result of the wait is dropped; callers check window_id() for emptiness instead.
void DesktopApp::launch() {
  start();
  (void)wait_for_window();
}

void DesktopApp::start() {
  // O_CLOEXEC keeps this test's copy of the log out of other children; the one descriptor serves
  // as both output streams and is closed once the child has it.
  const int err = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process_ = zarn::test::ChildProcess::start({svc::agent_binary().string()}, env_, err, err);
  ::close(err);
}

// window_id_ is rewritten on each poll and holds the first match only; it can be left empty when
// the wait times out.
bool DesktopApp::wait_for_window() {
  return svc::wait_until(
      [&] {
        auto found = xvfb_.run({"xdotool", "search", "--name", "^Zarn Support Host Agent"});
        std::istringstream lines(found.output);
        std::getline(lines, window_id_);
        return found.exit_status == 0 && !window_id_.empty();
      },
      30s);
}

// This must run before launch(), since the window reads the scale only when it starts.
void DesktopApp::set_display_dpi(int dpi) {
  (void)xvfb_.run({"sh", "-c", "echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -merge"});
}

// Given entries override the window's; the probe file is removed so the second instance does not
// overwrite the first one's frames.
std::optional<int> DesktopApp::run_second_launch(const std::map<std::string, std::optional<std::string>>& env) {
  auto merged = env_;
  for (const auto& [key, value] : env) merged[key] = value;
  merged.erase("ZARN_UI_PROBE_FILE");
  auto second = zarn::test::ChildProcess::start({svc::agent_binary().string()}, merged);
  return second.wait_for_exit(30s);
}

// Unlike start(), the caller owns the returned process and stops it.
zarn::test::ChildProcess DesktopApp::launch_again(const fs::path& log) {
  const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto again = zarn::test::ChildProcess::start({svc::agent_binary().string()}, env_, err, err);
  ::close(err);
  return again;
}

// xdotool exits nonzero when nothing matches, which counts as no window; otherwise each non-empty
// line is one window.
int DesktopApp::window_count() const {
  auto found = xvfb_.run({"xdotool", "search", "--name", "^Zarn Support Host Agent"});
  if (found.exit_status != 0) return 0;
  std::istringstream lines(found.output);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.empty() ? 0 : 1;
  return count;
}

std::string DesktopApp::log() const { return svc::read_text(log_path_); }

Probe DesktopApp::probe() const { return parse_probe(svc::read_text(probe_path_)); }

// seen_at records the first frame that passes `done`; e.g. when frame 40 passes, the probe is
// returned once frame 42 or later is read. done is not checked again, so the returned probe need
// not still pass it. Frame 0 (no file yet) never counts.
std::optional<Probe> DesktopApp::wait_frame(const std::function<bool(const Probe&)>& done,
                                            std::chrono::milliseconds limit) {
  long seen_at = -1;
  Probe last;
  const bool ok = svc::wait_until(
      [&] {
        last = probe();
        if (seen_at < 0 && last.frame > 0 && done(last)) seen_at = last.frame;
        return seen_at >= 0 && last.frame >= seen_at + 2;
      },
      limit);
  if (!ok) return std::nullopt;
  return last;
}

std::optional<Probe> DesktopApp::wait_fact(const std::string& key, const std::string& value,
                                           std::chrono::milliseconds limit) {
  // A missing fact reads as "", so an empty `value` matches an absent key.
  return wait_frame([&](const Probe& p) { return p.fact(key) == value; }, limit);
}

bool DesktopApp::click(const std::string& widget) {
  const Probe now = probe();
  auto it = now.rects.find(widget);
  if (it == now.rects.end()) return false;
  // Integer centre: a rect at 10,20 of size 31x9 is clicked at (25,24).
  click_at(it->second.x + it->second.w / 2, it->second.y + it->second.h / 2);
  return true;
}

// Coordinates are relative to the window; each wait is capped at 5 s and a timeout is ignored.
void DesktopApp::click_at(int x, int y) {
  (void)xvfb_.run({"xdotool", "mousemove", "--window", window_id_, std::to_string(x), std::to_string(y)});
  // A frame with the pointer over the widget first, so the press lands on a hovered item.
  const long before = probe().frame;
  (void)svc::wait_until([&] { return probe().frame > before; }, 5s);
  (void)xvfb_.run({"xdotool", "click", "1"});
  // The toolkit takes the press and the release in frames of their own: what follows (keys for a
  // field the click activates) waits until both have been seen.
  const long clicked = probe().frame;
  (void)svc::wait_until([&] { return probe().frame > clicked + 1; }, 5s);
}

// Button 4 scrolls up and 5 down; e.g. steps = -3 sends three button-4 clicks 30 ms apart, and 0
// sends a repeat count of 0.
void DesktopApp::scroll_at(int x, int y, int steps) {
  (void)xvfb_.run({"xdotool", "mousemove", "--window", window_id_, std::to_string(x), std::to_string(y)});
  const long before = probe().frame;
  (void)svc::wait_until([&] { return probe().frame > before; }, 5s);
  (void)xvfb_.run({"xdotool", "click", "--repeat", std::to_string(steps < 0 ? -steps : steps), "--delay", "30",
                   steps < 0 ? "4" : "5"});
  const long clicked = probe().frame;
  (void)svc::wait_until([&] { return probe().frame > clicked + 1; }, 5s);
}

// No frame wait follows, so the caller waits for the text to show.
void DesktopApp::type(const std::string& text) { (void)xvfb_.run({"xdotool", "type", "--delay", "20", text}); }

void DesktopApp::key(const std::string& keys) {
  // The toolkit samples key state once per frame: each key is held until a frame has seen it.
  // Keys go down in order and come up in reverse, so the plain key never outlives its modifier:
  // on a loaded machine the server's auto-repeat then sent the held "a" of Ctrl+A on its own,
  // and it replaced the text Ctrl+A had selected.
  std::vector<std::string> held;
  // The search starts one past `start` so a '+' key survives: "ctrl+a" gives ctrl and a, "ctrl++"
  // gives ctrl and +.
  for (std::size_t start = 0;;) {
    const std::size_t plus = keys.find('+', start + 1);
    held.push_back(keys.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (const std::string& one : held) {
    (void)xvfb_.run({"xdotool", "keydown", one});
    // Two frames must pass after each keydown before the next key goes down.
    const long before = probe().frame;
    (void)svc::wait_until([&] { return probe().frame > before + 1; }, 5s);
  }
  // The releases follow one another without waiting for frames.
  for (auto it = held.rbegin(); it != held.rend(); ++it) (void)xvfb_.run({"xdotool", "keyup", *it});
}

// (3,400) in window coordinates is taken as a spot over no widget.
void DesktopApp::park_pointer() {
  (void)xvfb_.run({"xdotool", "mousemove", "--window", window_id_, "3", "400"});
}

// The close request goes straight to the window as a WM_PROTOCOLS client message; XSync flushes it
// before the display is closed. An unopenable display returns silently, and an empty window_id_
// makes std::stoul throw.
void DesktopApp::request_close() {
  Display* display = XOpenDisplay(xvfb_.display().c_str());
  if (display == nullptr) return;
  const Window window = std::stoul(window_id_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
}

// 11 is the length of "Map State: "; without the field the result is empty, and without a trailing
// newline the rest of the output is taken.
std::string DesktopApp::map_state() const {
  auto info = xvfb_.run({"xwininfo", "-id", window_id_});
  const auto at = info.output.find("Map State: ");
  if (at == std::string::npos) return {};
  const auto end = info.output.find('\n', at);
  return info.output.substr(at + 11, end - at - 11);
}

// Masks are drawn before the crop, so their coordinates are window-relative; hidden names missing
// from the probe are skipped. +repage drops the crop offset before the 50% scale, and -strip
// removes metadata. convert's result is not checked.
fs::path DesktopApp::screenshot(const std::string& name, const Probe& probe, std::optional<Rect> crop,
                               const std::vector<std::string>& hide) {
  const fs::path raw = home_.path() / (name + "-raw.png");
  const fs::path shot = home_.path() / (name + ".png");
  (void)xvfb_.run({"import", "-window", window_id_, "png:" + raw.string()});
  std::vector<std::string> argv{"/usr/bin/convert", raw.string(), "-fill", "black"};
  std::vector<Rect> masks = probe.masks;
  for (const std::string& widget : hide) {
    if (auto it = probe.rects.find(widget); it != probe.rects.end()) masks.push_back(it->second);
  }
  for (const Rect& m : masks) {
    argv.insert(argv.end(), {"-draw", "rectangle " + std::to_string(m.x) + "," + std::to_string(m.y) + " " +
                                          std::to_string(m.x + m.w) + "," + std::to_string(m.y + m.h)});
  }
  if (crop) {
    argv.insert(argv.end(), {"-crop", std::to_string(crop->w) + "x" + std::to_string(crop->h) + "+" +
                                          std::to_string(crop->x) + "+" + std::to_string(crop->y),
                             "+repage"});
  }
  argv.insert(argv.end(), {"-scale", "50%", "-strip", "png:" + shot.string()});
  (void)run_command(argv);
  return shot;
}

// With the update variable set the reference is overwritten and the comparison passes. Otherwise
// compare counts pixels differing by more than 12% (AE), printed on stderr, hence the 2>&1.
std::string DesktopApp::compare_with_reference(const fs::path& shot, const std::string& name) {
  const fs::path reference = reference_dir() / (name + ".png");
  if (const char* update = std::getenv("ZARN_UPDATE_REFERENCE_IMAGES"); update != nullptr && std::string(update) == "1") {
    fs::create_directories(reference_dir());
    fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
    return {};
  }
  if (!fs::exists(reference)) return "no reference image " + reference.string();
  auto size = run_command({"/usr/bin/identify", "-format", "%w %h", reference.string()});
  std::istringstream dims(size.output);
  long width = 0, height = 0;
  dims >> width >> height;
  // llvmpipe and font rounding move a few edge pixels; anything else is a real change.
  auto compared = run_command({"sh", "-c", "/usr/bin/compare -metric AE -fuzz 12% " + zarn::test::shell_quote(shot.string()) +
                                               " " + zarn::test::shell_quote(reference.string()) + " null: 2>&1"});
  // Output that is not a number leaves -1, which always fails.
  double differing = -1;
  try {
    differing = std::stod(compared.output);
  } catch (const std::exception&) {
  }
  // 0.4% of the reference's pixels: a 640x450 reference allows 1152 differing pixels.
  const double allowed = 0.004 * static_cast<double>(width * height);
  if (differing >= 0 && differing <= allowed) return {};
  fs::create_directories(failure_dir());
  fs::copy_file(shot, failure_dir() / (name + ".png"), fs::copy_options::overwrite_existing);
  return name + ": " + compared.output + " pixels differ (allowed " + std::to_string(static_cast<long>(allowed)) +
         "); actual image kept at " + (failure_dir() / (name + ".png")).string();
}

// dbus-daemon prints its address on descriptor 1, which is the address file; both waits ignore
// their timeouts.
PrivateSessionBus::PrivateSessionBus(const fs::path& dir, bool refuse_items) {
  const fs::path address_file = dir / "bus-address";
  const int out = ::open(address_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  daemon_ = zarn::test::ChildProcess::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                                            {}, out);
  ::close(out);
  svc::wait_until([&] { return svc::read_text(address_file).find('\n') != std::string::npos; }, 10s);
  address_ = svc::read_text(address_file);
  // Trailing newlines are trimmed; a file of newlines only yields an empty address.
  address_.erase(address_.find_last_not_of('\n') + 1);
  report_ = dir / "watcher-report.json";
  const fs::path ready = dir / "watcher-ready";
  watcher_ = zarn::test::ChildProcess::start(
      // Debian's interpreter: python3-dbus and python3-gi are installed for it.
      {"/usr/bin/python3", std::string(ZARN_SOURCE_DIR) + "/tests/integration/desktop/sni_watcher.py", report_.string(),
       ready.string(), refuse_items ? "refuse" : "accept"},
      {{"DBUS_SESSION_BUS_ADDRESS", address_}});
  svc::wait_until([&] { return fs::exists(ready); }, 10s);
}

}  // namespace zarn::desktop::test
