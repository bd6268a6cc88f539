// Events from the channel: each case sets a state up, applies one event and checks the fields
// and effects that come out.
#include <functional>

#include <gtest/gtest.h>

#include "app/transitions.hpp"
#include "unit/app/app_test_support.hpp"

namespace zarn::app {
namespace {

namespace ev = agent::events;
using test::last_log;

agent::UpdateStatus newer(const std::string& version) {
  return agent::UpdateStatus::update_available({version, "https://dl/x.deb", std::nullopt, "deb", std::nullopt});
}

TEST(AppEvents, TableOfEffects) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> setup;
    agent::AppEvent event;
    std::function<void(const AppState&)> check;
    Effects effects;
  };
  const auto none = [](AppState&) {};
  const Case cases[] = {
      {"status", none, ev::Status{"Connecting"}, [](const AppState& s) { EXPECT_EQ(s.status_text, "Connecting"); },
       {}},
      {"log", none, ev::Log{"hello"},
       [](const AppState& s) {
         EXPECT_EQ(last_log(s), "hello");
         EXPECT_FALSE(s.logs.back().error());
       },
       {}},
      {"error ends an enrollment", [](AppState& s) { s.enrolling = true; }, ev::Error{"bad token"},
       [](const AppState& s) {
         EXPECT_EQ(s.last_error, "bad token");
         EXPECT_TRUE(s.logs.back().error());
         EXPECT_FALSE(s.enrolling);
       },
       {}},
      {"enrolled without a runtime", [](AppState& s) { s.enrolling = true; }, ev::Enrolled{test::enrolled_config()},
       [](const AppState& s) {
         EXPECT_FALSE(s.enrolling);
         EXPECT_EQ(s.status_text, "Enrollment complete");
         EXPECT_EQ(last_log(s), "Enrolled device d1 (pc) with 1 registration(s)");
         EXPECT_EQ(s.server_url_input, "https://cp.example");
         EXPECT_EQ(s.config, test::enrolled_config());
       },
       {effect::StartService{effect::ServiceStart::StartAction}}},
      {"enrolled with a runtime", [](AppState& s) { s.runtime_active = true; }, ev::Enrolled{test::enrolled_config()},
       [](const AppState& s) {
         EXPECT_EQ(s.status_text, "Enrollment complete. Restarting agent...");
         EXPECT_EQ(last_log(s), "Switching from foreground runtime to managed Linux system service");
       },
       {effect::StartService{effect::ServiceStart::StartAction}}},
      {"activate", none, ev::ActivateWindow{},
       [](const AppState& s) {
         EXPECT_TRUE(s.focus_requested);
         EXPECT_EQ(last_log(s), "Ignored duplicate launcher invocation because this host agent is already open");
       },
       {}},
      {"quit", none, ev::QuitRequested{},
       [](const AppState& s) {
         EXPECT_TRUE(s.quit_requested);
         EXPECT_EQ(last_log(s), "Quit requested from the tray/menu bar");
       },
       {}},
      {"agent stopped", [](AppState& s) { s.runtime_active = true; }, ev::AgentRunning{false},
       [](const AppState& s) {
         EXPECT_FALSE(s.runtime_active);
         EXPECT_EQ(s.status_text, "Agent stopped");
       },
       {}},
      {"agent stopped keeps an error's status",
       [](AppState& s) {
         s.last_error = "x";
         s.status_text = "before";
       },
       ev::AgentRunning{false}, [](const AppState& s) { EXPECT_EQ(s.status_text, "before"); }, {}},
      {"connecting drops the round trip", [](AppState& s) { s.last_rtt_ms = 40; },
       ev::Connection{service::ConnectionStatus::Connecting},
       [](const AppState& s) {
         EXPECT_EQ(s.connection, service::ConnectionStatus::Connecting);
         EXPECT_FALSE(s.last_rtt_ms);
       },
       {}},
      {"heartbeat", none, ev::Heartbeat{42},
       [](const AppState& s) {
         EXPECT_EQ(s.last_rtt_ms, 42U);
         EXPECT_TRUE(s.last_heartbeat_at);
       },
       {}},
      {"update check failed", [](AppState& s) { s.update_checking = true; },
       ev::UpdateCheckFinished{fail(Error("offline").context("Failed to fetch update manifest"))},
       [](const AppState& s) {
         EXPECT_FALSE(s.update_checking);
         EXPECT_EQ(s.update_error, "Failed to fetch update manifest: offline");
         EXPECT_EQ(last_log(s), "Update check failed: Failed to fetch update manifest: offline");
         EXPECT_FALSE(s.update_status);
       },
       {}},
      {"up to date", [](AppState& s) { s.update_checking = true; }, ev::UpdateCheckFinished{agent::UpdateStatus::current()},
       [](const AppState& s) {
         EXPECT_EQ(last_log(s), "Host agent is up to date");
         EXPECT_EQ(s.update_status, agent::UpdateStatus::current());
         EXPECT_FALSE(s.update_dialog_open);
       },
       {}},
      {"update available", none, ev::UpdateCheckFinished{newer("0.1.19")},
       [](const AppState& s) {
         EXPECT_TRUE(s.update_dialog_open);
         EXPECT_EQ(last_log(s), "Update available: v0.1.19");
         EXPECT_EQ(s.update_status, newer("0.1.19"));
       },
       {}},
      {"download failed", [](AppState& s) { s.update_downloading = true; },
       ev::UpdateDownloaded{fail("Download failed with status 404 Not Found")},
       [](const AppState& s) {
         EXPECT_FALSE(s.update_downloading);
         EXPECT_EQ(last_log(s), "Update download failed: Download failed with status 404 Not Found");
       },
       {}},
      {"downloaded", [](AppState& s) { s.update_downloading = true; },
       ev::UpdateDownloaded{std::filesystem::path("/tmp/a \"b\"/u.deb")},
       [](const AppState& s) {
         EXPECT_TRUE(s.update_downloading);
         EXPECT_EQ(last_log(s), "Update downloaded to \"/tmp/a \\\"b\\\"/u.deb\", executing installer...");
       },
       {}},
      {"installed", [](AppState& s) { s.update_downloading = true; }, ev::UpdateInstalled{Status{}},
       [](const AppState& s) {
         EXPECT_FALSE(s.update_downloading);
         EXPECT_EQ(last_log(s), "Update installed successfully. Service/application restarting.");
       },
       {}},
      {"install failed", [](AppState& s) { s.update_downloading = true; },
       ev::UpdateInstalled{fail("Linux package installation failed with exit code 126")},
       [](const AppState& s) {
         EXPECT_EQ(s.update_error, "Linux package installation failed with exit code 126");
         EXPECT_TRUE(s.logs.back().error());
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Timeline time;
    AppState state;
    c.setup(state);
    const Effects effects = apply_event(state, c.event, time.now);
    c.check(state);
    EXPECT_EQ(effects, c.effects);
  }
}

TEST(AppEvents, LogDrawerKeepsTheNewestThousand) {
  test::Timeline time;
  AppState state;
  for (int i = 1; i <= 1001; ++i) apply_event(state, ev::Log{"line " + std::to_string(i)}, time.now);
  ASSERT_EQ(state.logs.size(), 1000U);
  EXPECT_EQ(state.logs.front().message, "line 2");
  EXPECT_EQ(state.logs.back().message, "line 1001");
  EXPECT_EQ(state.logs_pushed, 1001U);
}

}  // namespace
}  // namespace zarn::app
