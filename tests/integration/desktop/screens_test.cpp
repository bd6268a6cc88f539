// The desktop window's screens beyond the main flow, in the built agent under Xvfb: every card
// of the settings window with fixed identity data (compared with reference screenshots) and its
// buttons clicked; names in Latin Extended, Greek, Cyrillic and CJK on the add-access card and in
// the ready view; the error banner; exact gaps; the drawer bar's clicks; and the window at a
// display scale of 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "integration/desktop/desktop_app.hpp"
#include "support/ci_rule.hpp"
#include "support/control_plane.hpp"

namespace zarn::desktop::test {
namespace {

using namespace std::chrono_literals;
namespace svc = service::test;

// A name in four scripts: Latin Extended, Greek, Cyrillic and CJK (from an installed font).
constexpr const char* kTenantName = "Łódź IT · Σύνδεση · Связь · 株式会社";
constexpr const char* kDeviceName = "Łódź-Desk 株式会社";
constexpr const char* kDeviceId = "dev_fixed_identity_0001";
constexpr const char* kApiKey = "0123456789abcdef0123456789abcdef";

// The control plane's store with this machine already registered twice (one tenant without a
// name), so the window comes up online with identity data that never changes.
std::string plane_store() {
  return std::string(R"({"tokens":[],"installations":[{"installationId":"inst_fixed","hostInstanceId":"host_fixed",)") +
         R"("deviceName":")" + kDeviceName + R"(","registrationIds":["reg_fixed_a","reg_fixed_b"]}],"registrations":[)" +
         R"({"registrationId":"reg_fixed_a","installationId":"inst_fixed","tenantId":"ten_a","tenantName":")" +
         kTenantName + R"(","customerOrgId":"org_a","customerOrgName":"Связь Org","deviceId":")" + kDeviceId +
         R"(","apiKey":")" + kApiKey + R"(","deviceLabel":"desk","state":"active","addedAt":"2026-01-01T00:00:00Z"},)" +
         R"({"registrationId":"reg_fixed_b","installationId":"inst_fixed","tenantId":"ten_b","tenantName":"  ",)" +
         R"("customerOrgId":"","customerOrgName":null,"deviceId":"dev_fixed_identity_0002",)" +
         R"("apiKey":"fedcba9876543210fedcba9876543210","deviceLabel":"desk","state":"active",)" +
         R"("addedAt":"2026-01-01T00:00:00Z"}]})";
}

std::string agent_config(const std::string& server_url) {
  return std::string(R"({"installation_id":"inst_fixed","host_instance_id":"host_fixed","server_url":")") + server_url +
         R"(","device_name":")" + kDeviceName + R"(","registrations":[)" +
         R"({"registration_id":"reg_fixed_a","tenant_id":"ten_a","tenant_name":")" + kTenantName +
         R"(","customer_org_id":"org_a","customer_org_name":"Связь Org","device_id":")" + kDeviceId +
         R"(","api_key":")" + kApiKey + R"(","state":"active","device_label":"desk"},)" +
         R"({"registration_id":"reg_fixed_b","tenant_id":"ten_b","tenant_name":"  ","customer_org_id":"",)" +
         R"("customer_org_name":"","device_id":"dev_fixed_identity_0002","api_key":"fedcba9876543210fedcba9876543210",)" +
         R"("state":"active","device_label":"desk"}],"device_id":")" + kDeviceId + R"(","api_key":")" + kApiKey + R"("})";
}

// Fifty finished sessions: a start of 0 always reads "just now", so the rows never change.
std::string fifty_sessions() {
  std::string json = "[";
  for (int i = 0; i < 50; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "sess_%02d_0123456789abcdef0123456789abcdef", i);
    const char* outcome = i % 7 == 3 ? "errored" : "ended";
    json += std::string(i == 0 ? "" : ",") + R"({"id":")" + id + R"(","started_at":0,"ended_at":125,"outcome":")" +
            outcome + R"("})";
  }
  return json + "]";
}

bool inside(const Rect& inner, const Rect& outer, int top_margin) {
  return inner.y >= outer.y + top_margin && inner.y + inner.h <= outer.y + outer.h && inner.x >= outer.x &&
         inner.x + inner.w <= outer.x + outer.w;
}

class DesktopScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (desktop_tools_missing(&why)) {
      ZARN_REQUIRE_IN_CI_OR_SKIP(why);
    }
  }

  // The control plane's port is new on every run.
  static void expect_reference(DesktopApp& app, const Probe& probe, const std::string& name, std::optional<Rect> crop) {
    EXPECT_EQ(app.compare_with_reference(app.screenshot(name, probe, crop, {"device_server", "device_config_path"}), name),
              "");
  }

  // A frame after which `card` stays where it is for two more painted frames: wheel steps can
  // still be landing when the card first shows, and a crop from a frame before the last step cuts
  // the picture a few pixels off.
  static std::optional<Probe> settled_frame(DesktopApp& app, const std::string& card) {
    std::optional<Rect> last;
    int still = 0;
    std::optional<Probe> settled;
    for (int attempt = 0; attempt < 20 && still < 2; ++attempt) {
      const long before = app.probe().frame;
      auto next = app.wait_frame([&](const Probe& p) { return p.frame > before && p.rects.count(card) == 1; }, 10s);
      if (!next) return std::nullopt;
      const Rect now = next->rects.at(card);
      const bool same = last && now.x == last->x && now.y == last->y && now.w == last->w && now.h == last->h;
      still = same ? still + 1 : 0;
      last = now;
      settled = next;
    }
    return still >= 2 ? settled : std::nullopt;
  }

  // Scrolls the settings window until `card` is wholly in view; the frame that shows it.
  static std::optional<Probe> show_settings_card(DesktopApp& app, const std::string& card) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      const Probe now = app.probe();
      if (now.rects.count(card) == 0 || now.rects.count("settings_window") == 0) return std::nullopt;
      const Rect window = now.rects.at("settings_window");
      const Rect shown = now.rects.at(card);
      // Below the title bar (about 30 px at scale 1).
      if (inside(shown, window, 34)) {
        app.park_pointer();
        return settled_frame(app, card);
      }
      // In the window's left padding, off the history's own scroll area.
      app.scroll_at(window.x + 6, window.y + window.h / 2, shown.y < window.y + 34 ? -1 : 1);
    }
    return std::nullopt;
  }
};

TEST_F(DesktopScreensTest, SettingsWindowShowsEveryCardAndItsButtonsAnswerClicks) {
  const svc::TempDir store_dir{"desktop-plane"};
  const auto store = store_dir.path() / "store.json";
  svc::write_text(store, plane_store());
  zarn::test::DevControlPlane plane(zarn::test::DevControlPlane::Options{false, store.string()});
  DesktopApp app;
  // Where the background runtime the window starts reads it too.
  const auto config = app.home() / "data" / "zarn_agent_config.json";
  std::filesystem::create_directories(config.parent_path());
  svc::write_text(config, agent_config(plane.base_url()));
  svc::write_text(config.parent_path() / "zarn_session_history.json", fifty_sessions());
  app.env()["ZARN_SERVER_URL"] = plane.base_url();
  app.launch();
  ASSERT_FALSE(app.window_id().empty()) << app.log();
  auto ready = app.wait_frame([](const Probe& p) { return p.fact("view") == "ready" && p.fact("connection") == "Online"; },
                              90s);
  ASSERT_TRUE(ready) << app.log();
  app.park_pointer();

  // The ready view: name and identity line in full, nothing masked but the moving values.
  for (const std::string scheme : {"light", "dark"}) {
    if (app.probe().fact("scheme") != scheme) {
      ASSERT_TRUE(app.click("theme_button"));
      app.park_pointer();
    }
    auto shown = app.wait_frame([&](const Probe& p) { return p.fact("scheme") == scheme && p.fact("view") == "ready"; },
                                10s);
    ASSERT_TRUE(shown);
    expect_reference(app, *shown, "ready-identity-" + scheme, std::nullopt);
  }
  ASSERT_TRUE(app.click("theme_button"));
  ASSERT_TRUE(app.wait_fact("scheme", "light"));

  ASSERT_TRUE(app.click("settings_button"));
  app.park_pointer();
  auto settings = app.wait_frame([](const Probe& p) { return p.rects.count("history_frame") == 1; }, 10s);
  ASSERT_TRUE(settings) << app.log();
  // Cards exactly 10 points apart; the long history scrolls in its own bounded area.
  const Rect updates = settings->rects.at("updates_card");
  const Rect device = settings->rects.at("device_card");
  EXPECT_NEAR(device.y - (updates.y + updates.h), 10, 1);
  EXPECT_LE(settings->rects.at("history_frame").h, 300 + 2 * 6 + 2);

  // The buttons: copy the support details, open and cancel both confirmations.
  ASSERT_TRUE(show_settings_card(app, "support_card"));
  ASSERT_TRUE(app.click("support_copy"));
  EXPECT_TRUE(svc::wait_until(
      [&] {
        const auto copied = app.xvfb().run({"xclip", "-o", "-selection", "clipboard"}).output;
        return copied.find("Device name: Łódź-Desk 株式会社") != std::string::npos;
      },
      10s));
  ASSERT_TRUE(show_settings_card(app, "controls_card"));
  ASSERT_TRUE(app.click("sign_out"));
  ASSERT_TRUE(app.wait_frame([](const Probe& p) { return p.rects.count("sign_out_cancel") == 1; }, 10s));
  ASSERT_TRUE(app.click("uninstall"));
  auto confirming = app.wait_frame([](const Probe& p) { return p.rects.count("uninstall_cancel") == 1; }, 10s);
  ASSERT_TRUE(confirming);
  app.park_pointer();
  confirming = show_settings_card(app, "controls_card");
  ASSERT_TRUE(confirming);
  EXPECT_EQ(confirming->rects.count("sign_out_confirm"), 1U);
  EXPECT_EQ(confirming->rects.count("uninstall_confirm"), 1U);
  expect_reference(app, *confirming, "settings-controls-confirming", confirming->rects.at("controls_card"));
  ASSERT_TRUE(app.click("sign_out_cancel"));
  ASSERT_TRUE(app.wait_frame([](const Probe& p) { return p.rects.count("sign_out") == 1; }, 10s));
  ASSERT_TRUE(app.click("uninstall_cancel"));
  ASSERT_TRUE(app.wait_frame(
      [](const Probe& p) { return p.rects.count("uninstall") == 1 && p.rects.count("sign_out_confirm") == 0; }, 10s));
  ASSERT_TRUE(app.click("service_refresh"));
  EXPECT_TRUE(app.process().running());

  // Every card, scrolled into view in turn.
  for (const std::string card : {"updates_card", "device_card", "tenants_card", "readiness_card", "controls_card",
                                 "support_card", "history_frame"}) {
    if (card == "updates_card") {
      const Probe now = app.probe();
      const Rect window = now.rects.at("settings_window");
      app.scroll_at(window.x + 6, window.y + window.h / 2, -60);
    }
    auto shown = show_settings_card(app, card);
    ASSERT_TRUE(shown) << card;
    std::string name = "settings-" + card.substr(0, card.find('_'));
    expect_reference(app, *shown, name, shown->rects.at(card));
  }
}

TEST_F(DesktopScreensTest, AddAccessCardErrorBannerGapsAndDrawerBar) {
  zarn::test::DevControlPlane plane;
  const auto token = plane.create_token(kTenantName);
  DesktopApp app;
  app.env()["ZARN_SERVER_URL"] = plane.base_url();
  app.launch();
  ASSERT_FALSE(app.window_id().empty()) << app.log();
  auto form = app.wait_fact("view", "enrollment");
  ASSERT_TRUE(form) << app.log();
  // Label to field 3 points, field to label 10.
  const Rect url_label = form->rects.at("enroll_server_url_label");
  const Rect url = form->rects.at("enroll_server_url");
  const Rect token_label = form->rects.at("enroll_token_label");
  EXPECT_NEAR(url.y - (url_label.y + url_label.h), 3, 1);
  EXPECT_NEAR(token_label.y - (url.y + url.h), 10, 1);

  // A second launch hands its token over: the card names the tenant in four scripts.
  ASSERT_TRUE(app.run_second_launch({{"ZARN_ENROLLMENT_TOKEN", token.token}}));
  auto card = app.wait_frame([](const Probe& p) { return p.rects.count("access_card") == 1; }, 30s);
  ASSERT_TRUE(card) << app.log();
  app.park_pointer();
  card = app.wait_frame([](const Probe& p) { return p.rects.count("access_card") == 1; }, 10s);
  ASSERT_TRUE(card);
  expect_reference(app, *card, "access-card", card->rects.at("access_card"));
  ASSERT_TRUE(app.click("access_dismiss"));
  ASSERT_TRUE(app.wait_frame([](const Probe& p) { return p.rects.count("access_card") == 0; }, 10s));

  // A form sent without its token: the error banner.
  ASSERT_TRUE(app.click("enroll_button"));
  app.park_pointer();
  auto banner = app.wait_frame([](const Probe& p) { return p.rects.count("error_banner") == 1; }, 30s);
  ASSERT_TRUE(banner) << app.log();
  expect_reference(app, *banner, "error-banner", banner->rects.at("error_banner"));
  ASSERT_TRUE(app.click("error_dismiss"));
  ASSERT_TRUE(app.wait_frame([](const Probe& p) { return p.rects.count("error_banner") == 0; }, 10s));

  // The drawer bar: the whole width toggles, also between and beside its buttons.
  ASSERT_TRUE(app.click("drawer_header"));
  auto open = app.wait_fact("drawer", "open");
  ASSERT_TRUE(open);
  const Rect bar = open->rects.at("drawer_header");
  app.click_at(bar.x + bar.w - 130, bar.y + bar.h / 2);
  EXPECT_TRUE(app.wait_fact("drawer", "closed", 10s));
  ASSERT_TRUE(app.click("drawer_header"));
  ASSERT_TRUE(app.wait_fact("drawer", "open"));
  app.click_at(bar.x + bar.w - 8, bar.y + bar.h / 2);
  EXPECT_TRUE(app.wait_fact("drawer", "closed", 10s));
}

TEST_F(DesktopScreensTest, FollowsTheDisplayScale) {
  DesktopApp app(DesktopApp::Screen{2000, 1600});
  app.set_display_dpi(192);
  app.launch();
  ASSERT_FALSE(app.window_id().empty()) << app.log();
  auto form = app.wait_fact("view", "enrollment");
  ASSERT_TRUE(form) << app.log();
  const std::string info = app.xvfb().run({"xwininfo", "-id", app.window_id()}).output;
  EXPECT_NE(info.find("Width: 1960"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 1520"), std::string::npos) << info;
  const Rect settings = form->rects.at("settings_button");
  EXPECT_EQ(settings.w, 64);
  EXPECT_EQ(settings.h, 64);
  const Rect url_label = form->rects.at("enroll_server_url_label");
  const Rect url = form->rects.at("enroll_server_url");
  EXPECT_NEAR(url.y - (url_label.y + url_label.h), 6, 1);
  app.park_pointer();
  for (const std::string scheme : {"light", "dark"}) {
    if (app.probe().fact("scheme") != scheme) {
      ASSERT_TRUE(app.click("theme_button"));
      app.park_pointer();
    }
    auto shown = app.wait_frame(
        [&](const Probe& p) { return p.fact("scheme") == scheme && p.fact("view") == "enrollment"; }, 10s);
    ASSERT_TRUE(shown);
    expect_reference(app, *shown, "enrollment-scale2-" + scheme, std::nullopt);
  }
}

}  // namespace
}  // namespace zarn::desktop::test
