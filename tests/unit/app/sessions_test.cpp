// Session history, the session count, uptime and heartbeat texts.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "app/presentation.hpp"
#include "app/transitions.hpp"
#include "unit/app/app_test_support.hpp"

namespace zarn::app {
namespace {

namespace ev = agent::events;
using namespace std::chrono_literals;

service::ServiceRuntimeSnapshot running_snapshot() {
  service::ServiceRuntimeSnapshot s;
  s.running = true;
  s.connection = service::ConnectionStatus::Connected;
  return s;
}

TEST(SessionHistory, StartAndEndRecordsAndSaveEachTime) {
  test::Timeline time;
  AppState state;
  EXPECT_EQ(apply_event(state, ev::SessionStarted{"s1"}, time.now), (Effects{effect::SaveHistory{}}));
  EXPECT_EQ(state.active_session_id, "s1");
  EXPECT_TRUE(state.log_drawer_open);
  EXPECT_EQ(state.sessions_today, 1U);
  EXPECT_EQ(test::last_log(state), "▶ Session s1 started");
  ASSERT_EQ(state.history.size(), 1U);
  EXPECT_EQ(state.history[0], (SessionRecord{"s1", 1'700'000'000, std::nullopt, "active"}));

  // An older open record with the same id stays open: only the newest one is closed.
  apply_event(state, ev::SessionStarted{"s2"}, time.advance(5s));
  apply_event(state, ev::SessionStarted{"s1"}, time.advance(5s));
  EXPECT_EQ(apply_event(state, ev::SessionEnded{"s1"}, time.advance(20s)), (Effects{effect::SaveHistory{}}));
  EXPECT_EQ(state.history[2], (SessionRecord{"s1", 1'700'000'010, 1'700'000'030, "ended"}));
  EXPECT_FALSE(state.history[0].ended_at);
  EXPECT_FALSE(state.active_session_id);
  EXPECT_EQ(test::last_log(state), "■ Session s1 ended");

  // Ending a session that is not the active one closes its record and keeps the active one.
  apply_event(state, ev::SessionStarted{"s3"}, time.now);
  apply_event(state, ev::SessionEnded{"s2"}, time.advance(1s));
  EXPECT_EQ(state.active_session_id, "s3");
  EXPECT_EQ(state.history[1].outcome, "ended");

  // The newest record already ended: nothing changes, older open ones stay open, still saved.
  const auto before = state.history;
  EXPECT_EQ(apply_event(state, ev::SessionEnded{"s1"}, time.advance(1s)), (Effects{effect::SaveHistory{}}));
  EXPECT_EQ(state.history, before);
}

TEST(SessionHistory, TheFiftyFirstStartDropsTheOldest) {
  test::Timeline time;
  AppState state;
  for (int i = 1; i <= 51; ++i) apply_event(state, ev::SessionStarted{"s" + std::to_string(i)}, time.advance(1s));
  ASSERT_EQ(state.history.size(), 50U);
  EXPECT_EQ(state.history.front().id, "s2");
  EXPECT_EQ(state.history.back().id, "s51");
}

TEST(SessionHistory, FollowsTheServicesActiveSession) {
  test::Timeline time;
  AppState state;
  state.service_state = ManagedServiceState::Running;
  auto snapshot = running_snapshot();
  // Longer than the short-string buffer, so a dangling reference to it shows under ASan.
  const std::string id = "sess_fc5090ee44946a3a6f0b8cce";
  snapshot.active_session_id = id;
  snapshot.sessions_today = 1;
  EXPECT_EQ(on_runtime_snapshot(state, snapshot, time.now), (Effects{effect::SaveHistory{}}));
  EXPECT_EQ(state.active_session_id, id);
  EXPECT_EQ(state.sessions_today, 1U);  // the service counted it; not counted twice
  ASSERT_EQ(state.history.size(), 1U);

  // Unchanged: nothing new.
  EXPECT_TRUE(on_runtime_snapshot(state, snapshot, time.advance(500ms)).empty());

  snapshot.active_session_id.reset();
  on_runtime_snapshot(state, snapshot, time.advance(60s));
  EXPECT_FALSE(state.active_session_id);
  EXPECT_EQ(state.history[0].ended_at, 1'700'000'060U);
  EXPECT_EQ(test::last_log(state), "■ Session " + id + " ended");

  // A window started during a session takes the open record up again, with its start.
  AppState restarted;
  restarted.service_state = ManagedServiceState::Running;
  restarted.history = {SessionRecord{"b", 1'700'000'000, std::nullopt, "active"}};
  snapshot.active_session_id = "b";
  on_runtime_snapshot(restarted, snapshot, time.now);
  EXPECT_EQ(restarted.history.size(), 1U);
  EXPECT_EQ(elapsed_text(restarted.session_started_at, time.now.steady), "1m 00s");
}

TEST(SessionsToday, MirrorsTheServicesCount) {
  test::Timeline time;
  AppState managed;
  managed.service_state = ManagedServiceState::Running;
  auto snapshot = running_snapshot();
  // The service's own count, whatever the day; a restarted service counts from 0 again.
  for (std::uint32_t total : {5U, 7U, 7U, 1U}) {
    snapshot.sessions_today = total;
    begin_frame(managed, false, time.next_day());
    on_runtime_snapshot(managed, snapshot, time.advance(500ms));
    EXPECT_EQ(managed.sessions_today, total);
  }
}

// The runtime stops during a session (stop, restart, sign-out, crash): the next poll sees it
// stopped and no sync comes to end what the window shows of it.
TEST(SessionHistory, TheRuntimeStoppingEndsItsSessionAndConnection) {
  const struct {
    const char* name;
    std::function<Effects(AppState&, const AppTime&)> stop;
  } cases[] = {
      {"poll sees it stopped",
       [](AppState& state, const AppTime& at) {
         return on_service_state(state, effect::ServiceQuery::Poll, ManagedServiceState::Stopped, at);
       }},
      {"refresh after a stop",
       [](AppState& state, const AppTime& at) {
         return on_service_state(state, effect::ServiceQuery::Refresh, ManagedServiceState::NotInstalled, at);
       }},
      {"uninstalled", [](AppState& state, const AppTime& at) { return on_uninstalled(state, Status{}, at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Timeline time;
    AppState state;
    state.config = test::enrolled_config();
    on_service_state(state, effect::ServiceQuery::Poll, ManagedServiceState::Running, time.now);
    auto snapshot = running_snapshot();
    snapshot.active_session_id = "s1";
    snapshot.last_rtt_ms = 30;
    on_runtime_snapshot(state, snapshot, time.now);
    ASSERT_EQ(choose_view(state), AppView::Session);

    const Effects out = c.stop(state, time.advance(60s));
    EXPECT_TRUE(test::has_effect<effect::SaveHistory>(out));
    EXPECT_FALSE(state.active_session_id);
    EXPECT_FALSE(state.session_started_at);
    ASSERT_EQ(state.history.size(), 1U);
    EXPECT_EQ(state.history.back(), (SessionRecord{"s1", 1'700'000'000, 1'700'000'060, "ended"}));
    EXPECT_EQ(state.connection, service::ConnectionStatus::Disconnected);
    EXPECT_FALSE(state.last_rtt_ms);
    EXPECT_EQ(connection_label(state.connection), "Offline");
    if (state.config) {
      EXPECT_EQ(choose_view(state), AppView::Ready);
      EXPECT_EQ(header_status(state, time.now.steady).label, "Idle");
    } else {
      EXPECT_EQ(choose_view(state), AppView::Enrollment);  // uninstalled
    }
  }

  // A state the query could not read is no stop: the session goes on.
  test::Timeline time;
  AppState state;
  on_service_state(state, effect::ServiceQuery::Poll, ManagedServiceState::Running, time.now);
  auto snapshot = running_snapshot();
  snapshot.active_session_id = "s1";
  on_runtime_snapshot(state, snapshot, time.now);
  on_service_state(state, effect::ServiceQuery::Poll, ManagedServiceState::Unknown, time.advance(1s));
  EXPECT_EQ(state.active_session_id, "s1");
}

// A window that closed during a session left its record open; the session ended meanwhile.
TEST(SessionHistory, RecordsLeftOpenAreClosedWhenTheRuntimeHasNoSuchSession) {
  const std::vector<SessionRecord> left = {SessionRecord{"a", 1'600'000'000, std::nullopt, "active"},
                                           SessionRecord{"b", 1'600'000'100, 1'600'000'200, "ended"}};
  test::Timeline time;
  // No runtime at start.
  StartupFacts facts;
  facts.history = left;
  Startup started = initial_state(facts, time.now);
  EXPECT_TRUE(test::has_effect<effect::SaveHistory>(started.effects));
  EXPECT_EQ(started.state.history[0], (SessionRecord{"a", 1'600'000'000, 1'700'000'000, "ended"}));
  EXPECT_EQ(started.state.history[1], left[1]);

  // A runtime runs, with another session or none: its first snapshot closes the record.
  for (const std::optional<std::string>& active : {std::optional<std::string>(), std::optional<std::string>("c")}) {
    AppState state;
    state.service_state = ManagedServiceState::Running;
    state.runtime_active = true;
    state.history = left;
    auto snapshot = running_snapshot();
    snapshot.active_session_id = active;
    EXPECT_TRUE(test::has_effect<effect::SaveHistory>(on_runtime_snapshot(state, snapshot, time.now)));
    EXPECT_EQ(state.history[0].outcome, "ended");
    EXPECT_EQ(state.active_session_id, active);
  }
}

TEST(Texts, DurationsHeartbeatAndUptime) {
  const Instant t0 = Instant{} + std::chrono::hours(1);
  struct Case {
    std::optional<std::chrono::seconds> age;
    const char* heartbeat;
    const char* elapsed;
  };
  const Case cases[] = {
      {std::nullopt, "none yet", "–"}, {0s, "0s ago", "0s"},         {59s, "59s ago", "59s"},
      {60s, "1m 00s ago", "1m 00s"},   {125s, "2m 05s ago", "2m 05s"}, {3599s, "59m 59s ago", "59m 59s"},
      {3600s, "1h 00m ago", "1h 00m"}, {3725s, "1h 02m ago", "1h 02m"}, {90000s, "25h 00m ago", "25h 00m"},
  };
  for (const Case& c : cases) {
    std::optional<Instant> at;
    if (c.age) at = t0 - *c.age;
    EXPECT_EQ(heartbeat_label(at, t0), c.heartbeat);
    EXPECT_EQ(elapsed_text(at, t0), c.elapsed);
  }
  // A heartbeat in the future (clock skew between the processes) reads as just now.
  EXPECT_EQ(heartbeat_label(t0 + 5s, t0), "0s ago");
}

TEST(Texts, UptimeAndHeartbeatFollowTheService) {
  test::Timeline time;
  AppState state;
  state.service_state = ManagedServiceState::Stopped;
  on_service_state(state, effect::ServiceQuery::Poll, ManagedServiceState::Running, time.now);
  time.advance(125s);
  EXPECT_EQ(uptime_text(state, time.now.steady), "2m 05s");

  auto snapshot = running_snapshot();
  snapshot.last_rtt_ms = 31;
  snapshot.last_heartbeat_unix_ms = unix_millis(time.now.wall) - 3'000;
  on_runtime_snapshot(state, snapshot, time.now);
  EXPECT_EQ(heartbeat_label(state.last_heartbeat_at, time.now.steady), "3s ago");
  EXPECT_EQ(latency_text(state), "31 ms");
  // Still counted from the first sight of the running service.
  EXPECT_EQ(uptime_text(state, time.now.steady), "2m 05s");

  snapshot.last_heartbeat_unix_ms.reset();
  snapshot.last_rtt_ms.reset();
  on_runtime_snapshot(state, snapshot, time.now);
  EXPECT_EQ(heartbeat_label(state.last_heartbeat_at, time.now.steady), "none yet");
  EXPECT_EQ(latency_text(state), "–");

  on_service_state(state, effect::ServiceQuery::Poll, ManagedServiceState::Stopped, time.advance(1s));
  EXPECT_EQ(uptime_text(state, time.now.steady), "–");
}

}  // namespace
}  // namespace zarn::app
