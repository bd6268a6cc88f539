// Session history, the daily session count, uptime and heartbeat texts.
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

TEST(SessionsToday, StartAgainAtLocalMidnight) {
  test::Timeline time;
  // Counted from events (no service).
  AppState local;
  local.sessions_day = time.now.local_day;
  apply_event(local, ev::SessionStarted{"a"}, time.now);
  apply_event(local, ev::SessionStarted{"b"}, time.now);
  EXPECT_EQ(local.sessions_today, 2U);
  begin_frame(local, false, time.advance(1s));
  EXPECT_EQ(local.sessions_today, 2U);
  begin_frame(local, false, time.next_day());
  EXPECT_EQ(local.sessions_today, 0U);
  apply_event(local, ev::SessionStarted{"c"}, time.now);
  EXPECT_EQ(local.sessions_today, 1U);

  // From the service, whose own total never resets.
  AppState managed;
  managed.service_state = ManagedServiceState::Running;
  managed.sessions_day = time.now.local_day;
  auto snapshot = running_snapshot();
  struct Step {
    bool midnight;
    std::uint32_t service_total;
    std::uint32_t today;
  };
  const Step steps[] = {
      {false, 5, 5},  // before the first midnight the service's total is all there is
      {true, 5, 0},   {false, 7, 2}, {true, 7, 0}, {false, 8, 1},
      {false, 1, 1},  // the service started afresh
  };
  for (const Step& step : steps) {
    if (step.midnight) begin_frame(managed, false, time.next_day());
    snapshot.sessions_today = step.service_total;
    on_runtime_snapshot(managed, snapshot, time.advance(500ms));
    EXPECT_EQ(managed.sessions_today, step.today) << "service total " << step.service_total;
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
