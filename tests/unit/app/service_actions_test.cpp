// The service actions: what each asks the loop to do, and what each answer does to the state.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/presentation.hpp"
#include "app/transitions.hpp"
#include "unit/app/app_test_support.hpp"

namespace zarn::app {
namespace {

using namespace std::chrono_literals;
using effect::ServiceQuery;
using effect::ServiceStart;
using effect::ServiceStop;
using test::last_log;

const Error kRefused = Error("Connection refused").context("Failed to connect to the running host-agent service runtime");

TEST(ServiceState, LabelsAndActivity) {
  struct Case {
    ManagedServiceState state;
    const char* label;
    bool active;
  };
  const Case cases[] = {
      {ManagedServiceState::NotInstalled, "Not installed", false}, {ManagedServiceState::Stopped, "Stopped", false},
      {ManagedServiceState::Running, "Running", true},             {ManagedServiceState::Starting, "Starting", true},
      {ManagedServiceState::Stopping, "Stopping", false},          {ManagedServiceState::Unknown, "Unknown", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service_state_label(c.state), c.label);
    EXPECT_EQ(is_active_service_state(c.state), c.active) << c.label;
  }
}

TEST(ServiceActions, PauseGoesThroughTheServiceWhenOneIsInstalled) {
  test::Timeline time;
  AppState local;
  EXPECT_TRUE(toggle_pause(local, time.now).empty());
  EXPECT_TRUE(local.paused);
  EXPECT_EQ(last_log(local), "Paused: incoming session requests will be rejected");
  toggle_pause(local, time.now);
  EXPECT_EQ(last_log(local), "Resumed: accepting incoming session requests");
  EXPECT_EQ(local.status_text, "");

  AppState managed;
  managed.service_state = ManagedServiceState::Running;
  EXPECT_EQ(toggle_pause(managed, time.now), (Effects{effect::RequestPause{true}}));
  EXPECT_FALSE(managed.paused);  // until the service says so
  service::ServiceRuntimeSnapshot answer;
  answer.paused = true;
  on_pause_answer(managed, answer, time.now);
  EXPECT_TRUE(managed.paused);
  EXPECT_EQ(last_log(managed), "Do Not Disturb enabled for managed service runtime");
  EXPECT_EQ(managed.status_text, "Do Not Disturb enabled");
  answer.paused = false;
  on_pause_answer(managed, answer, time.now);
  EXPECT_EQ(managed.status_text, "Do Not Disturb disabled");

  on_pause_answer(managed, fail(kRefused), time.now);
  EXPECT_EQ(managed.last_error,
            "Failed to update service pause state: Failed to connect to the running host-agent service runtime: "
            "Connection refused");
  EXPECT_EQ(managed.status_text, "Do Not Disturb disabled");
}

TEST(ServiceActions, ReconnectOnlyWhileTheRuntimeRuns) {
  test::Timeline time;
  AppState state;
  EXPECT_TRUE(request_reconnect(state).empty());
  state.runtime_active = true;
  EXPECT_EQ(request_reconnect(state), (Effects{effect::RequestReconnect{}}));
  on_reconnect_answer(state, Status{}, time.now);
  EXPECT_EQ(last_log(state), "Reconnect requested for Linux system service runtime");
  EXPECT_EQ(state.status_text, "Reconnect requested");
  on_reconnect_answer(state, fail(kRefused), time.now);
  EXPECT_EQ(state.last_error.value_or("").rfind("Failed to request service reconnect: Failed to connect", 0), 0U);
}

TEST(ServiceActions, StartStopRestartAndTheirFailures) {
  const Effects refresh = {effect::QueryServiceState{ServiceQuery::Refresh}};
  struct Case {
    const char* name;
    Effects (*action)(const AppState&);
    Effects asked;
    // The answer to the first effect, and what follows.
    bool ok;
    Effects then;
    const char* status;
    const char* error;
  };
  const Case cases[] = {
      {"start", start_service, {effect::StartService{ServiceStart::StartAction}}, true, refresh,
       "Linux system service started", nullptr},
      {"start fails", start_service, {effect::StartService{ServiceStart::StartAction}}, false, {}, "",
       "Failed to start Linux system service: "},
      {"stop", stop_service, {effect::StopService{ServiceStop::StopAction}}, true, refresh,
       "Linux system service stopped", nullptr},
      {"stop fails", stop_service, {effect::StopService{ServiceStop::StopAction}}, false, {}, "",
       "Failed to stop Linux system service: "},
      {"restart", restart_service, {effect::StopService{ServiceStop::RestartAction}}, true,
       {effect::StartService{ServiceStart::RestartAction}}, "", nullptr},
      // A failed stop does not go on to start.
      {"restart stop fails", restart_service, {effect::StopService{ServiceStop::RestartAction}}, false, {}, "",
       "Failed to restart Linux system service: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Timeline time;
    AppState state;
    state.config = test::enrolled_config();
    state.service_state = ManagedServiceState::Running;
    const Effects asked = c.action(state);
    ASSERT_EQ(asked, c.asked);
    const Status answer = c.ok ? Status{} : Status(fail(kRefused));
    const Effects then = std::holds_alternative<effect::StartService>(asked[0])
                             ? on_service_started(state, std::get<effect::StartService>(asked[0]).purpose, answer, time.now)
                             : on_service_stopped(state, std::get<effect::StopService>(asked[0]).purpose, answer, time.now);
    EXPECT_EQ(then, c.then);
    EXPECT_EQ(state.status_text, c.status);
    if (c.error) {
      EXPECT_EQ(state.last_error, std::string(c.error) + kRefused.render());
    } else {
      EXPECT_FALSE(state.last_error);
    }
  }
  test::Timeline time;
  AppState restarted;
  restarted.config = test::enrolled_config();
  EXPECT_EQ(on_service_started(restarted, ServiceStart::RestartAction, Status{}, time.now), refresh);
  EXPECT_EQ(restarted.status_text, "Linux system service restarted");
  on_service_started(restarted, ServiceStart::RestartAction, fail(kRefused), time.now);
  EXPECT_EQ(restarted.last_error, "Failed to restart Linux system service: " + kRefused.render());
}

TEST(ServiceActions, RefreshReloadsAMissingConfigAndLogsTheState) {
  test::Timeline time;
  AppState state;
  EXPECT_EQ(refresh_service_state(state),
            (Effects{effect::ReloadConfig{}, effect::QueryServiceState{ServiceQuery::Refresh}}));
  on_config_reloaded(state, test::enrolled_config());
  EXPECT_EQ(refresh_service_state(state), (Effects{effect::QueryServiceState{ServiceQuery::Refresh}}));

  const Effects after = on_service_state(state, ServiceQuery::Refresh, ManagedServiceState::Running, time.now);
  EXPECT_EQ(after, (Effects{effect::SyncRuntimeState{}, effect::PushLog{LogLevel::Info, "Linux system service status: Running"}}));
  EXPECT_TRUE(state.runtime_active);
  EXPECT_EQ(state.last_service_poll_at, time.now.steady);

  // The poll logs only a change.
  EXPECT_EQ(on_service_state(state, ServiceQuery::Poll, ManagedServiceState::Running, time.now),
            (Effects{effect::SyncRuntimeState{}}));
  EXPECT_EQ(on_service_state(state, ServiceQuery::Poll, ManagedServiceState::Stopped, time.now),
            (Effects{effect::PushLog{LogLevel::Info, "Linux system service status changed to Stopped"}}));
  EXPECT_FALSE(state.runtime_active);
}

TEST(ServiceActions, SignOutStopsTheServiceFirst) {
  test::Timeline time;
  AppState state;
  state.config = test::enrolled_config();
  state.service_state = ManagedServiceState::Running;
  state.confirm_sign_out = true;
  state.token_input = "tok";
  EXPECT_EQ(unenroll(state), (Effects{effect::StopService{ServiceStop::SignOut}}));

  AppState refused = state;
  EXPECT_TRUE(on_service_stopped(refused, ServiceStop::SignOut, fail(kRefused), time.now).empty());
  EXPECT_EQ(refused.last_error, "Failed to stop Linux system service before sign out: " + kRefused.render());
  EXPECT_TRUE(refused.config);

  EXPECT_EQ(on_service_stopped(state, ServiceStop::SignOut, Status{}, time.now), (Effects{effect::DeleteConfig{}}));
  AppState undeleted = state;
  on_config_deleted(undeleted, fail(Error("Permission denied").context("Failed to delete config at /x")), time.now);
  EXPECT_EQ(undeleted.last_error, "Failed to unenroll: Failed to delete config at /x: Permission denied");
  EXPECT_TRUE(undeleted.config);

  on_config_deleted(state, Status{}, time.now);
  EXPECT_FALSE(state.config);
  EXPECT_FALSE(state.state_from_service);
  EXPECT_FALSE(state.confirm_sign_out);
  EXPECT_EQ(state.token_input, "");
  EXPECT_EQ(state.status_text, "Unenrolled. Ready to enroll a new device.");
  EXPECT_EQ(last_log(state), "Device unenrolled. Config file removed.");

  AppState no_service;
  no_service.config = test::enrolled_config();
  EXPECT_EQ(unenroll(no_service), (Effects{effect::DeleteConfig{}}));
}

TEST(ServiceActions, UninstallEndsTheApplication) {
  test::Timeline time;
  AppState state;
  state.config = test::enrolled_config();
  state.service_state = ManagedServiceState::Running;
  state.runtime_active = true;
  state.agent_started_at = time.now.steady;
  state.connection = service::ConnectionStatus::Connected;
  state.confirm_uninstall = true;
  EXPECT_EQ(uninstall(state), (Effects{effect::Uninstall{}}));

  AppState failed = state;
  on_uninstalled(failed, fail("Linux package removal was cancelled or failed with exit code 126. The Host Agent is still installed."),
                 time.now);
  EXPECT_EQ(failed.last_error, "Failed to uninstall host agent: Linux package removal was cancelled or failed with exit "
                               "code 126. The Host Agent is still installed.");
  EXPECT_TRUE(failed.confirm_uninstall);
  EXPECT_FALSE(failed.quit_requested);

  on_uninstalled(state, Status{}, time.now);
  EXPECT_FALSE(state.config);
  EXPECT_FALSE(state.agent_started_at);
  EXPECT_FALSE(state.runtime_active);
  EXPECT_EQ(state.connection, service::ConnectionStatus::Disconnected);
  EXPECT_EQ(state.service_state, ManagedServiceState::NotInstalled);
  EXPECT_FALSE(state.confirm_uninstall);
  EXPECT_EQ(state.status_text, "Host agent uninstalled from this Linux device.");
  EXPECT_EQ(last_log(state), "Stopped background startup and removed local host-agent files.");
  EXPECT_TRUE(state.quit_requested);
  // The window closes in the next frame, tray or not.
  state.tray_running = true;
  EXPECT_EQ(begin_frame(state, false, time.now), (Effects{effect::ApplyStyle{}, effect::CloseWindow{}}));
}

TEST(ServiceSync, MirrorsTheSnapshot) {
  test::Timeline time;
  AppState state;
  state.service_state = ManagedServiceState::Running;
  state.token_input = "tok";
  state.status_text = "before";
  service::ServiceRuntimeSnapshot s;
  s.running = true;
  s.paused = true;
  s.connection = service::ConnectionStatus::Connecting;
  s.last_status_message = "";
  s.log_seq = 3;
  s.recent_logs = {{1, "one", false}, {2, "two", true}, {3, "three", false}};
  on_runtime_snapshot(state, s, time.now);
  EXPECT_TRUE(state.state_from_service);
  EXPECT_EQ(state.token_input, "");
  EXPECT_TRUE(state.paused);
  EXPECT_TRUE(state.runtime_active);
  EXPECT_EQ(state.connection, service::ConnectionStatus::Connecting);
  EXPECT_EQ(state.status_text, "before");  // an empty status message changes nothing
  ASSERT_EQ(state.logs.size(), 3U);
  EXPECT_TRUE(state.logs[1].error());
  EXPECT_EQ(state.last_log_seq, 3U);

  // Lines already shown are not shown twice; only the new one is added.
  s.log_seq = 4;
  s.recent_logs.push_back({4, "four", false});
  s.last_status_message = "Connected to control plane";
  on_runtime_snapshot(state, s, time.now);
  EXPECT_EQ(state.logs.size(), 4U);
  EXPECT_EQ(state.status_text, "Connected to control plane");

  // No new line: the last message is shown once when it differs from the last one copied.
  s.last_log_message = "[ERROR] lost";
  on_runtime_snapshot(state, s, time.now);
  on_runtime_snapshot(state, s, time.now);
  ASSERT_EQ(state.logs.size(), 5U);
  EXPECT_EQ(state.logs.back().message, "[ERROR] lost");
  EXPECT_TRUE(state.logs.back().error());

  // A restarted runtime numbers its lines from 1 again; they are still shown.
  s.log_seq = 1;
  s.recent_logs = {{1, "fresh start", false}};
  on_runtime_snapshot(state, s, time.now);
  EXPECT_EQ(state.logs.back().message, "fresh start");
  EXPECT_EQ(state.last_log_seq, 1U);

  // Not running: the runtime is inactive, the enrollment state is no longer the service's.
  s.running = false;
  on_runtime_snapshot(state, s, time.now);
  EXPECT_FALSE(state.runtime_active);
  EXPECT_FALSE(state.state_from_service);
  // No answer: nothing changes.
  const auto before = state.logs.size();
  EXPECT_TRUE(on_runtime_snapshot(state, std::nullopt, time.now).empty());
  EXPECT_EQ(state.logs.size(), before);
}

TEST(ServiceSync, AnErrorThatStaysTheNewestLineIsShownOnce) {
  test::Timeline time;
  AppState state;
  state.service_state = ManagedServiceState::Running;
  service::ServiceRuntimeSnapshot s;
  s.running = true;
  s.log_seq = 1;
  s.recent_logs = {{1, "lost", true}};
  s.last_log_message = "[ERROR] lost";
  on_runtime_snapshot(state, s, time.now);
  on_runtime_snapshot(state, s, time.advance(500ms));
  ASSERT_EQ(state.logs.size(), 1U);
  EXPECT_EQ(state.logs[0].message, "lost");
  EXPECT_TRUE(state.logs[0].error());
}

// A restarted runtime numbers its lines from 1 again, even when it has already logged past the
// last line this window copied from the old one.
TEST(ServiceSync, ARestartedRuntimeIsShownFromItsFirstLine) {
  service::ServiceRuntimeSnapshot fresh;
  fresh.running = true;
  fresh.log_seq = 5;
  for (std::size_t seq = 1; seq <= 5; ++seq) fresh.recent_logs.push_back({seq, "new " + std::to_string(seq), false});
  const struct {
    const char* name;
    std::function<void(AppState&, const AppTime&)> restart;
  } cases[] = {
      {"own restart", [](AppState& state, const AppTime& at) {
         on_service_started(state, ServiceStart::RestartAction, Status{}, at);
         on_service_state(state, ServiceQuery::Refresh, ManagedServiceState::Running, at);
       }},
      {"seen stopped, then running", [](AppState& state, const AppTime& at) {
         on_service_state(state, ServiceQuery::Poll, ManagedServiceState::Stopped, at);
         on_service_state(state, ServiceQuery::Poll, ManagedServiceState::Running, at);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Timeline time;
    AppState state;
    state.config = test::enrolled_config();
    on_service_state(state, ServiceQuery::Poll, ManagedServiceState::Running, time.now);
    state.last_log_seq = 3;
    c.restart(state, time.advance(1s));
    on_runtime_snapshot(state, fresh, time.now);
    std::vector<std::string> shown;
    for (const LogEntry& entry : state.logs) {
      if (entry.message.starts_with("new ")) shown.push_back(entry.message);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"new 1", "new 2", "new 3", "new 4", "new 5"}));
  }
}

TEST(ServiceState, AServiceThatDoesNotAnswerLeavesWhatTheWindowKnew) {
  test::Timeline time;
  AppState state;
  on_service_state(state, ServiceQuery::Poll, ManagedServiceState::Running, time.now);
  state.connection = service::ConnectionStatus::Connected;
  const auto logs = state.logs.size();
  on_service_state_unanswered(state, time.advance(6s));
  EXPECT_EQ(state.service_state, ManagedServiceState::Running);
  EXPECT_TRUE(state.runtime_active);
  EXPECT_EQ(state.connection, service::ConnectionStatus::Connected);
  EXPECT_EQ(state.logs.size(), logs);
  // The next poll is due half a second after the unanswered one.
  EXPECT_EQ(state.last_service_poll_at, time.now.steady);
}

TEST(ServiceActions, ControlsWaitWhileAnActionRuns) {
  AppState state;
  state.service_state = ManagedServiceState::Running;
  EXPECT_TRUE(can_stop_service(state));
  EXPECT_TRUE(can_restart_service(state));
  state.service_action = service_call_label(effect::StopService{ServiceStop::StopAction});
  EXPECT_EQ(state.service_action, "Stopping Linux system service…");
  EXPECT_FALSE(can_stop_service(state));
  EXPECT_FALSE(can_restart_service(state));
  EXPECT_FALSE(can_start_service(state));
  const HeaderStatus header = header_status(state, Instant{});
  EXPECT_EQ(header.label, "Working");
  EXPECT_EQ(header.detail, "Stopping Linux system service…");
  EXPECT_FALSE(service_call_label(effect::QueryServiceState{ServiceQuery::Poll}));
  EXPECT_FALSE(service_call_label(effect::SyncRuntimeState{}));
}

}  // namespace
}  // namespace zarn::app
