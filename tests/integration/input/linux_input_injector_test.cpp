/*
 * Checks the Linux input injector against real Xvfb servers. It covers where pointer coordinates
 * land for each value of the shared active-display counter on a two-monitor layout, which X events
 * keys, buttons and the wheel produce through KeyboardState, and that held input is released when
 * KeyboardState is destroyed. It also checks moving to a new X server found through a fake /proc
 * tree and loginctl script, and the error chain when none is found. The fixture's temporary
 * directory holds an empty Xauthority file and those discovery fakes. use_display must run before
 * an injector is created, because enumerate_displays reads the DISPLAY it sets.
 */
#include "input/linux_input_injector.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "capture/x11_capture_backend.hpp"
#include "desktop_session/graphical_session.hpp"
#include "input/keyboard_state.hpp"
#include "support/log_capture.hpp"
#include "integration/capture/x_test_client.hpp"
#include "integration/input/x_event_recorder.hpp"
#include "support/proc_fixture.hpp"

namespace zarn::input {
namespace {

using Events = std::vector<std::string>;
using test::XvfbServer;

// The defaulted equality lets EXPECT_EQ compare whole positions.
struct Point {
  int x, y;
  bool operator==(const Point&) const = default;
};

// Parses xdotool's space-separated "x:N y:N …" output, so "x:640 y:360 screen:0" gives {640, 360}.
// If a field is missing, its coordinate stays -1.
Point pointer_of(const XvfbServer& xvfb) {
  auto result = xvfb.run({"xdotool", "getmouselocation"});
  Point p{-1, -1};
  std::istringstream in(result.output);
  std::string field;
  while (in >> field) {
    if (field.rfind("x:", 0) == 0) p.x = std::stoi(field.substr(2));
    if (field.rfind("y:", 0) == 0) p.y = std::stoi(field.substr(2));
  }
  return p;
}

class InjectorTest : public ::testing::Test {
 protected:
  // An empty Xauthority file gives every display and discovery step a real path to name.
  InjectorTest() {
    auth = (dir.path() / "Xauthority").string();
    test::write_file(auth, "");
  }
  // Sets the process environment globally and removes WAYLAND_DISPLAY, leaving only the X display
  // to be found.
  void use_display(const std::string& display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XAUTHORITY", auth.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // The next discovery by an injector of this fixture finds `display` through a stand-in logind
  // session; before, it finds nothing.
  void discovery_finds(const std::string& display) {
    // Process 100 carries XAUTHORITY=auth, and the fake loginctl names it as the Leader of session
    // c1 on seat0 with the given Display. That is how the switch log at the end can report `auth`.
    test::ProcFixture fixture(dir.path() / "proc");
    fixture.add_process("100", "/usr/bin/session", {"session"}, {"XAUTHORITY=" + auth});
    test::write_fake_loginctl(dir.path(), {{"show-seat seat0 --property=ActiveSession --value", "c1"},
                                           {"show-session c1 --property=Display --value", display},
                                           {"show-session c1 --property=Leader --value", "100"}});
  }
  // Falls back to an empty display list when enumeration fails; the EXPECT has already recorded
  // that failure. Discovery reads only the fixture's proc tree and loginctl script.
  std::unique_ptr<LinuxInputInjector> injector_for_current_display(ActiveDisplayValue active) {
    auto displays = capture::X11CaptureBackend::enumerate_displays();
    EXPECT_TRUE(displays);
    return LinuxInputInjector::create(displays ? *displays : std::vector<capture::DisplayInfo>{}, std::move(active),
                                      desktop_session::DiscoverySources{dir.path() / "proc", (dir.path() / "loginctl").string()});
  }

  test::TempDir dir;
  std::string auth;
};

TEST_F(InjectorTest, PointerLandsWhereTheLayoutSays) {
  // The virtual screen is 3200x1080, holding a 1920x1080 monitor at (0,0) and a 1280x1024 monitor
  // at (1920,0).
  ZARN_START_XVFB(xvfb, XvfbServer::Options{3200, 1080, 24, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, {}});
  use_display(xvfb->display());
  auto active = std::make_shared<std::atomic<std::uint64_t>>(1);
  test::LogCapture log(log::kInput);
  auto injector = injector_for_current_display(active);
  EXPECT_EQ(injector->name(), "Linux X11 libxdo");
  EXPECT_EQ(log.count_containing("Linux input injector initialized: virt 3200x1080 @ (0,0) across 2 display(s)"), 1);

  struct Case {
    std::uint64_t active;
    std::int32_t x, y;
    Point expected;
  };
  // With active 1, (100,50) lands at (2020,50), offset by the second monitor's origin. (5000,-3)
  // clamps to (3199,0). All displays clamps (3300,1200) to (3199,1079). Active 0 and the unknown
  // index 9 leave the point unchanged.
  const Case cases[] = {{1, 100, 50, {2020, 50}},
                        {1, 5000, -3, {3199, 0}},
                        {kAllDisplaysActive, 3300, 1200, {3199, 1079}},
                        {0, 640, 360, {640, 360}},
                        {9, 17, 18, {17, 18}}};
  for (const auto& c : cases) {
    // The injector shares this counter, so each case changes the active display without creating a
    // new injector.
    active->store(c.active);
    auto moved = injector->inject_pointer(c.x, c.y);
    ASSERT_TRUE(moved) << moved.error().render();
    EXPECT_EQ(pointer_of(*xvfb), c.expected) << c.x << "," << c.y << " on " << c.active;
  }
}

TEST_F(InjectorTest, KeysButtonsAndWheelReachAnXClient) {
  ZARN_START_XVFB(xvfb, XvfbServer::Options{800, 600, 24, {}, {}});
  use_display(xvfb->display());
  test::XEventRecorder recorder(xvfb->display());
  ASSERT_TRUE(recorder.ok());
  KeyboardState keyboard(injector_for_current_display(std::make_shared<std::atomic<std::uint64_t>>(0)));
  test::LogCapture log(log::kInput);

  // Key codes 92 and 108 have no Linux mapping and must produce no X events. The two Scroll events
  // together produce three wheel clicks on button 5.
  for (const InputEvent& event : std::vector<InputEvent>{
           KeyDown{16}, KeyDown{65}, KeyUp{65}, KeyUp{16}, KeyDown{13}, KeyDown{92}, KeyUp{92}, KeyDown{108},
           MouseDown{MouseButton::kLeft, 10.0, 20.0}, MouseUp{MouseButton::kLeft, {}, {}},
           MouseDown{MouseButton::kRight, {}, {}}, MouseUp{MouseButton::kRight, {}, {}}, Scroll{-250, {}, {}},
           Scroll{0, {}, {}}}) {
    auto injected = keyboard.inject_event(event);
    ASSERT_TRUE(injected) << debug_string(event) << ": " << injected.error().render();
  }
  // Waits until 16 events have arrived. "+shift" marks events recorded while Shift was held.
  EXPECT_EQ(recorder.settle(16),
            (Events{"press Shift_L", "press a +shift", "release a +shift", "release Shift_L +shift", "press Return",
                    "release Return", "button-press 1", "button-release 1", "button-press 3", "button-release 3",
                    "button-press 5", "button-release 5", "button-press 5", "button-release 5", "button-press 5",
                    "button-release 5"}));
  EXPECT_EQ(log.count_containing("Unsupported DOM keyCode for Linux injection: 92"), 2);
  EXPECT_EQ(log.count_containing("Unsupported DOM keyCode for Linux injection: 108"), 2);  // press and release
  // Nothing stays recorded as pressed, not even the unsupported 108 that got no KeyUp.
  EXPECT_TRUE(keyboard.pressed_keys().empty());
}

TEST_F(InjectorTest, HeldModifiersAndButtonsAreReleasedWhenTheSessionEnds) {
  ZARN_START_XVFB(xvfb, XvfbServer::Options{800, 600, 24, {}, {}});
  use_display(xvfb->display());
  test::XEventRecorder recorder(xvfb->display());
  ASSERT_TRUE(recorder.ok());
  {
    KeyboardState keyboard(injector_for_current_display(std::make_shared<std::atomic<std::uint64_t>>(0)));
    // The second Alt press is expected to produce no second X press, as the list below shows.
    for (const InputEvent& event : std::vector<InputEvent>{KeyDown{18}, KeyDown{18}, KeyDown{17},
                                                           MouseDown{MouseButton::kLeft, 30.0, 40.0}}) {
      ASSERT_TRUE(keyboard.inject_event(event));
    }
    // All three presses must be recorded before the scope ends; otherwise the releases sent on
    // destruction could be counted against the wrong wait.
    ASSERT_EQ(recorder.wait_for(3).size(), 3u);
  }
  // Releases come in reverse order of the presses: the button, then Control, then Alt.
  EXPECT_EQ(recorder.settle(6), (Events{"press Alt_L", "press Control_L", "button-press 1", "button-release 1",
                                        "release Control_L", "release Alt_L"}));
}

TEST_F(InjectorTest, FollowsANewServerWhenTheOldOneGoesAway) {
  ZARN_START_XVFB(old_server, XvfbServer::Options{800, 600, 24, {}, {}});
  use_display(old_server->display());
  KeyboardState keyboard(injector_for_current_display(std::make_shared<std::atomic<std::uint64_t>>(0)));
  // This first event ties the injector to the old server before it is replaced.
  ASSERT_TRUE(keyboard.inject_event(MouseMove{5, 5}));

  ZARN_START_XVFB(new_server, XvfbServer::Options{800, 600, 24, {}, {}});
  test::XEventRecorder recorder(new_server->display());
  ASSERT_TRUE(recorder.ok());
  // Discovery must find the new display before the old server dies, because the next injection is
  // what triggers the switch.
  discovery_finds(new_server->display());
  old_server->kill();

  // Capturing starts after the kill, so only the switch message from this point is counted.
  test::LogCapture log(log::kInput);
  auto typed = keyboard.inject_event(KeyDown{66});
  ASSERT_TRUE(typed) << typed.error().render();
  auto moved = keyboard.inject_event(MouseMove{50, 60});
  ASSERT_TRUE(moved) << moved.error().render();
  // The single KeyDown is expected to arrive on the new server as both a press and a release of b.
  EXPECT_EQ(recorder.settle(2), (Events{"press b", "release b"}));
  EXPECT_EQ(pointer_of(*new_server), (Point{50, 60}));
  EXPECT_EQ(log.count_containing("Linux input switched to Xorg display " + new_server->display() + " using " + auth), 1);
}

TEST_F(InjectorTest, NoReplacementSessionIsReported) {
  ZARN_START_XVFB(old_server, XvfbServer::Options{800, 600, 24, {}, {}});
  use_display(old_server->display());
  // No discovery_finds call here: the proc tree and loginctl script are missing, so no replacement
  // session can be found.
  auto injector = injector_for_current_display(std::make_shared<std::atomic<std::uint64_t>>(0));
  old_server->kill();
  auto moved = injector->inject_pointer(1, 1);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(),
            "Linux input failed (Failed to move Linux pointer: the connection to the X server was lost) and no "
            "replacement Xorg session could be attached");
  // The discovery failure is kept as the cause under the top-level error.
  ASSERT_NE(moved.error().cause(), nullptr);
  EXPECT_EQ(moved.error().cause()->message(),
            "No active Xorg login or desktop session was found. Ensure the display manager is running under Xorg.");
}

}  // namespace
}  // namespace zarn::input

// libxdo keeps the keyboard description it fetches with XkbGetMap at creation (72 bytes per
// handle, never freed by xdo_free); that leak is libxdo's, not ours. Xlib is built without frame
// pointers, so the full unwinder is needed to see libxdo on the stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:libxdo.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
