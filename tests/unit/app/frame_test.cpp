// Start-up and the once-per-frame work: the update schedule, the service poll, focus and close.
#include <gtest/gtest.h>

#include "app/transitions.hpp"
#include "unit/app/app_test_support.hpp"

namespace zarn::app {
namespace {

namespace ev = agent::events;
using namespace std::chrono_literals;

TEST(Startup, FieldsAndFirstActions) {
  struct Case {
    const char* name;
    bool config;
    ManagedServiceState service;
    std::optional<bool> service_running;  // the query-state answer, if any
    const char* status;
    bool runtime_active;
    Effects effects;
    const char* last_log;
  };
  const Effects check = {effect::CheckForUpdates{"https://cp.example"}};
  const Effects check_default = {effect::CheckForUpdates{"https://default.example"}};
  const effect::StartService start{effect::ServiceStart::StartAction};
  const Case cases[] = {
      {"nothing", false, ManagedServiceState::NotInstalled, std::nullopt, "Enrollment required", false, check_default,
       nullptr},
      {"enrolled, no service", true, ManagedServiceState::NotInstalled, std::nullopt, "Ready to connect", false,
       {check[0], start}, "Loaded configuration for d1"},
      {"enrolled, service stopped", true, ManagedServiceState::Stopped, std::nullopt,
       "Managed by Linux system service (Stopped)", false, {check[0], start},
       "Linux system service mode detected: Stopped"},
      {"enrolled, service running", true, ManagedServiceState::Running, true,
       "Managed by Linux system service (Running)", true, {check[0], start},
       "Linux system service mode detected: Running"},
      {"unreadable config, service running", false, ManagedServiceState::Running, true,
       "Managed by Linux system service", true, {check_default[0], effect::SyncRuntimeState{}},
       "Loaded enrollment state from the running Linux system service without exposing its root-owned credentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Timeline time;
    StartupFacts facts;
    if (c.config) facts.config = test::enrolled_config();
    facts.service_state = c.service;
    if (c.service_running) {
      facts.service_snapshot.emplace();
      facts.service_snapshot->running = *c.service_running;
    }
    facts.resolved_server_url = "https://default.example";
    facts.resolved_token = "tok";
    facts.dark_mode = true;
    const Startup started = initial_state(facts, time.now);
    const AppState& s = started.state;
    EXPECT_EQ(s.status_text, c.status);
    EXPECT_EQ(s.runtime_active, c.runtime_active);
    EXPECT_EQ(started.effects, c.effects);
    if (c.last_log) {
      ASSERT_FALSE(s.logs.empty());
      EXPECT_EQ(s.logs.back().message, c.last_log);
    } else {
      EXPECT_TRUE(s.logs.empty());
    }
    EXPECT_EQ(s.token_input, "tok");
    EXPECT_TRUE(s.dark_mode);
    EXPECT_EQ(s.palette, dark_palette());
    EXPECT_TRUE(s.style_dirty);
    EXPECT_TRUE(s.update_checking);
    EXPECT_EQ(s.last_update_check_at, time.now.steady);
  }
}

TEST(Startup, TrayOutcome) {
  test::Timeline time;
  AppState without;
  on_tray_started(without, fail(Error("no status area").context("Failed to create Linux tray/status item")), time.now);
  EXPECT_FALSE(without.tray_running);
  EXPECT_EQ(without.logs.back().message,
            "System tray unavailable: Failed to create Linux tray/status item: no status area");
  EXPECT_TRUE(without.logs.back().error());

  // An item the desktop has not taken yet hides nothing; a refused one is logged like a failed start.
  AppState waiting;
  on_tray_started(waiting, Status{}, time.now, /*awaiting_registration=*/true);
  EXPECT_FALSE(waiting.tray_running);
  EXPECT_EQ(waiting.logs.back().message, "System tray started");
  AppState refused = waiting;
  on_tray_registration(refused, fail("the StatusNotifierWatcher did not take the status item within 10 s"), time.now);
  EXPECT_FALSE(refused.tray_running);
  EXPECT_EQ(refused.logs.back().message,
            "System tray unavailable: the StatusNotifierWatcher did not take the status item within 10 s");
  EXPECT_FALSE(test::has_effect<effect::HideWindow>(begin_frame(refused, true, time.now)));
  EXPECT_EQ(refused.logs.back().message, "Window close ignored because the host agent tray is unavailable");
  on_tray_registration(waiting, Status{}, time.now);
  EXPECT_TRUE(waiting.tray_running);

  AppState with;
  on_tray_started(with, Status{}, time.now);
  EXPECT_TRUE(with.tray_running);
  EXPECT_EQ(with.logs.back().message, "System tray started");
  EXPECT_EQ(with.logs.front().message.rfind("Host agent v", 0), 0U);
  EXPECT_EQ(on_exit(with), (Effects{effect::StopTray{}}));
  EXPECT_TRUE(on_exit(with).empty());
}

TEST(Frame, UpdateChecksAtStartAndEverySixHours) {
  test::Timeline time;
  AppState state;
  state.server_url_input = "https://cp";
  const Effects check = {effect::CheckForUpdates{"https://cp"}};
  EXPECT_EQ(end_frame(state, time.now), check);
  EXPECT_TRUE(end_frame(state, time.advance(10s)).empty());  // still checking

  apply_event(state, ev::UpdateCheckFinished{agent::UpdateStatus::current()}, time.now);
  EXPECT_TRUE(end_frame(state, time.advance(6h - 10s - 1ms)).empty());
  EXPECT_EQ(end_frame(state, time.advance(1ms)), check);

  // Not while a download or installation runs.
  apply_event(state, ev::UpdateCheckFinished{agent::UpdateStatus::current()}, time.now);
  EXPECT_EQ(trigger_update_download(state, "https://dl/x.deb", "ab", "deb"),
            (Effects{effect::DownloadUpdate{"https://dl/x.deb", "ab", "deb", std::nullopt}}));
  EXPECT_TRUE(trigger_update_download(state, "https://dl/x.deb", "ab", "deb").empty());
  EXPECT_TRUE(end_frame(state, time.advance(7h)).empty());
  apply_event(state, ev::UpdateInstalled{Status{}}, time.now);
  EXPECT_EQ(end_frame(state, time.now), check);
}

TEST(Frame, ServicePollEveryHalfSecondOnlyWhileInstalled) {
  test::Timeline time;
  AppState state;
  state.update_checking = true;
  state.last_update_check_at = time.now.steady;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(end_frame(state, time.advance(1s)).empty());

  const Effects poll = {effect::QueryServiceState{effect::ServiceQuery::Poll}};
  state.service_state = ManagedServiceState::Stopped;
  EXPECT_EQ(end_frame(state, time.now), poll);
  on_service_state(state, effect::ServiceQuery::Poll, ManagedServiceState::Stopped, time.now);
  EXPECT_TRUE(end_frame(state, time.advance(499ms)).empty());
  EXPECT_EQ(end_frame(state, time.advance(1ms)), poll);
  // One service call at a time: no poll while another call runs or waits.
  state.service_call_pending = true;
  EXPECT_TRUE(end_frame(state, time.advance(5s)).empty());
  state.service_call_pending = false;
  EXPECT_EQ(end_frame(state, time.now), poll);
  // Uninstalled in between: polling ends.
  on_service_state(state, effect::ServiceQuery::Poll, ManagedServiceState::NotInstalled, time.now);
  EXPECT_TRUE(end_frame(state, time.advance(10s)).empty());
}

TEST(Frame, FocusAndRepaint) {
  test::Timeline time;
  AppState state;
  state.update_checking = true;
  apply_event(state, ev::ActivateWindow{}, time.now);
  EXPECT_EQ(end_frame(state, time.now), (Effects{effect::FocusWindow{}}));
  EXPECT_TRUE(end_frame(state, time.now).empty());
  EXPECT_EQ(repaint_interval(state), 500ms);
  state.active_session_id = "s";
  EXPECT_EQ(repaint_interval(state), 80ms);
}

TEST(Frame, CloseHidesWithATrayAndIsRefusedWithout) {
  test::Timeline time;
  AppState state;
  EXPECT_EQ(begin_frame(state, false, time.now), (Effects{effect::ApplyStyle{}}));
  EXPECT_TRUE(begin_frame(state, false, time.now).empty());

  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_TRUE(begin_frame(state, true, time.now).empty());
    EXPECT_EQ(state.logs.back().message, "Window close ignored because the host agent tray is unavailable");
  }
  EXPECT_EQ(state.logs.size(), 2U);

  state.tray_running = true;
  EXPECT_EQ(begin_frame(state, true, time.now), (Effects{effect::HideWindow{}}));
  EXPECT_EQ(state.logs.back().message, "Host agent hidden to the system tray");

  apply_event(state, ev::QuitRequested{}, time.now);
  EXPECT_EQ(begin_frame(state, true, time.now), (Effects{effect::CloseWindow{}}));

  EXPECT_EQ(toggle_dark_mode(state), (Effects{effect::SavePreferences{}}));
  EXPECT_EQ(state.palette, dark_palette());
  EXPECT_TRUE(state.style_dirty);
}

}  // namespace
}  // namespace zarn::app
