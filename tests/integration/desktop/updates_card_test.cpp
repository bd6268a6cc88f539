// A release published on the development control plane reaches the window: the update window
// offers it and the settings window's Software Updates card offers to install it (compared with
// reference screenshots).
#include <gtest/gtest.h>

#include "integration/desktop/desktop_app.hpp"
#include "support/ci_rule.hpp"
#include "support/control_plane.hpp"

namespace zarn::desktop::test {
namespace {

using namespace std::chrono_literals;

// The same desktop_tools_missing check as the other desktop tests, done inline because there is no
// fixture.
TEST(DesktopUpdatesCard, OffersThePublishedRelease) {
  std::string why;
  if (desktop_tools_missing(&why)) {
    ZARN_REQUIRE_IN_CI_OR_SKIP(why);
  }
  zarn::test::DevControlPlane plane;
  (void)plane.publish_release("package bytes", "0.1.19");
  DesktopApp app;
  // The server URL must be in the environment before launch() so the agent asks this plane for
  // updates.
  app.env()["ZARN_SERVER_URL"] = plane.base_url();
  app.launch();
  // Waits up to 30 s for a frame with the dialog flag set and exactly one update_window rectangle
  // to crop.
  auto offered = app.wait_frame(
      [](const Probe& p) { return p.fact("update_dialog") == "1" && p.rects.count("update_window") == 1; }, 30s);
  ASSERT_TRUE(offered) << app.log();
  EXPECT_EQ(offered->fact("update_status"), "available");
  EXPECT_NE(app.log().find("Update available: v0.1.19"), std::string::npos) << app.log();
  app.park_pointer();
  // After the pointer is parked, a fresh frame is taken so the screenshot has no hover state.
  // compare_with_reference returns an empty string on a match.
  offered = app.wait_fact("update_dialog", "1");
  ASSERT_TRUE(offered);
  EXPECT_EQ(app.compare_with_reference(app.screenshot("update-window", *offered, offered->rects.at("update_window")),
                                       "update-window"),
            "");

  ASSERT_TRUE(app.click("update_open_settings"));
  app.park_pointer();
  // Settings must be open, the update dialog closed and the updates card laid out before it is
  // captured.
  auto settings = app.wait_frame(
      [](const Probe& p) { return p.fact("settings") == "1" && p.fact("update_dialog") == "0" && p.rects.count("updates_card"); },
      10s);
  ASSERT_TRUE(settings) << app.log();
  EXPECT_EQ(app.compare_with_reference(app.screenshot("updates-card", *settings, settings->rects.at("updates_card")),
                                       "updates-card"),
            "");
  EXPECT_TRUE(settings->rects.count("update_download"));
}

}  // namespace
}  // namespace zarn::desktop::test
