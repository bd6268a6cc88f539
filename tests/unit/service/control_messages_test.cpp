#include "service/control_messages.hpp"

#include <gtest/gtest.h>

#include "service/control_state.hpp"

namespace zarn::service {
namespace {

TEST(ControlMessages, CommandsRoundTripWithExactWireText) {
  struct Case {
    ServiceControlCommand command;
    std::string wire;
  };
  const Case cases[] = {
      {QueryStateCommand{}, R"({"type":"query-state"})"},
      {SetPauseCommand{true}, R"({"type":"set-pause","paused":true})"},
      {RequestReconnectCommand{}, R"({"type":"request-reconnect"})"},
      {StopCommand{}, R"({"type":"stop"})"},
      {WorkerSyncCommand{18446744073709551615ULL},
       R"({"type":"worker-sync","last_reconnect_nonce":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_command(c.command), c.wire);
    auto parsed = parse_command(c.wire);
    ASSERT_TRUE(parsed) << c.wire << ": " << parsed.error().render();
    EXPECT_EQ(serialize_command(*parsed), c.wire);
  }
}

TEST(ControlMessages, StateResponseFlattensTheSnapshotAfterType) {
  service::ServiceRuntimeSnapshot snapshot;
  snapshot.paused = true;
  snapshot.active_session_id = "s1";
  service::push_runtime_log(snapshot, "hello", false);
  const std::string wire = serialize_response(StateResponse{snapshot});
  EXPECT_EQ(wire,
            R"({"type":"state","paused":true,"running":false,"connection":"disconnected","activeSessionId":"s1",)"
            R"("sessionsToday":0,"lastRttMs":null,"lastHeartbeatUnixMs":null,"lastStatusMessage":null,)"
            R"("lastLogMessage":"hello","logSeq":1,"recentLogs":[{"seq":1,"text":"hello","error":false}]})");
  auto parsed = parse_response(wire);
  ASSERT_TRUE(parsed) << parsed.error().render();
  ASSERT_TRUE(std::holds_alternative<StateResponse>(*parsed));
  EXPECT_EQ(std::get<StateResponse>(*parsed).snapshot, snapshot);

  ReportStateCommand report{snapshot};
  auto round = parse_command(serialize_command(report));
  ASSERT_TRUE(round);
  EXPECT_EQ(std::get<ReportStateCommand>(*round).state, snapshot);
}

TEST(ControlMessages, WorkerControlAndAck) {
  EXPECT_EQ(serialize_response(WorkerControlResponse{true, 2}),
            R"({"type":"worker-control","paused":true,"reconnect_nonce":2})");
  EXPECT_EQ(serialize_response(AckResponse{}), R"({"type":"ack"})");
  auto parsed = parse_response(R"({"type":"worker-control","paused":false,"reconnect_nonce":7})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<WorkerControlResponse>(*parsed).reconnect_nonce, 7U);
}

TEST(ControlMessages, RejectsMalformedRequests) {
  for (const char* text : {"", "garbage", "[]", R"({"type":"launch-rockets"})", R"({"paused":true})",
                           R"({"type":"set-pause"})", R"({"type":"set-pause","paused":"yes"})",
                           R"({"type":"worker-sync","last_reconnect_nonce":-1})",
                           R"({"type":"stop","type":"stop"})", R"({"type":"report-state","state":{"paused":1}})"}) {
    EXPECT_FALSE(parse_command(text)) << text;
  }
  EXPECT_FALSE(parse_response(""));
  EXPECT_FALSE(parse_response(R"({"type":"worker-control","paused":true})"));
}

struct SharedState {
  ServiceControlState state{service::make_shared_snapshot(), std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<WakeFlag>(),
                            std::make_shared<WakeFlag>()};
};

TEST(ControlState, PauseReconnectStopAndWorkerSync) {
  SharedState shared;
  auto& state = shared.state;
  auto paused = handle_service_control_command(SetPauseCommand{true}, state);
  EXPECT_TRUE(std::get<StateResponse>(paused).snapshot.paused);
  EXPECT_TRUE(state.pause->load());
  EXPECT_TRUE(state.snapshot->copy().paused);

  EXPECT_TRUE(std::holds_alternative<AckResponse>(handle_service_control_command(RequestReconnectCommand{}, state)));
  EXPECT_TRUE(std::holds_alternative<AckResponse>(handle_service_control_command(RequestReconnectCommand{}, state)));
  EXPECT_TRUE(state.reconnect->load());
  auto sync = std::get<WorkerControlResponse>(handle_service_control_command(WorkerSyncCommand{0}, state));
  EXPECT_TRUE(sync.paused);
  EXPECT_EQ(sync.reconnect_nonce, 2U);

  EXPECT_FALSE(state.stop->load());
  handle_service_control_command(StopCommand{}, state);
  EXPECT_TRUE(state.stop->load());
}

TEST(ControlState, ReportedStateKeepsTheServicePauseAndQueryUsesTheFlag) {
  SharedState shared;
  auto& state = shared.state;
  handle_service_control_command(SetPauseCommand{true}, state);
  service::ServiceRuntimeSnapshot reported;
  reported.paused = false;
  reported.running = true;
  reported.sessions_today = 3;
  handle_service_control_command(ReportStateCommand{reported}, state);
  auto stored = state.snapshot->copy();
  EXPECT_TRUE(stored.paused);
  EXPECT_TRUE(stored.running);
  EXPECT_EQ(stored.sessions_today, 3U);

  // The flag is the truth for queries even if the snapshot lags behind it.
  state.pause->store(false);
  auto queried = std::get<StateResponse>(handle_service_control_command(QueryStateCommand{}, state));
  EXPECT_FALSE(queried.snapshot.paused);
  EXPECT_TRUE(queried.snapshot.running);
}

TEST(ControlState, ReconnectWithoutInProcessFlagOnlyCounts) {
  SharedState shared;
  shared.state.reconnect = nullptr;
  handle_service_control_command(RequestReconnectCommand{}, shared.state);
  EXPECT_EQ(shared.state.reconnect_counter->load(), 1U);
}

}  // namespace
}  // namespace zarn::service
