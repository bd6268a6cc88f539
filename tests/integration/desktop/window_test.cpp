// The desktop window of the built agent under Xvfb, driven with real clicks and keys: enrolling
// through the form against the development control plane, the ready, Do Not Disturb and
// live-session views in both colour schemes (compared with reference screenshots), and the close
// button refused while no tray item runs.
#include <gtest/gtest.h>

#include "integration/desktop/desktop_app.hpp"
#include "support/ci_rule.hpp"
#include "support/control_plane.hpp"

namespace zarn::desktop::test {
namespace {

using namespace std::chrono_literals;
namespace svc = service::test;

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (desktop_tools_missing(&why)) {
      ZARN_REQUIRE_IN_CI_OR_SKIP(why);
    }
  }

  // Screenshots the view in the current scheme, flips the scheme, screenshots again, flips back.
  // `name` names the reference images: "{name}-{scheme}".
  void expect_both_schemes(DesktopApp& app, const std::string& view, std::string name = {}) {
    if (name.empty()) name = view;
    const std::string first = app.probe().fact("scheme");
    const std::string second = first == "light" ? "dark" : "light";
    for (const std::string& scheme : {first, second}) {
      if (scheme == second) {
        ASSERT_TRUE(app.click("theme_button"));
        app.park_pointer();
      }
      auto shown = app.wait_frame([&](const Probe& p) { return p.fact("scheme") == scheme && p.fact("view") == view; },
                                  10s);
      ASSERT_TRUE(shown) << view << " " << scheme;
      const std::string image = name + "-" + scheme;
      // The name and id the enrollment gave this machine differ from one run to the next.
      EXPECT_EQ(app.compare_with_reference(
                    app.screenshot(image, *shown, std::nullopt, {"device_title", "ready_badge", "ready_name", "ready_identity"}),
                    image),
                "");
    }
    ASSERT_TRUE(app.click("theme_button"));
    app.park_pointer();
    ASSERT_TRUE(app.wait_fact("scheme", first));
  }
};

TEST_F(DesktopWindowTest, EnrollsThroughTheFormAndShowsEveryView) {
  zarn::test::DevControlPlane plane;
  const auto token = plane.create_token("Acme Window");
  DesktopApp app;
  app.launch();
  ASSERT_FALSE(app.window_id().empty()) << app.log();
  ASSERT_TRUE(app.wait_fact("view", "enrollment")) << app.log();
  app.park_pointer();
  expect_both_schemes(app, "enrollment");

  // Type the server and the token, with stray spaces the form trims away.
  ASSERT_TRUE(app.click("enroll_server_url"));
  app.key("ctrl+a");
  app.type(" " + plane.base_url() + " ");
  ASSERT_TRUE(app.click("enroll_token"));
  app.type(token.token + " ");
  ASSERT_TRUE(app.click("enroll_button"));
  app.park_pointer();
  auto ready = app.wait_frame([](const Probe& p) { return p.fact("view") == "ready" && p.fact("connection") == "Online"; },
                              90s);
  ASSERT_TRUE(ready) << app.log();
  EXPECT_EQ(ready->fact("header"), "Online");
  EXPECT_EQ(app.log().find(token.token), std::string::npos) << "the token reached the log";
  const auto device = plane.wait_for_connected_device(10s);
  ASSERT_TRUE(device);
  expect_both_schemes(app, "ready");

  // Do Not Disturb from the pill, and back.
  ASSERT_TRUE(app.click("pause_pill"));
  app.park_pointer();
  ASSERT_TRUE(app.wait_fact("header", "Do Not Disturb")) << app.log();
  expect_both_schemes(app, "ready", "ready-paused");
  ASSERT_TRUE(app.click("pause_pill"));
  app.park_pointer();
  ASSERT_TRUE(app.wait_fact("header", "Online"));

  // A technician's session: the window follows the runtime into the live view and out again.
  const std::string session = plane.request_session(*device, "push");
  ASSERT_TRUE(app.wait_fact("view", "session", 30s)) << app.log();
  EXPECT_EQ(app.probe().fact("drawer"), "open");
  expect_both_schemes(app, "session");
  plane.send_to_session(session, "session.ended", Json::object());
  ASSERT_TRUE(app.wait_fact("view", "ready", 30s)) << app.log();

  // No status area on this display: closing is refused, the window stays up.
  app.request_close();
  ASSERT_TRUE(svc::wait_until(
      [&] { return app.log().find("Window close ignored because the host agent tray is unavailable") != std::string::npos; },
      10s))
      << app.log();
  EXPECT_EQ(app.map_state(), "IsViewable");
  EXPECT_TRUE(app.process().running());
  EXPECT_NE(app.log().find("System tray unavailable: Failed to create Linux tray/status item: no status area"),
            std::string::npos)
      << app.log();
}

}  // namespace
}  // namespace zarn::desktop::test
