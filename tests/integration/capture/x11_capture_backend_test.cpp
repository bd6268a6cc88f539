/*
 * Tests the X11 capture backend against real Xvfb servers, with the environment set as a user
 * session would set it. CaptureTest gives each test its own temporary directory, an empty
 * authority file, and a way to point discovery at a made-up proc tree and loginctl. The tests open
 * a backend for a display index and then compare captured frames pixel by pixel with a known
 * pattern drawn on the server. They cover the native path with and without shared memory, the
 * fallback for 16-bit and Wayland sessions, rescaling after the screen shrinks, and switching to a
 * new server.
 */
#include "capture/x11_capture_backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop_session/graphical_session.hpp"
#include "support/log_capture.hpp"
#include "integration/capture/x_test_client.hpp"
#include "support/proc_fixture.hpp"

namespace zarn::capture {
namespace {

using test::MonitorLayout;
using test::XvfbServer;
using desktop_session::DiscoverySources;
using desktop_session::LinuxGraphicalSession;
using desktop_session::prepare_graphical_session;
using desktop_session::wake_graphical_session;

// Points the process at `display` with an empty authority file (Xvfb runs without access
// control), as a user session would.
class CaptureTest : public ::testing::Test {
 protected:
  // The authority file is written empty because Xvfb runs without access control, so only the
  // variable pointing at it matters.
  CaptureTest() {
    auth = (dir.path() / "Xauthority").string();
    test::write_file(auth, "");
  }
  // WAYLAND_DISPLAY is cleared so the backend treats the session as plain Xorg; the Wayland test
  // sets it again by hand.
  void use_display(const std::string& display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XAUTHORITY", auth.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // Where the backends under test look for a replacement session: nothing until discovery_finds.
  DiscoverySources sources() const { return {dir.path() / "proc", (dir.path() / "loginctl").string()}; }
  // The next discovery through sources() finds `display` through a stand-in logind session.
  void discovery_finds(const std::string& display) {
    // The fake proc tree holds process 100 whose environment names this fixture's authority file,
    // and the fake loginctl makes seat0's active session c1 report `display` with leader 100, so
    // discovery can pair the display with that authority.
    test::ProcFixture fixture(dir.path() / "proc");
    fixture.add_process("100", "/usr/bin/session", {"session"}, {"XAUTHORITY=" + auth});
    test::write_fake_loginctl(dir.path(), {{"show-seat seat0 --property=ActiveSession --value", "c1"},
                                           {"show-session c1 --property=Display --value", display},
                                           {"show-session c1 --property=Leader --value", "100"}});
  }

  test::TempDir dir;
  std::string auth;
};

// Every pixel's B, G, R equals the pattern at the display's place in the virtual desktop.
void expect_pattern(const CapturedFrame& frame, const DisplayInfo& display, std::uint8_t seed) {
  // Frames are tightly packed BGRX: four bytes per pixel and no row padding, so a 1920-wide
  // display has a stride of 7680.
  ASSERT_EQ(frame.width, display.width);
  ASSERT_EQ(frame.height, display.height);
  ASSERT_EQ(frame.stride, display.width * 4);
  ASSERT_EQ(frame.data.size(), std::size_t{frame.stride} * frame.height);
  int wrong = 0;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      // Indexing by width instead of stride is sound only because the stride was just asserted to
      // be width * 4.
      const std::uint8_t* p = &frame.data[(std::size_t{y} * frame.width + x) * 4];
      // Bytes 2, 1 and 0 are R, G and B, packed here as 0xRRGGBB to compare with pattern_pixel.
      std::uint32_t got = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      // The pattern is drawn over the whole virtual desktop, so a pixel's place is offset by the
      // display's origin; pixel 0 of Display 2 is desktop x 1920.
      if (got != test::pattern_pixel(display.x + static_cast<int>(x), display.y + static_cast<int>(y), seed) &&
          ++wrong < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " of " << display.name << " is " << std::hex << got;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// One way of starting the server for the native tests, together with whether the backend should
// then use shared memory.
struct NativePath {
  const char* name;
  std::vector<std::string> xvfb_args;
  bool shared_memory;
};
// Lets gtest print the parameter by its name and not as raw bytes.
void PrintTo(const NativePath& path, std::ostream* out) { *out << path.name; }

class NativeCaptureTest : public CaptureTest, public ::testing::WithParamInterface<NativePath> {};

TEST_P(NativeCaptureTest, FramesOfBothDisplaysEqualThePatternAndReuseBuffers) {
  // A 3840x1080 screen split into two 1920x1080 monitors side by side, so the second starts at x
  // 1920.
  ZARN_START_XVFB(xvfb, XvfbServer::Options{3840, 1080, 24, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
                                            GetParam().xvfb_args});
  use_display(xvfb->display());
  auto session = prepare_graphical_session();
  ASSERT_TRUE(session) << session.error().render();
  EXPECT_EQ(*session, (LinuxGraphicalSession{xvfb->display(), auth, std::nullopt}));
  test::draw_pattern(xvfb->display(), 3840, 1080, 11);

  auto displays = X11CaptureBackend::enumerate_displays();
  ASSERT_TRUE(displays) << displays.error().render();
  ASSERT_EQ(displays->size(), 2u);
  EXPECT_EQ((*displays)[0].name, "Display 1");
  EXPECT_EQ((*displays)[1], (DisplayInfo{"Display 2", 1, 1920, 1080, 1920, 0, false}));

  test::LogCapture log(log::kCapture);
  for (const auto& display : *displays) {
    auto capture = X11CaptureBackend::open(display.index);
    ASSERT_TRUE(capture) << capture.error().render();
    ASSERT_TRUE((*capture)->native());
    EXPECT_EQ((*capture)->native_uses_shared_memory(), GetParam().shared_memory);
    EXPECT_EQ((*capture)->screen_size(), (ScreenSize{1920, 1080}));
    auto first = (*capture)->capture_frame();
    ASSERT_TRUE(first) << first.error().render();
    expect_pattern(*first, display, 11);
    const std::uint8_t* allocation = first->data.data();
    (*capture)->recycle_frame_buffer(std::move(first->data));
    auto second = (*capture)->capture_frame();
    ASSERT_TRUE(second) << second.error().render();
    EXPECT_EQ(second->data.data(), allocation);
    expect_pattern(*second, display, 11);
  }
  // Opening each display logs one initialization line; display 1 reports its 1920,0 offset inside
  // the desktop.
  EXPECT_EQ(log.count_containing("Linux capture initialized for display 1: 1920x1080 @ (1920,0)"), 1);
  EXPECT_EQ(log.count_containing("native BGRX capture unavailable"), 0);
}

// Xvfb's "-extension MIT-SHM" disables that extension, which forces the backend onto its path that
// does not use shared memory.
INSTANTIATE_TEST_SUITE_P(Paths, NativeCaptureTest,
                         ::testing::Values(NativePath{"SharedMemory", {}, true},
                                           NativePath{"GetImage", {"-extension", "MIT-SHM"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 16-bit server gives a pixel format the native BGRX path does not accept, so open falls back
// and says why once.
TEST_F(CaptureTest, SixteenBitServerUsesTheFallback) {
  ZARN_START_XVFB(xvfb, XvfbServer::Options{640, 480, 16, {}, {}});
  use_display(xvfb->display());
  test::fill_root(xvfb->display(), 0xF800);  // pure red in RGB565
  test::LogCapture log(log::kCapture);
  auto capture = X11CaptureBackend::open(0);
  ASSERT_TRUE(capture) << capture.error().render();
  EXPECT_FALSE((*capture)->native());
  EXPECT_EQ(log.count_containing(
                "Linux native BGRX capture unavailable: Xorg pixel format uses capture fallback"),
            1);
  auto frame = (*capture)->capture_frame();
  ASSERT_TRUE(frame) << frame.error().render();
  ASSERT_EQ(frame->width, 640u);
  ASSERT_EQ(frame->height, 480u);
  // The fallback turns the red RGB565 fill into B 0, G 0, R 255 with the fourth byte set to 255 in
  // every pixel.
  for (std::size_t i = 0; i < frame->data.size(); i += 4) {
    ASSERT_EQ(frame->data[i], 0);
    ASSERT_EQ(frame->data[i + 1], 0);
    ASSERT_EQ(frame->data[i + 2], 255);
    ASSERT_EQ(frame->data[i + 3], 255);
  }
}

// After the screen shrinks to 1280x720, frames keep the 1920x1080 size the display had when
// opened.
TEST_F(CaptureTest, ShrunkMonitorKeepsItsFrameSizeThroughRescaling) {
  ZARN_START_XVFB(xvfb, XvfbServer::Options{1920, 1080, 24, {}, {}});
  use_display(xvfb->display());
  test::draw_pattern(xvfb->display(), 1920, 1080, 3);
  auto capture = X11CaptureBackend::open(0);
  ASSERT_TRUE(capture) << capture.error().render();
  ASSERT_TRUE((*capture)->capture_frame());

  test::LogCapture log(log::kCapture);
  // Monitor objects send no RandR events; shrinking the screen does. Xvfb resizes but then
  // refuses to reconfigure its one CRTC, so the exit status of the second command is ignored.
  ASSERT_EQ(xvfb->run({"xrandr", "--setmonitor", "small", "1280/1280x720/720+0+0", "screen"}).exit_status, 0);
  xvfb->run({"xrandr", "--fb", "1280x720"});
  test::draw_pattern(xvfb->display(), 1280, 720, 3);
  // Three captures show that the scaling holds across frames while its log line appears only once.
  for (int i = 0; i < 3; ++i) {
    auto frame = (*capture)->capture_frame();
    ASSERT_TRUE(frame) << frame.error().render();
    ASSERT_EQ(frame->width, 1920u);
    ASSERT_EQ(frame->height, 1080u);
    for (std::uint32_t y : {0u, 1u, 539u, 1079u}) {
      for (std::uint32_t x : {0u, 2u, 977u, 1919u}) {
        const std::uint8_t* p = &frame->data[(std::size_t{y} * 1920 + x) * 4];
        std::uint32_t got = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        // Each output pixel is taken from the source pixel at its scaled place: x 977 maps to 977
        // * 1280 / 1920 = 651 and y 539 to 539 * 720 / 1080 = 359.
        EXPECT_EQ(got, test::pattern_pixel(static_cast<int>(x * 1280 / 1920), static_cast<int>(y * 720 / 1080), 3))
            << x << "," << y;
        EXPECT_EQ(p[3], 255);
      }
    }
  }
  EXPECT_EQ(log.count_containing("Linux capture frame is 1280x720 for logical display 1920x1080; scaling before encode"),
            1);
}

TEST_F(CaptureTest, WaylandSessionUsesTheFallbackAndRetriesEveryTwoSeconds) {
  ZARN_START_XVFB(xvfb, XvfbServer::Options{640, 480, 24, {}, {}});
  use_display(xvfb->display());
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  test::draw_pattern(xvfb->display(), 640, 480, 5);
  // A manual clock drives the retry timing so that the two-second interval is checked exactly.
  ManualClock clock;
  test::LogCapture log(log::kCapture);
  const std::string reason = "Linux native BGRX capture unavailable: Wayland sessions use capture fallback";
  auto capture = X11CaptureBackend::open(0, clock);
  ASSERT_TRUE(capture) << capture.error().render();
  EXPECT_FALSE((*capture)->native());
  EXPECT_EQ(log.count_containing(reason), 1);

  const DisplayInfo whole{"Display 1", 0, 640, 480, 0, 0, true};
  // The steps add up: after 0 ms and then 1999 ms no retry has happened, so the reason is still
  // logged only once.
  for (auto step : {std::chrono::milliseconds(0), std::chrono::milliseconds(1999)}) {
    clock.advance(step);
    auto frame = (*capture)->capture_frame();
    ASSERT_TRUE(frame) << frame.error().render();
    expect_pattern(*frame, whole, 5);
  }
  EXPECT_EQ(log.count_containing(reason), 1);
  // At 2000 ms the backend tries native again, still meets Wayland, and logs the reason a second
  // time.
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE((*capture)->capture_frame());
  EXPECT_EQ(log.count_containing(reason), 2);

  ::unsetenv("WAYLAND_DISPLAY");
  // With Wayland gone, the next retry after two seconds switches to native and keeps drawing the
  // same pattern.
  clock.advance(std::chrono::seconds(2));
  auto native = (*capture)->capture_frame();
  ASSERT_TRUE(native);
  EXPECT_TRUE((*capture)->native());
  expect_pattern(*native, whole, 5);
}

TEST_F(CaptureTest, WakeSucceedsOnARealServer) {
  ZARN_START_XVFB(xvfb, XvfbServer::Options{640, 480, 24, {}, {}});
  auto woken = wake_graphical_session(LinuxGraphicalSession{xvfb->display(), auth, std::nullopt});
  EXPECT_TRUE(woken) << woken.error().render();
}

TEST_F(CaptureTest, FollowsANewServerWhenTheOldOneGoesAway) {
  ZARN_START_XVFB(old_server, XvfbServer::Options{1280, 720, 24, {}, {}});
  use_display(old_server->display());
  test::draw_pattern(old_server->display(), 1280, 720, 1);
  auto capture = X11CaptureBackend::open(0, system_clock(), sources());
  ASSERT_TRUE(capture) << capture.error().render();
  auto before = (*capture)->capture_frame();
  ASSERT_TRUE(before);
  expect_pattern(*before, DisplayInfo{"Display 1", 0, 1280, 720, 0, 0, true}, 1);

  ZARN_START_XVFB(new_server, XvfbServer::Options{1280, 720, 24, {}, {}});
  test::draw_pattern(new_server->display(), 1280, 720, 2);
  // Discovery is prepared before the old server dies, so the replacement can be found when the
  // capture notices the loss.
  discovery_finds(new_server->display());
  old_server->kill();

  test::LogCapture log(log::kCapture);
  auto after = (*capture)->capture_frame();
  ASSERT_TRUE(after) << after.error().render();
  expect_pattern(*after, DisplayInfo{"Display 1", 0, 1280, 720, 0, 0, true}, 2);
  EXPECT_TRUE((*capture)->native());
  // Following the new server also points this process's DISPLAY at it.
  EXPECT_EQ(std::getenv("DISPLAY"), new_server->display());
  EXPECT_EQ(log.count_containing("Linux capture switched to Xorg display " + new_server->display() + " using " + auth),
            1);
}

// Index 1 exists on the old two-monitor server but not on the one-monitor replacement, so the
// capture after the switch fails and names that index.
TEST_F(CaptureTest, DisplayMissingAfterTheSwitchIsReported) {
  ZARN_START_XVFB(old_server, XvfbServer::Options{2560, 720, 24, {{0, 0, 1280, 720}, {1280, 0, 1280, 720}}, {}});
  use_display(old_server->display());
  auto capture = X11CaptureBackend::open(1, system_clock(), sources());
  ASSERT_TRUE(capture) << capture.error().render();
  ZARN_START_XVFB(new_server, XvfbServer::Options{1280, 720, 24, {}, {}});
  discovery_finds(new_server->display());
  old_server->kill();

  auto frame = (*capture)->capture_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().render(), "Linux display 1 is no longer available");
}

}  // namespace
}  // namespace zarn::capture
